#import "GkComboBoxCell.h"
#import "GkEventWake.h"
#import "GkComboBox.h"
#import "GkComboWindow.h"
#import "GkControlSupport.h"
#import "GkImageLib.h"

#import <AppKit/AppKit.h>

static NSString *const GkSeparatorItem = @"GkSeparator";

@implementation GkComboBoxCell

- (void) setUpCombo
{
  if (m_attr == nil)
    {
      m_attr = [[NSMutableDictionary alloc] initWithObjectsAndKeys:
        [NSFont labelFontOfSize: 13], NSFontAttributeName, [NSColor whiteColor], NSForegroundColorAttributeName, nil];
    }
  if (m_popUpList == nil)
    {
      m_popUpList = [[NSMutableArray alloc] init];
    }
  m_hasVerticalScroller = YES;
  m_visibleItems = 5;
  m_intercellSpacing = NSMakeSize(3, 2);
  m_itemHeight = 16;
  m_selectedItem = -1;
  m_buttonSize = NSMakeSize(24, 24);
}

- (void) _loadButtonCell
{
  NSImage *rest = [GkImages() comboBoxImageWithSize: m_size andStatus: 3];
  NSMutableArray *images = [NSMutableArray array];
  unsigned status;

  [m_buttonCell release];
  m_buttonCell = [[GkComboBoxButtonCell alloc] initImageCell: rest];
  [m_buttonCell setSize: m_size];
  [m_buttonCell setStyle: m_style];
  for (status = 0; status < 4; status++)
    {
      [images addObject: [GkImages() comboBoxImageWithSize: m_size andStatus: status]];
    }
  [m_buttonCell setImageList: images];
  [m_buttonCell setImagePosition: NSImageOnly];
  [m_buttonCell setButtonType: NSMomentaryLightButton];
  [m_buttonCell setHighlightsBy: NSPushInCellMask];
  [m_buttonCell setBordered: YES];
  [m_buttonCell setTarget: self];
  [m_buttonCell setAction: @selector(_didClickWithinButton:)];
}

- (id) initTextCell: (NSString *)text
{
  self = [super initTextCell: text];
  if (self != nil)
    {
      [self setUpCombo];
      [self _loadButtonCell];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    {
      [self setUpCombo];
      [self setBorderType: 0];
      [self setComboBoxSize: 0];
      [self setComboBoxStyle: 0];
      m_itemHeight = m_buttonSize.height - 4;
      m_hasVerticalScroller = NO;
      [self _loadButtonCell];
    }
  return self;
}

- (id) copyWithZone: (NSZone *)zone
{
  GkComboBoxCell *c = [super copyWithZone: zone];

  c->m_buttonCell = [m_buttonCell copyWithZone: zone];
  [c->m_buttonCell setTarget: c];
  c->m_popUpList = [m_popUpList mutableCopyWithZone: zone];
  c->m_attr = [m_attr mutableCopyWithZone: zone];
  c->m_popup = nil;
  c->m_editor = nil;
  return c;
}

- (void) dealloc
{
  [self endEditing: nil];
  [m_buttonCell release];
  [m_popUpList release];
  [m_attr release];
  [super dealloc];
}

/* Settings. */

- (GkComboBoxButtonCell *) buttonCell { return m_buttonCell; }
- (int) getStyle { return m_style; }
- (NSMutableDictionary *) getAttr { return m_attr; }
- (BOOL) hasVerticalScroller { return m_hasVerticalScroller; }
- (void) setHasVerticalScroller: (BOOL)flag { m_hasVerticalScroller = flag; }
- (NSSize) intercellSpacing { return m_intercellSpacing; }
- (void) setIntercellSpacing: (NSSize)spacing { m_intercellSpacing = spacing; }
- (CGFloat) itemHeight { return m_itemHeight; }
- (NSInteger) numberOfVisibleItems { return m_visibleItems; }
- (BOOL) usesDataSource { return m_usesDataSource; }
- (void) setUsesDataSource: (BOOL)flag { m_usesDataSource = flag; }
- (NSInteger) indexOfSelectedItem { return m_selectedItem; }
- (id) dataSource { return m_dataSource; }
- (BOOL) completes { return m_completes; }
- (void) setCompletes: (BOOL)flag { m_completes = flag; }
- (BOOL) prefersTrackingUntilMouseUp { return YES; }
- (void) setButtonBordered: (BOOL)flag { [m_buttonCell setBordered: flag]; }
- (BOOL) isButtonBordered { return [m_buttonCell isBordered]; }
- (GkComboWindow *) _popup { return [GkComboWindow defaultPopUp]; }
- (GkComboWindow *) openPopUp { return m_popup; }

- (void) setItemHeight: (CGFloat)height
{
  if (height > 14)
    m_itemHeight = height;
}

- (void) setNumberOfVisibleItems: (NSInteger)count
{
  if (count > 5)
    m_visibleItems = (int)count;
}

- (void) setDataSource: (id)source
{
  if (m_usesDataSource)
    m_dataSource = source;
}

- (void) setBorderType: (NSInteger)type
{
  [super setBezeled: NO];
  [super setBordered: type == 1];
  if (type == 1)
    m_borderSize = NSMakeSize(1, 1);
  else if (type == 2 || type == 3)
    m_borderSize = NSMakeSize(2, 2);
  else
    m_borderSize = NSZeroSize;
}

- (void) setComboBoxSize: (int)size
{
  NSView *control = [self controlView];

  if (size != 0 && size != 1)
    return;
  m_buttonSize = size == 0 ? NSMakeSize(24, 24) : NSMakeSize(26, 26);
  m_size = size;
  [m_buttonCell setSize: size];
  if ([control isKindOfClass: [NSControl class]])
    {
      NSRect f = [control frame];

      [control setFrameSize: NSMakeSize(NSWidth(f), m_buttonSize.height + 2 * m_borderSize.height)];
      [self setComboBoxStyle: m_style];
      [control setNeedsDisplay: YES];
    }
}

- (void) setComboBoxStyle: (int)style
{
  NSRect bounds = [[self controlView] bounds];

  m_style = style;
  [m_buttonCell setStyle: style];
  m_buttonRect = [self buttonCellFrameFromRect: bounds];
  m_textRect = [self textCellFrameFromRect: bounds];
  if (style == 2)
    [self setEditable: NO];
}

/* Geometry. */

- (NSRect) textCellFrameFromRect: (NSRect)rect
{
  if (m_style == 0)
    return NSMakeRect(rect.origin.x, rect.origin.y, 0, 0);
  rect.size.width -= m_buttonSize.width + m_borderSize.width;
  return rect;
}

- (NSRect) buttonCellFrameFromRect: (NSRect)rect
{
  NSRect r = rect;

  if (m_style == 0)
    {
      r.origin.x += m_borderSize.width;
      r.size.width -= 2 * m_borderSize.width;
    }
  else
    {
      r.origin.x += rect.size.width - m_buttonSize.width - m_borderSize.width;
      r.size.width = m_buttonSize.width;
    }
  r.origin.y += m_borderSize.height;
  r.size.height = m_buttonSize.height;
  return r;
}

- (NSRect) _textCellFrame { return [self textCellFrameFromRect: m_lastValidFrame]; }
- (NSRect) _buttonCellFrame { return [self buttonCellFrameFromRect: m_lastValidFrame]; }

- (BOOL) hitTestOnButton: (NSPoint)point
{
  NSView *view = [self controlView];

  return NSMouseInRect(point, [self buttonCellFrameFromRect: [view bounds]], [view isFlipped]);
}

/* Items. */

- (NSInteger) numberOfItems
{
  if (m_usesDataSource)
    {
      GkComboBox *box = (GkComboBox *)[self controlView];

      if ([m_dataSource respondsToSelector: @selector(numberOfItemsInGkComboBox:)])
        return MAX(0, [m_dataSource numberOfItemsInGkComboBox: box]);
      if ([m_dataSource respondsToSelector: @selector(numberOfItemsInGkComboBoxCell:)])
        return MAX(0, [m_dataSource numberOfItemsInGkComboBoxCell: self]);
    }
  return [m_popUpList count];
}

- (BOOL) validIndex: (NSInteger)index
{
  return index >= 0 && index < [self numberOfItems];
}

/* The item's value, from the data source in data-source mode; nil outside the list. */
- (id) valueAtIndex: (NSInteger)index
{
  if (![self validIndex: index])
    return nil;
  if (m_usesDataSource)
    {
      if ([m_dataSource respondsToSelector: @selector(gkcomboBox:objectValueForItemAtIndex:)])
        return [m_dataSource gkcomboBox: (GkComboBox *)[self controlView] objectValueForItemAtIndex: index];
      if ([m_dataSource respondsToSelector: @selector(gkcomboBoxCell:objectValueForItemAtIndex:)])
        return [m_dataSource gkcomboBoxCell: self objectValueForItemAtIndex: index];
      return nil;
    }
  return [m_popUpList objectAtIndex: index];
}

- (NSString *) _stringValueAtIndex: (NSInteger)index
{
  return [[self valueAtIndex: index] description];
}

- (BOOL) IsSeparator: (NSInteger)index
{
  return [[self valueAtIndex: index] isEqual: GkSeparatorItem];
}

- (void) AddSeparator
{
  [self addItemWithObjectValue: GkSeparatorItem];
}

- (void) InsertSeparator: (NSInteger)index
{
  [self insertItemWithObjectValue: GkSeparatorItem atIndex: index];
}

- (void) DeleteSeparator: (NSInteger)index
{
  [self removeItemAtIndex: index];
}

- (NSArray *) objectValues
{
  return m_usesDataSource ? nil : m_popUpList;
}

- (id) itemObjectValueAtIndex: (NSInteger)index
{
  return m_usesDataSource ? nil : [self valueAtIndex: index];
}

- (NSInteger) indexOfItemWithObjectValue: (id)object
{
  return m_usesDataSource ? 0 : (NSInteger)[m_popUpList indexOfObject: object];
}

- (id) objectValueOfSelectedItem
{
  return m_usesDataSource ? nil : [self valueAtIndex: m_selectedItem];
}

- (void) selectItemWithObjectValue: (id)object
{
  NSUInteger i;

  if (m_usesDataSource)
    return;
  i = [m_popUpList indexOfObject: object];
  if (i == NSNotFound)
    {
      m_selectedItem = -1;
      [m_popup deselectItemAtIndex: -1];
    }
  else
    {
      [self selectItemAtIndex: i];
    }
}

- (void) addItemWithObjectValue: (id)object
{
  if (m_usesDataSource || object == nil)
    return;
  [m_popUpList addObject: object];
  [self reloadData];
}

- (void) addItemsWithObjectValues: (NSArray *)objects
{
  if (m_usesDataSource)
    return;
  [m_popUpList addObjectsFromArray: objects];
  [self reloadData];
}

/* Insertions and removals keep the selection on its item (or clear it with the item). */
- (void) insertItemWithObjectValue: (id)object atIndex: (NSInteger)index
{
  if (m_usesDataSource || object == nil || index < 0 || index > (NSInteger)[m_popUpList count])
    return;
  [m_popUpList insertObject: object atIndex: index];
  if (m_selectedItem >= index)
    m_selectedItem++;
  [self reloadData];
}

- (void) removeItemAtIndex: (NSInteger)index
{
  if (m_usesDataSource || index < 0 || index >= (NSInteger)[m_popUpList count])
    return;
  [m_popUpList removeObjectAtIndex: index];
  if (m_selectedItem == index)
    m_selectedItem = -1;
  else if (m_selectedItem > index)
    m_selectedItem--;
  [self reloadData];
}

- (void) removeItemWithObjectValue: (id)object
{
  NSUInteger i;

  if (m_usesDataSource)
    return;
  i = [m_popUpList indexOfObject: object];
  if (i != NSNotFound)
    [self removeItemAtIndex: i];
}

- (void) removeAllItems
{
  if (m_usesDataSource)
    return;
  [m_popUpList removeAllObjects];
  m_selectedItem = -1;
  [self reloadData];
}

/* Selection. */

- (void) clampSelection
{
  if (m_selectedItem >= [self numberOfItems])
    m_selectedItem = -1;
}

- (void) selectItemAtIndex: (NSInteger)index
{
  if ([self validIndex: index] && index != m_selectedItem && ![self IsSeparator: index])
    {
      m_selectedItem = (int)index;
      [m_popup selectItemAtIndex: index];
    }
}

- (void) deselectItemAtIndex: (NSInteger)index
{
  if (index == m_selectedItem)
    {
      m_selectedItem = -1;
      [m_popup deselectItemAtIndex: index];
    }
}

- (void) _setSelectedItem: (NSInteger)index
{
  m_selectedItem = [self validIndex: index] && ![self IsSeparator: index] ? (int)index : -1;
}

- (void) scrollItemAtIndexToVisible: (NSInteger)index { [m_popup scrollItemAtIndexToVisible: index]; }
- (void) scrollItemAtIndexToTop: (NSInteger)index { [m_popup scrollItemAtIndexToTop: index]; }

- (void) noteNumberOfItemsChanged
{
  [self clampSelection];
  [m_popup noteNumberOfItemsChanged];
}

- (void) reloadData
{
  [self clampSelection];
  [m_popup reloadData];
}

- (id) objectValue
{
  [self clampSelection];
  if (m_selectedItem < 0)
    return nil;
  return [self valueAtIndex: m_selectedItem];
}

/* Completion. */

- (NSString *) completedString: (NSString *)string
{
  NSInteger i, n;

  if (string == nil)
    return nil;
  if (m_usesDataSource)
    {
      if (m_dataSource == nil)
        return string;
      if ([m_dataSource respondsToSelector: @selector(gkcomboBox:completedString:)])
        return [m_dataSource gkcomboBox: (GkComboBox *)[self controlView] completedString: string];
      if ([m_dataSource respondsToSelector: @selector(gkcomboBoxCell:completedString:)])
        return [m_dataSource gkcomboBoxCell: self completedString: string];
    }
  n = [self numberOfItems];
  for (i = 0; i < n; i++)
    {
      NSString *s = [self _stringValueAtIndex: i];

      if ([s length] > [string length] && [s hasPrefix: string] && ![self IsSeparator: i])
        return s;
    }
  return string;
}

- (void) _selectCompleted
{
  NSString *s = [self completedString: [self stringValue]];
  NSInteger i = NSNotFound;

  if (s == nil)
    return;
  if (m_usesDataSource)
    {
      if (![m_dataSource respondsToSelector: @selector(gkcomboBoxCell:indexOfItemWithStringValue:)])
        return;
      i = [m_dataSource gkcomboBoxCell: self indexOfItemWithStringValue: s];
    }
  else
    {
      i = [m_popUpList indexOfObject: s];
    }
  if (i != NSNotFound && [self validIndex: i])
    [self _setSelectedItem: i];
}

/* Editing: the text part only; the editor is watched for completion and Tab. */

- (void) observeEditor: (NSText *)editor
{
  NSNotificationCenter *nc = [NSNotificationCenter defaultCenter];

  if (m_editor == editor)
    return;
  [self endEditing: nil];
  m_editor = editor;
  m_prevSelectedRange = [editor selectedRange];
  [nc addObserver: self selector: @selector(textDidChange:) name: NSTextDidChangeNotification object: editor];
  [nc addObserver: self selector: @selector(textViewDidChangeSelection:)
             name: NSTextViewDidChangeSelectionNotification object: editor];
  [nc addObserver: self selector: @selector(textViewDidEnd:) name: NSTextDidEndEditingNotification object: editor];
}

- (void) editWithFrame: (NSRect)frame inView: (NSView *)view editor: (NSText *)editor delegate: (id)delegate
                 event: (NSEvent *)event
{
  [super editWithFrame: [self textCellFrameFromRect: frame] inView: view editor: editor delegate: delegate event: event];
  [self observeEditor: editor];
}

- (void) selectWithFrame: (NSRect)frame inView: (NSView *)view editor: (NSText *)editor delegate: (id)delegate
                   start: (NSInteger)start length: (NSInteger)length
{
  [super selectWithFrame: [self textCellFrameFromRect: frame] inView: view editor: editor delegate: delegate
                   start: start length: length];
  [self observeEditor: editor];
}

- (void) resetCursorRect: (NSRect)frame inView: (NSView *)view
{
  [super resetCursorRect: [self textCellFrameFromRect: frame] inView: view];
}

- (void) endEditing: (NSText *)editor
{
  NSNotificationCenter *nc = [NSNotificationCenter defaultCenter];

  if (editor != nil)
    [super endEditing: editor];
  if (m_editor != nil)
    {
      [nc removeObserver: self name: NSTextDidChangeNotification object: m_editor];
      [nc removeObserver: self name: NSTextViewDidChangeSelectionNotification object: m_editor];
      [nc removeObserver: self name: NSTextDidEndEditingNotification object: m_editor];
      m_editor = nil;
    }
}

- (void) textViewDidChangeSelection: (NSNotification *)notification
{
  NSValue *old = [[notification userInfo] objectForKey: @"NSOldSelectedCharacterRange"];

  if (old != nil)
    m_prevSelectedRange = [old rangeValue];
}

- (void) textDidChange: (NSNotification *)notification
{
  NSText *editor = [notification object];
  NSString *s;
  NSUInteger p;
  NSString *completed;

  if (!m_completes)
    return;
  s = [[[editor string] copy] autorelease];
  p = [editor selectedRange].location;
  if ([s length] == 0 || p != [s length] || m_prevSelectedRange.location >= p)
    return;
  completed = [self completedString: s];
  if (completed != nil && ![completed isEqualToString: s])
    {
      /* Put in after the key is handled, once the editor has finished its own change. */
      [self performSelector: @selector(putCompletion:)
                 withObject: [NSArray arrayWithObjects: editor, s, completed, nil] afterDelay: 0];
    }
}

- (void) putCompletion: (NSArray *)args
{
  NSText *editor = [args objectAtIndex: 0];
  NSString *s = [args objectAtIndex: 1];
  NSString *completed = [args objectAtIndex: 2];
  NSUInteger p = [s length];

  if (editor != m_editor || ![[editor string] isEqualToString: s] || [editor selectedRange].location != p)
    return;
  [editor replaceCharactersInRange: NSMakeRange(p, 0) withString: [completed substringFromIndex: p]];
  [editor setSelectedRange: NSMakeRange(p, [completed length] - p)];
  [editor scrollRangeToVisible: NSMakeRange(p, [completed length] - p)];
}

- (void) textViewDidEnd: (NSNotification *)notification
{
  int movement = [[[notification userInfo] objectForKey: @"NSTextMovement"] intValue];

  if (movement == NSTabTextMovement || movement == NSBacktabTextMovement)
    [[GkComboWindow defaultPopUp] stopWindow];
}

/* Clicks. */

- (BOOL) trackMouse: (NSEvent *)event inRect: (NSRect)rect ofView: (NSView *)view untilMouseUp: (BOOL)untilMouseUp
{
  NSRect button = [self buttonCellFrameFromRect: rect];
  NSRect text = [self textCellFrameFromRect: rect];
  BOOL flipped = [view isFlipped];
  NSPoint p = [view convertPoint: [event locationInWindow] fromView: nil];

  [self setControlView: view];
  m_lastValidFrame = rect;
  if (NSMouseInRect(p, text, flipped) || !NSMouseInRect(p, button, flipped))
    return NO;
  /* The loop waits for the mouse-up with no time-out: see that a quick click's release is there. */
  GkEnsureMouseUp(event);
  while (YES)
    {
      BOOL inside = NSMouseInRect(p, button, flipped);

      if ([m_buttonCell isHighlighted] != inside)
        {
          [m_buttonCell setHighlighted: inside];
          [view setNeedsDisplay: YES];
          [view displayIfNeeded];
        }
      if ([event type] == NSLeftMouseUp)
        {
          [m_buttonCell setHighlighted: NO];
          [view setNeedsDisplay: YES];
          [view displayIfNeeded];
          if (inside)
            [self _didClickWithinButton: m_buttonCell];
          break;
        }
      event = [NSApp nextEventMatchingMask: NSLeftMouseUpMask | NSLeftMouseDraggedMask | NSMouseMovedMask
                                 untilDate: [NSDate distantFuture] inMode: NSEventTrackingRunLoopMode dequeue: YES];
      p = [view convertPoint: [event locationInWindow] fromView: nil];
    }
  return untilMouseUp;
}

- (BOOL) _isWantedEvent: (NSEvent *)event
{
  NSView *view = [self controlView];
  NSPoint p;

  if ([event window] != [view window] || view == nil)
    return NO;
  p = [view convertPoint: [event locationInWindow] fromView: nil];
  return NSMouseInRect(p, [self _textCellFrame], [view isFlipped]);
}

/* Opens the list; a combo box without items opens none. */
- (void) _didClickWithinButton: (id)sender
{
  (void)sender;
  if (![self isEnabled] || [self controlView] == nil || m_popup != nil || [self numberOfItems] == 0)
    return;
  [self retain];
  m_popup = [self _popup];
  [m_popup popUpForComboBoxCell: self];
  m_popup = nil;
  [self release];
}

- (void) _performClickWithFrame: (NSRect)frame inView: (NSView *)view
{
  NSRect button = [self buttonCellFrameFromRect: frame];

  [self setControlView: view];
  m_lastValidFrame = frame;
  [m_buttonCell setHighlighted: YES];
  [view lockFocus];
  [m_buttonCell drawWithFrame: button inView: view];
  [view unlockFocus];
  [[view window] flushWindow];
  [self _didClickWithinButton: m_buttonCell];
  [m_buttonCell setHighlighted: NO];
  [view lockFocus];
  [m_buttonCell drawWithFrame: button inView: view];
  [view unlockFocus];
  [[view window] flushWindow];
}

/* Hover and drawing. */

- (void) mouseEntered: (NSEvent *)event
{
  NSView *view = [self controlView];
  NSPoint p = [view convertPoint: [event locationInWindow] fromView: nil];

  if ([self hitTestOnButton: p])
    [m_buttonCell setHover: YES];
  else
    [self setMouseHover: YES];
  [view setNeedsDisplay: YES];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  [m_buttonCell setHover: NO];
  [self setMouseHover: NO];
  [[self controlView] setNeedsDisplay: YES];
}

- (void) setEnabled: (BOOL)flag
{
  [m_buttonCell setEnabled: flag];
  [super setEnabled: flag];
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  if (m_style != 0)
    [super drawWithFrame: [self textCellFrameFromRect: frame] inView: view];
  [m_buttonCell drawWithFrame: [self buttonCellFrameFromRect: frame] inView: view];
  if (m_style == 0 && [self numberOfItems] > 0)
    [self drawTextOnbutton: frame inView: view];
  m_lastValidFrame = frame;
}

- (void) drawTextOnbutton: (NSRect)frame inView: (NSView *)view
{
  NSString *s = [[self objectValue] description];
  NSSize size;
  NSRect r;

  (void)view;
  if (s == nil)
    return;
  size = [s sizeWithAttributes: m_attr];
  r = NSMakeRect(frame.origin.x + 6, frame.origin.y + (frame.size.height - size.height) / 2,
                 frame.size.width - m_buttonSize.width - 2, size.height);
  [[self stringTruncatedToWidth: s toWidth: r.size.width withAttributes: m_attr] drawInRect: r withAttributes: m_attr];
}

- (void) highlight: (BOOL)flag withFrame: (NSRect)frame inView: (NSView *)view
{
  if (m_style != 0)
    [super highlight: flag withFrame: [self textCellFrameFromRect: frame] inView: view];
  [m_buttonCell highlight: flag withFrame: [self buttonCellFrameFromRect: frame] inView: view];
}

- (NSSize) cellSize
{
  NSSize text = [super cellSize];
  NSSize button = [m_buttonCell cellSize];

  return NSMakeSize(text.width + m_borderSize.width + button.width, MAX(text.height, button.height));
}

/* Cut one character at a time until the rest and "..." fit. */
- (NSString *) stringTruncatedToWidth: (NSString *)string toWidth: (CGFloat)width
                       withAttributes: (NSDictionary *)attributes
{
  NSString *ellipsis = @"...";
  NSString *rest;

  if (string == nil || [string sizeWithAttributes: attributes].width <= width)
    return string;
  if ([ellipsis sizeWithAttributes: attributes].width > width)
    return @"";
  rest = string;
  while ([rest length] > 0
         && [[rest stringByAppendingString: ellipsis] sizeWithAttributes: attributes].width > width)
    {
      NSRange last = [rest rangeOfComposedCharacterSequenceAtIndex: [rest length] - 1];

      rest = [rest substringToIndex: last.location];
    }
  return [rest stringByAppendingString: ellipsis];
}

/* Archives. */

- (void) encodeWithCoder: (NSCoder *)coder
{
  [super encodeWithCoder: coder];
  if ([coder allowsKeyedCoding])
    {
      [coder encodeBool: m_hasVerticalScroller forKey: @"NSHasVerticalScroller"];
      [coder encodeInt: m_visibleItems forKey: @"NSVisibleItemCount"];
    }
  else
    {
      char c;

      [coder encodeObject: m_popUpList];
      c = m_usesDataSource;
      [coder encodeValueOfObjCType: @encode(char) at: &c];
      c = m_hasVerticalScroller;
      [coder encodeValueOfObjCType: @encode(char) at: &c];
      c = m_completes;
      [coder encodeValueOfObjCType: @encode(char) at: &c];
      c = m_usesDataSource;
      [coder encodeValueOfObjCType: @encode(char) at: &c];
      [coder encodeValueOfObjCType: @encode(int) at: &m_visibleItems];
      {
        float spacing[2] = {(float)m_intercellSpacing.width, (float)m_intercellSpacing.height};

        [coder encodeValueOfObjCType: @encode(float) at: &spacing[0]];
        [coder encodeValueOfObjCType: @encode(float) at: &spacing[1]];
      }
      [coder encodeValueOfObjCType: @encode(float) at: &m_itemHeight];
      [coder encodeValueOfObjCType: @encode(int) at: &m_selectedItem];
      if (m_usesDataSource)
        [coder encodeConditionalObject: m_dataSource];
    }
}

@end
