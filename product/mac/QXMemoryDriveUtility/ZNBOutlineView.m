#import "ZNBOutlineView.h"
#import "Node.h"
#import "UtilityLook.h"

NSString *const ZNBOutlineViewSelectionDidChangeNotification = @"ZNBOutlineViewSelectionDidChangeNotification";

static void ExpandAll(NSOutlineView *view, id item)
{
  NSInteger count = [[view dataSource] outlineView: view numberOfChildrenOfItem: item];
  for (NSInteger i = 0; i < count; ++i)
    {
      id child = [[view dataSource] outlineView: view child: i ofItem: item];
      if ([view isExpandable: child])
        {
          [view expandItem: child expandChildren: YES];
          ExpandAll(view, child);
        }
    }
}

@implementation ZNBOutlineView

/* A cut card label or drive title shows whole in a tool tip. */
- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  QXTipCutTexts(self);
}
- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  QXTipCutTexts(self);
}

- (void) reloadData
{
  [super reloadData];
  if ([self dataSource])
    ExpandAll(self, nil);
}

- (BOOL) outlineView: (NSOutlineView *)outlineView shouldCollapseItem: (id)item
{
  (void)outlineView;
  (void)item;
  return NO;
}

- (BOOL) outlineView: (NSOutlineView *)outlineView shouldShowOutlineCellForItem: (id)item
{
  (void)outlineView;
  [self expandItem: item];
  return YES;
}

- (NSRect) frameOfOutlineCellAtRow: (NSInteger)row
{
  (void)row;
  return NSZeroRect;
}

/* The outline column's cell indented by one level more than its row's level (where the hidden
   disclosure triangle would be), as the platform lays an outline cell out; GNUstep indents
   only while drawing. */
- (NSRect) frameOfCellAtColumn: (NSInteger)column row: (NSInteger)row
{
  NSRect frame = [super frameOfCellAtColumn: column row: row];
  if (column == [self outlineColumnIndex] && row >= 0 && row < [self numberOfRows])
    {
      CGFloat indent = [self indentationPerLevel] * ([self levelForRow: row] + 1);
      frame.origin.x += indent;
      frame.size.width = MAX(0, NSWidth(frame) - indent);
    }
  return frame;
}

/* Collapsing is refused here too: GNUstep asks no delegate when a row is collapsed in code. */
- (void) collapseItem: (id)item collapseChildren: (BOOL)collapseChildren
{
  (void)item;
  (void)collapseChildren;
}

- (void) outlineViewSelectionDidChange: (NSNotification *)notification
{
  (void)notification;
  [[NSNotificationCenter defaultCenter] postNotificationName: ZNBOutlineViewSelectionDidChangeNotification
                                                      object: self
                                                    userInfo: nil];
}

/* A click on a card row's eject glyph selects the row and sends the eject action. */
- (void) mouseDown: (NSEvent *)event
{
  [super mouseDown: event];
  NSPoint point = [self convertPoint: [event locationInWindow] fromView: nil];
  NSInteger row = [self rowAtPoint: point];
  NSInteger column = [self columnAtPoint: point];
  if (row < 0 || column < 0 || ![[[[self tableColumns] objectAtIndex: (NSUInteger)column] identifier] isEqual: @"eject"])
    return;
  id item = [self itemAtRow: row];
  if ([item isKindOfClass: [Node class]] && [(Node *)item isMedia] && m_ejectTarget != nil)
    [m_ejectTarget performSelector: m_ejectAction withObject: self];
}

- (void) setEjectTarget: (id)target action: (SEL)action
{
  m_ejectTarget = target;
  m_ejectAction = action;
}

/* The row's cells at their frames, without GNUstep's disclosure triangle (its theme draws one
   whatever frameOfOutlineCellAtRow: answers). */
- (void) drawCellsOfRow: (NSInteger)row clipRect: (NSRect)clipRect
{
  id item = [self itemAtRow: row];
  id source = [self dataSource];
  id delegate = [self delegate];
  NSArray *columns = [self tableColumns];
  for (NSUInteger i = 0; i < [columns count]; ++i)
    {
      NSRect frame = [self frameOfCellAtColumn: (NSInteger)i row: row];
      if (!NSIntersectsRect(frame, clipRect))
        continue;
      NSTableColumn *column = [columns objectAtIndex: i];
      NSCell *cell = [self preparedCellAtColumn: (NSInteger)i row: row];
      if ([source respondsToSelector: @selector(outlineView:objectValueForTableColumn:byItem:)])
        [cell setObjectValue: [source outlineView: self objectValueForTableColumn: column byItem: item]];
      if ([delegate respondsToSelector: @selector(outlineView:willDisplayCell:forTableColumn:item:)])
        [delegate outlineView: self willDisplayCell: cell forTableColumn: column item: item];
      [cell drawWithFrame: frame inView: self];
    }
}

- (void) drawRow: (NSInteger)row clipRect: (NSRect)clipRect
{
  NSInteger column = [self outlineColumnIndex];
  if (column < 0 || row < 0 || row >= [self numberOfRows])
    return;
  CGFloat h = [self rowHeight];
  NSRect cell = [self frameOfCellAtColumn: column row: row];
  BOOL card = [self levelForRow: row] > 0;
  NSImage *icon = [NSImage imageNamed: card ? @"mediaIcon" : @"driveIcon"];
  CGFloat x = card ? NSMinX(cell) + 3 - h : 3;
  if (card)
    {
      CGFloat middle = floor(NSMidY(cell)) + 0.5;
      CGFloat lineX = floor(h / 2 + 3) + 0.5;
      [[NSColor whiteColor] set];
      NSBezierPath *lines = [NSBezierPath bezierPath];
      [lines setLineWidth: 1];
      [lines moveToPoint: NSMakePoint(lineX, middle)];
      [lines lineToPoint: NSMakePoint(x, middle)];
      [lines moveToPoint: NSMakePoint(lineX, middle)];
      [lines lineToPoint: NSMakePoint(lineX, NSMinY(cell))];
      [lines stroke];
    }
  /* Drawn upright in this flipped view (GNUstep's image drawing honours the flip itself, so the
     image is not marked flipped). */
  [icon drawInRect: NSMakeRect(x, NSMinY(cell), h, h)
          fromRect: NSZeroRect
         operation: NSCompositeSourceOver
          fraction: 1.0
    respectFlipped: YES
             hints: nil];
  [self drawCellsOfRow: row clipRect: clipRect];
}

@end
