#import "GkComboBox.h"
#import "GkEventWake.h"
#import "GkComboBoxCell.h"
#import "GkControlSupport.h"
#import "GkImageLib.h"

#import <AppKit/AppKit.h>

NSString *const GkComboBoxSelectionDidChangeNotifidation = @"GkComboBoxSelectionDidChangeNotifidation";
NSString *const GkComboBoxSelectionIsChangingNotifidation = @"GkComboBoxSelectionIsChangingNotifidation";

static NSNotificationCenter *GkComboCentre;

@implementation GkComboBoxButtonCell

- (void) setSize: (int)size { m_size = size; }
- (void) setStyle: (int)style { m_style = style; }

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  NSImage *image;
  NSSize s;
  unsigned status;

  if (m_style != 0)
    {
      [super drawWithFrame: frame inView: view];
      return;
    }
  if (![self isEnabled])
    status = 0;
  else if ([self isHighlighted])
    status = 2;
  else if ([self isHovered])
    status = 1;
  else
    status = 3;
  image = [GkImages() comboBoxImageWithSize: m_size andStatus: status];
  s = [image size];
  [image drawInRect: frame fromRect: NSMakeRect(3, 0, 2, s.height) operation: NSCompositeCopy fraction: 1.0];
  [image drawInRect: NSMakeRect(NSMinX(frame), NSMinY(frame), 5, NSHeight(frame))
           fromRect: NSMakeRect(0, 0, 5, s.height) operation: NSCompositeCopy fraction: 1.0];
  [image drawInRect: NSMakeRect(NSMaxX(frame) - 22, NSMinY(frame), 22, NSHeight(frame))
           fromRect: NSMakeRect(3, 0, s.width - 3, s.height) operation: NSCompositeCopy fraction: 1.0];
}

@end

#define GK_CELL ((GkComboBoxCell *)[self cell])

@implementation GkComboBox

+ (void) initialize
{
  if (self == [GkComboBox class])
    {
      /* No setCellClass: here: GNUstep keeps one cell class for NSTextField and every
         subclass, so it would give each text field made afterwards a combo box cell. */
      GkComboCentre = [NSNotificationCenter defaultCenter];
    }
}

+ (Class) cellClass
{
  return [GkComboBoxCell class];
}

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    {
      m_buttonSize = 24;
      [GK_CELL setComboBoxStyle: [GK_CELL getStyle]];
    }
  return self;
}

- (void) dealloc
{
  id delegate = [self delegate];

  if (delegate != nil)
    {
      [GkComboCentre removeObserver: delegate name: nil object: self];
    }
  [super dealloc];
}

- (BOOL) IsSeparator: (NSInteger)index { return [GK_CELL IsSeparator: index]; }
- (void) DeleteSeparator: (NSInteger)index { [GK_CELL DeleteSeparator: index]; }
- (void) InsertSeparator: (NSInteger)index { [GK_CELL InsertSeparator: index]; }
- (void) AddSeparator { [GK_CELL AddSeparator]; }
- (void) setComboBoxStyle: (int)style { [GK_CELL setComboBoxStyle: style]; }
- (void) setButtonBordered: (BOOL)flag { [GK_CELL setButtonBordered: flag]; }
- (BOOL) isButtonBordered { return [GK_CELL isButtonBordered]; }
- (void) setCompletes: (BOOL)flag { [GK_CELL setCompletes: flag]; }
- (BOOL) completes { return [GK_CELL completes]; }
- (NSArray *) objectValues { return [GK_CELL objectValues]; }
- (NSInteger) indexOfItemWithObjectValue: (id)object { return [GK_CELL indexOfItemWithObjectValue: object]; }
- (id) objectValueOfSelectedItem { return [GK_CELL objectValueOfSelectedItem]; }
- (id) itemObjectValueAtIndex: (NSInteger)index { return [GK_CELL itemObjectValueAtIndex: index]; }
- (void) selectItemWithObjectValue: (id)object { [GK_CELL selectItemWithObjectValue: object]; }
- (void) removeAllItems { [GK_CELL removeAllItems]; }
- (void) removeItemAtIndex: (NSInteger)index { [GK_CELL removeItemAtIndex: index]; }
- (void) removeItemWithObjectValue: (id)object { [GK_CELL removeItemWithObjectValue: object]; }
- (void) insertItemWithObjectValue: (id)object atIndex: (NSInteger)index
{
  [GK_CELL insertItemWithObjectValue: object atIndex: index];
}
- (void) addItemsWithObjectValues: (NSArray *)objects { [GK_CELL addItemsWithObjectValues: objects]; }
- (void) addItemWithObjectValue: (id)object { [GK_CELL addItemWithObjectValue: object]; }
- (void) setDataSource: (id)source { [GK_CELL setDataSource: source]; }
- (id) dataSource { return [GK_CELL dataSource]; }
- (NSInteger) numberOfItems { return [GK_CELL numberOfItems]; }
- (NSInteger) indexOfSelectedItem { return [GK_CELL indexOfSelectedItem]; }
- (void) deselectItemAtIndex: (NSInteger)index { [GK_CELL deselectItemAtIndex: index]; }
- (void) selectItemAtIndex: (NSInteger)index { [GK_CELL selectItemAtIndex: index]; }
- (void) scrollItemAtIndexToVisible: (NSInteger)index { [GK_CELL scrollItemAtIndexToVisible: index]; }
- (void) scrollItemAtIndexToTop: (NSInteger)index { [GK_CELL scrollItemAtIndexToTop: index]; }
- (void) setUsesDataSource: (BOOL)flag { [GK_CELL setUsesDataSource: flag]; }
- (BOOL) usesDataSource { return [GK_CELL usesDataSource]; }
- (void) noteNumberOfItemsChanged { [GK_CELL noteNumberOfItemsChanged]; }
- (void) reloadData { [GK_CELL reloadData]; }
- (void) setNumberOfVisibleItems: (NSInteger)count { [GK_CELL setNumberOfVisibleItems: count]; }
- (NSInteger) numberOfVisibleItems { return [GK_CELL numberOfVisibleItems]; }
- (void) setItemHeight: (CGFloat)height { [GK_CELL setItemHeight: height]; }
- (CGFloat) itemHeight { return [GK_CELL itemHeight]; }
- (void) setIntercellSpacing: (NSSize)spacing { [GK_CELL setIntercellSpacing: spacing]; }
- (NSSize) intercellSpacing { return [GK_CELL intercellSpacing]; }
- (void) setHasVerticalScroller: (BOOL)flag { [GK_CELL setHasVerticalScroller: flag]; }
- (BOOL) hasVerticalScroller { return [GK_CELL hasVerticalScroller]; }

- (void) setComboBoxSize: (int)size
{
  if (size == 0)
    m_buttonSize = 24;
  else if (size == 1)
    m_buttonSize = 26;
  [GK_CELL setComboBoxSize: size];
}

- (void) setDelegate: (id)delegate
{
  id old = [self delegate];

  if (old != nil)
    {
      [GkComboCentre removeObserver: old name: GkComboBoxSelectionDidChangeNotifidation object: self];
      [GkComboCentre removeObserver: old name: GkComboBoxSelectionIsChangingNotifidation object: self];
    }
  [super setDelegate: delegate];
  if ([delegate respondsToSelector: @selector(gkcomboBoxSelectionDidChange:)])
    {
      [GkComboCentre addObserver: delegate selector: @selector(gkcomboBoxSelectionDidChange:)
                            name: GkComboBoxSelectionDidChangeNotifidation object: self];
    }
  if ([delegate respondsToSelector: @selector(gkcomboBoxSelectionIsChanging:)])
    {
      [GkComboCentre addObserver: delegate selector: @selector(gkcomboBoxSelectionIsChanging:)
                            name: GkComboBoxSelectionIsChangingNotifidation object: self];
    }
}

- (void) tableViewSelectionIsChanging: (NSNotification *)notification
{
  (void)notification;
  [GkComboCentre postNotificationName: GkComboBoxSelectionIsChangingNotifidation object: self];
}

- (void) tableViewSelectionDidChange: (NSNotification *)notification
{
  (void)notification;
  [GkComboCentre postNotificationName: GkComboBoxSelectionDidChangeNotifidation object: self];
}

- (void) mouseDown: (NSEvent *)event
{
  if (![GK_CELL trackMouse: event inRect: [self bounds] ofView: self untilMouseUp: YES])
    {
      /* The text part: the field editor tracks the click until its mouse-up. */
      GkEnsureMouseUp(event);
      [super mouseDown: event];
    }
}

- (void) rightMouseDown: (NSEvent *)event
{
  NSPoint p = [self convertPoint: [event locationInWindow] fromView: nil];

  if (NSMouseInRect(p, [GK_CELL buttonCellFrameFromRect: [self bounds]], [self isFlipped]))
    {
      return;
    }
  [super rightMouseDown: event];
}

- (void) scrollWheel: (NSEvent *)event
{
  (void)event;
}

@end
