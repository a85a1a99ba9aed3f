#import "GkComboWindow.h"
#import "GkColorLib.h"
#import "GkComboBox.h"
#import "GkComboBoxCell.h"
#import "GkControlSupport.h"
#import "GkScrollView.h"

#import <AppKit/AppKit.h>

static GkComboWindow *GkSharedPopUp;

@implementation GkComboBoxTableView

- (BOOL) acceptsFirstMouse: (NSEvent *)event
{
  (void)event;
  return YES;
}

- (NSColor *) _highlightColorForCell: (NSCell *)cell
{
  (void)cell;
  if ([self selectionHighlightStyle] == 1)
    return nil;
  return [[self window] firstResponder] == self ? [GkColors() OutlineViewFocusedBackground]
                                                : [GkColors() OutlineViewSelectedBackground];
}

- (NSColor *) backgroundColor
{
  return [GkColors() OutlineViewBackground];
}

- (void) drawBackgroundInClipRect: (NSRect)clipRect
{
  [[self backgroundColor] set];
  NSRectFill(clipRect);
}

- (void) highlightSelectionInClipRect: (NSRect)clipRect
{
  NSInteger row = [self selectedRow];
  NSColor *colour = [self _highlightColorForCell: nil];
  NSRect r;

  if (row < 0 || colour == nil)
    return;
  r = NSIntersectionRect([self rectOfRow: row], clipRect);
  [colour set];
  NSRectFill(r);
}

- (void) mouseDown: (NSEvent *)event
{
  NSInteger row = [self rowAtPoint: [self convertPoint: [event locationInWindow] fromView: nil]];

  if ([[self delegate] respondsToSelector: @selector(IsSeparator:)] && [(GkComboWindow *)[self delegate] IsSeparator: row])
    return;
  [super mouseDown: event];
}

- (void) drawSeparatorForRow: (NSInteger)row clipRect: (NSRect)clipRect
{
  NSRect r = [self rectOfRow: row];
  NSRect bar = NSMakeRect(NSMinX(r), NSMinY(r) + floor(NSHeight(r) / 2), NSWidth(r), 2);

  [[NSColor darkGrayColor] set];
  NSRectFill(NSIntersectionRect(bar, clipRect));
}

- (void) drawRow: (NSInteger)row clipRect: (NSRect)clipRect
{
  if ([[self delegate] respondsToSelector: @selector(IsSeparator:)] && [(GkComboWindow *)[self delegate] IsSeparator: row])
    [self drawSeparatorForRow: row clipRect: clipRect];
  else
    [super drawRow: row clipRect: clipRect];
}

@end

@implementation GkComboWindow

+ (GkComboWindow *) defaultPopUp
{
  if (GkSharedPopUp == nil)
    {
      GkSharedPopUp = [[GkComboWindow alloc] initWithContentRect: NSMakeRect(0, 0, 200, 200)
                                                      styleMask: NSBorderlessWindowMask
                                                        backing: NSBackingStoreBuffered
                                                          defer: YES];
    }
  return GkSharedPopUp;
}

- (id) initWithContentRect: (NSRect)rect styleMask: (NSUInteger)style backing: (NSBackingStoreType)backing
                     defer: (BOOL)defer
{
  self = [super initWithContentRect: rect styleMask: style backing: backing defer: defer];
  if (self != nil)
    {
      NSBox *box = [[NSBox alloc] initWithFrame: rect];
      NSTableColumn *column = [[NSTableColumn alloc] initWithIdentifier: @"content"];
      NSTextFieldCell *cell = [[NSTextFieldCell alloc] initTextCell: @""];

      /* GNUstep's pop-up-menu level: its modal panels (100) must not cover the list. */
      [self setLevel: NSPopUpMenuWindowLevel];
      [self setBecomesKeyOnlyIfNeeded: YES];
      [self setReleasedWhenClosed: NO];
      [box setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
      [box setBoxType: NSBoxCustom];
      [box setBorderType: NSLineBorder];
      [box setBorderColor: [NSColor blackColor]];
      [box setTitlePosition: NSNoTitle];
      [box setContentViewMargins: NSZeroSize];
      [self setContentView: box];
      [box release];

      _scrollView = [[GkScrollView alloc] initWithFrame: [[box contentView] bounds]];
      [_scrollView setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
      [_scrollView setHasVerticalScroller: YES];
      [_scrollView setHasHorizontalScroller: NO];
      /* The box draws the list's one border: a bezel inside it would take 4 points from the
         rows the panel's height is made for, and a one-item list would show only a scroller. */
      [_scrollView setBorderType: NSNoBorder];

      _tableView = [[GkComboBoxTableView alloc] initWithFrame: NSMakeRect(0, 0, 100, 100)];
      [_tableView setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
      [_tableView setGridStyleMask: NSTableViewGridNone];
      [_tableView setAllowsEmptySelection: YES];
      [_tableView setAllowsMultipleSelection: NO];
      [_tableView setAutoresizesAllColumnsToFit: NO];
      [_tableView setHeaderView: nil];
      [_tableView setCornerView: nil];
      [column setDataCell: cell];
      [cell release];
      [_tableView addTableColumn: column];
      [column release];
      [_tableView setDataSource: (id)self];
      [_tableView setDelegate: (id)self];
      [_tableView setTarget: self];
      [_tableView setAction: @selector(clickItem:)];
      [_scrollView setDocumentView: _tableView];
      [[box contentView] addSubview: _scrollView];
    }
  return self;
}

- (GkComboBoxTableView *) tableView { return _tableView; }
- (BOOL) canBecomeKeyWindow { return YES; }
- (void) onWindowEdited: (NSNotification *)notification { (void)notification; _stopped = YES; }
- (void) stopWindow { _stopped = YES; }
- (BOOL) IsSeparator: (NSInteger)index { return [_cell IsSeparator: index]; }

- (NSSize) sizeForBorderType: (NSBorderType)type
{
  if (type == NSLineBorder)
    return NSMakeSize(1, 1);
  if (type == NSBezelBorder || type == NSGrooveBorder)
    return NSMakeSize(2, 2);
  return NSZeroSize;
}

/* Table data and delegate. */

- (NSInteger) numberOfRowsInTableView: (NSTableView *)view
{
  (void)view;
  return [_cell numberOfItems];
}

- (id) tableView: (NSTableView *)view objectValueForTableColumn: (NSTableColumn *)column row: (NSInteger)row
{
  (void)view;
  (void)column;
  return [_cell _stringValueAtIndex: row];
}

- (void) tableView: (NSTableView *)view willDisplayCell: (id)cell forTableColumn: (NSTableColumn *)column
               row: (NSInteger)row
{
  NSString *value;
  CGFloat width;

  (void)view;
  if ([cell respondsToSelector: @selector(setTextColor:)])
    [cell setTextColor: [self IsSeparator: row] ? [NSColor blackColor] : [NSColor whiteColor]];
  value = [_cell _stringValueAtIndex: row];
  width = [column width];
  if (value != nil && [value sizeWithAttributes: [_cell getAttr]].width > width)
    [cell setStringValue: [_cell stringTruncatedToWidth: value toWidth: width withAttributes: [_cell getAttr]]];
}

- (BOOL) tableView: (NSTableView *)view shouldSelectRow: (NSInteger)row
{
  (void)view;
  return ![self IsSeparator: row];
}

- (void) tableViewSelectionIsChanging: (NSNotification *)notification
{
  [(GkComboBox *)[_cell controlView] tableViewSelectionIsChanging: notification];
}

- (void) tableViewSelectionDidChange: (NSNotification *)notification
{
  [_cell _setSelectedItem: [_tableView selectedRow]];
  [(GkComboBox *)[_cell controlView] tableViewSelectionDidChange: notification];
}

/* Selection of the open list. */

- (void) selectItemAtIndex: (NSInteger)index
{
  if (index >= 0 && index < [_tableView numberOfRows] && [_tableView selectedRow] != index)
    [_tableView selectRowIndexes: [NSIndexSet indexSetWithIndex: index] byExtendingSelection: NO];
}

- (void) deselectItemAtIndex: (NSInteger)index
{
  (void)index;
  [_tableView deselectAll: nil];
}

- (void) scrollItemAtIndexToVisible: (NSInteger)index
{
  [_tableView scrollRowToVisible: index];
}

- (void) scrollItemAtIndexToTop: (NSInteger)index
{
  [_tableView scrollPoint: [_tableView frameOfCellAtColumn: 0 row: index].origin];
}

- (void) reloadData
{
  [_tableView reloadData];
  [self selectItemAtIndex: [_cell indexOfSelectedItem]];
}

- (void) noteNumberOfItemsChanged
{
  [_tableView reloadData];
}

/* Opening. */

- (void) layoutWithComboBoxCell: (GkComboBoxCell *)cell
{
  CGFloat b = [self sizeForBorderType: NSLineBorder].height;
  NSInteger n = [cell numberOfItems];
  NSInteger v = [cell numberOfVisibleItems];
  CGFloat h = [cell itemHeight] > 0 ? [cell itemHeight] : [_tableView rowHeight];
  NSSize spacing = [cell intercellSpacing];
  CGFloat s;
  NSInteger r = MIN(n, v);
  NSView *control = [cell controlView];

  [_tableView setRowHeight: h];
  if (spacing.height > 0)
    [_tableView setIntercellSpacing: spacing];
  s = [_tableView intercellSpacing].height;
  [self setFrame: NSMakeRect(0, 0, NSWidth([control frame]), (s + h) * (MAX(r, 1) - 1) + 2 * b + h) display: NO];
  /* The vertical scroller only when rows lie beyond the visible ones (not autohiding: that
     flips it on and off while the scroll view tiles a list that fits to the point). */
  [_scrollView setHasVerticalScroller: n > v];
  /* As wide as the list's clip view, spacing included: any wider and the scroll view, which
     hides its scrollers by itself, shows a horizontal scroller over the last row. */
  [_scrollView tile];
  [[_tableView tableColumnWithIdentifier: @"content"]
    setWidth: NSWidth([[_scrollView contentView] bounds]) - [_tableView intercellSpacing].width];
}

- (void) positionWithComboBoxCell: (GkComboBoxCell *)cell
{
  NSView *view = [cell controlView];
  NSWindow *window = [view window];
  NSRect frame, anchor;
  NSPoint p;
  CGFloat w, h;

  [self layoutWithComboBoxCell: cell];
  frame = [self frame];
  w = NSWidth(frame);
  h = NSHeight(frame);
  if (w == 0 || h == 0 || window == nil)
    return;
  anchor = [cell getStyle] == 0 ? [cell _buttonCellFrame] : [cell _textCellFrame];
  p = NSMakePoint(NSMinX(anchor), [view isFlipped] ? NSMaxY(anchor) : NSMinY(anchor));
  p = [window convertBaseToScreen: [view convertPoint: p toView: nil]];
  frame.origin = NSMakePoint(p.x, p.y - (h + 1));
  if (frame.origin.y < 0)
    {
      NSPoint top = NSMakePoint(NSMinX(anchor), [view isFlipped] ? NSMinY(anchor) : NSMaxY(anchor));
      NSScreen *screen = [window screen] != nil ? [window screen] : [NSScreen mainScreen];

      top = [window convertBaseToScreen: [view convertPoint: top toView: nil]];
      if (!(h + top.y + 1 > NSHeight([screen frame])))
        frame.origin = NSMakePoint(top.x, top.y + 1);
    }
  [self setFrame: frame display: NO];
}

- (void) popUpForComboBoxCell: (GkComboBoxCell *)cell
{
  _cell = cell;
  [self positionWithComboBoxCell: cell];
  [cell _selectCompleted];
  [self reloadData];
  [self runModalPopUpWithComboBoxCell: cell];
  _cell = nil;
  [_tableView deselectAll: nil];
}

- (void) runModalPopUpWithComboBoxCell: (GkComboBoxCell *)cell
{
  NSNotificationCenter *nc = [NSNotificationCenter defaultCenter];
  NSView *view = [cell controlView];
  NSWindow *window = [view window];
  NSString *names[] = {NSWindowWillCloseNotification, NSWindowWillMoveNotification,
                       NSWindowWillMiniaturizeNotification, NSWindowDidMoveNotification,
                       NSWindowDidMiniaturizeNotification, NSWindowDidResizeNotification};
  unsigned i;

  for (i = 0; i < sizeof names / sizeof names[0]; i++)
    [nc addObserver: self selector: @selector(onWindowEdited:) name: names[i] object: window];
  [nc addObserver: self selector: @selector(onWindowEdited:) name: NSApplicationDidResignActiveNotification object: NSApp];
  [self orderFront: nil];
  [self makeFirstResponder: _tableView];
  [self runLoopWithComboBoxCell: cell];
  for (i = 0; i < sizeof names / sizeof names[0]; i++)
    [nc removeObserver: self name: names[i] object: window];
  [nc removeObserver: self name: NSApplicationDidResignActiveNotification object: NSApp];
  [self close];
  [window makeFirstResponder: view];
}

/* Waits in short slices: a flag set by a timer or a notification outside event handling must
   end the loop (GNUstep's wait until a distant date does not return for it). */
- (void) runLoopWithComboBoxCell: (GkComboBoxCell *)cell
{
  NSAutoreleasePool *pool = [NSAutoreleasePool new];

  while (!_stopped)
    {
      NSAutoreleasePool *inner = [NSAutoreleasePool new];
      NSEvent *event = [NSApp nextEventMatchingMask: NSAnyEventMask
                                          untilDate: [NSDate dateWithTimeIntervalSinceNow: 0.1]
                                             inMode: NSDefaultRunLoopMode dequeue: YES];
      NSEventType type = [event type];

      if (event == nil)
        {
          [inner release];
          continue;
        }
      if (type == NSLeftMouseDown || type == NSRightMouseDown)
        {
          if ([event window] != self && ![cell _isWantedEvent: event])
            _stopped = YES;
          else
            [NSApp sendEvent: event];
        }
      else if (type == NSKeyDown && [[event characters] length] > 0)
        {
          unichar c = [[event characters] characterAtIndex: 0];

          if (c == 3 || c == 10 || c == 13)
            [self validateSelection];
          else if (c == NSUpArrowFunctionKey)
            [self moveUpSelection];
          else if (c == NSDownArrowFunctionKey)
            [self moveDownSelection];
          else
            [NSApp sendEvent: event];
        }
      else
        {
          [NSApp sendEvent: event];
        }
      [inner release];
    }
  _stopped = NO;
  [pool release];
}

/* Moving skips every separator in the way and stays put when only separators lie beyond. */
- (void) moveSelectionBy: (NSInteger)step
{
  NSInteger rows = [_tableView numberOfRows];
  NSInteger row = [_tableView selectedRow];

  if (row < 0)
    {
      if (step < 0)
        return;
      row = -1;
    }
  row += step;
  while (row >= 0 && row < rows && [self IsSeparator: row])
    row += step;
  if (row >= 0 && row < rows)
    {
      [_tableView selectRowIndexes: [NSIndexSet indexSetWithIndex: row] byExtendingSelection: NO];
      [_tableView scrollRowToVisible: row];
    }
}

- (void) moveUpSelection
{
  [self moveSelectionBy: -1];
}

- (void) moveDownSelection
{
  [self moveSelectionBy: 1];
}

- (void) clickItem: (id)sender
{
  NSInteger row = [_tableView clickedRow];

  (void)sender;
  if (row < 0 || [self IsSeparator: row])
    return;
  [_cell _setSelectedItem: row];
  [self validateSelection];
}

- (void) validateSelection
{
  NSInteger selected;
  NSControl *control;

  if (_cell == nil)
    return;
  selected = [_cell indexOfSelectedItem];
  control = (NSControl *)[_cell controlView];
  if (selected >= 0 && ![self IsSeparator: selected])
    {
      NSString *value = [_cell _stringValueAtIndex: selected];

      [_cell setStringValue: value];
      if ([control isKindOfClass: [NSControl class]] && [control currentEditor] != nil)
        {
          NSText *editor = [control currentEditor];

          [editor setString: value];
          [editor setSelectedRange: NSMakeRange(0, [value length])];
          [editor scrollRangeToVisible: NSMakeRange(0, [value length])];
        }
      [control sendAction: [_cell action] to: [_cell target]];
    }
  _stopped = YES;
}

@end
