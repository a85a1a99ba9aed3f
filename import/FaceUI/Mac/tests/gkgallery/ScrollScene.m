/* Scene "scroll": kit scroll views with a vertical and a horizontal scroller (the vertical one
   was offered a platform scroller after it was made), a vertical and a horizontal split view, a
   table of two columns with a header and alternating rows (row 1 selected), and an outline view
   (row 0 selected). Actions: "scroll NAME FRACTION", "docheight NAME HEIGHT" (the document's
   height), "focus table|outline|none", "select NAME ROW", "selectcolumn COLUMN". */
#import "GalleryControls.h"
#import "GlintKit.h"

@interface ScrollScene : GalleryControls <GalleryScene>
{
  NSArray *items;
  NSDictionary *children;
}
@end

@implementation ScrollScene

- (GkScrollView *) scrollView: (NSString *)name frame: (NSRect)frame document: (NSView *)doc
                   vertical: (BOOL)vertical horizontal: (BOOL)horizontal
{
  GkScrollView *sv = [self add: [[GkScrollView alloc] initWithFrame: frame] named: name];

  [sv setHasVerticalScroller: vertical];
  [sv setHasHorizontalScroller: horizontal];
  [sv setDocumentView: doc];
  [doc release];
  return sv;
}

- (NSTableColumn *) column: (NSString *)ident title: (NSString *)title width: (CGFloat)width
{
  NSTableColumn *c = [[[NSTableColumn alloc] initWithIdentifier: ident] autorelease];

  [[c headerCell] setStringValue: title];
  [c setWidth: width];
  [(NSTextFieldCell *)[c dataCell] setTextColor: [NSColor whiteColor]];
  return c;
}

- (void) setUp
{
  GkScrollView *sv;
  GkSplitView *split;
  GkTableView *table;
  GkOutlineView *outline;
  NSScroller *platform;
  int i;

  items = [[NSArray alloc] initWithObjects: @"Drives", @"Cards", nil];
  children = [[NSDictionary alloc] initWithObjectsAndKeys:
    [NSArray arrayWithObjects: @"Drive 1", @"Drive 2", nil], @"Drives",
    [NSArray arrayWithObjects: @"Card A", nil], @"Cards", nil];
  window = GalleryWindow(@"scroll", 20, 40, 760, 520);

  sv = [self scrollView: @"vscroll" frame: NSMakeRect(20, 320, 150, 180)
               document: [[NSView alloc] initWithFrame: NSMakeRect(0, 0, 130, 900)] vertical: YES horizontal: NO];
  platform = [[NSScroller alloc] initWithFrame: NSMakeRect(0, 0, 15, 100)];
  [sv setVerticalScroller: platform];   /* refused: the kit scroller stays */
  [platform release];
  [[sv documentView] scrollPoint: NSMakePoint(0, 900)];
  [self scrollView: @"hscroll" frame: NSMakeRect(200, 420, 300, 80)
          document: [[NSView alloc] initWithFrame: NSMakeRect(0, 0, 1200, 60)] vertical: NO horizontal: YES];

  split = [self add: [[GkSplitView alloc] initWithFrame: NSMakeRect(520, 320, 220, 180)] named: @"vsplit"];
  [split setVertical: YES];
  for (i = 0; i < 2; i++)
    [split addSubview: [[[NSView alloc] initWithFrame: NSMakeRect(0, 0, 100, 180)] autorelease]];
  [split adjustSubviews];
  split = [self add: [[GkSplitView alloc] initWithFrame: NSMakeRect(200, 300, 300, 100)] named: @"hsplit"];
  [split setVertical: NO];
  for (i = 0; i < 2; i++)
    [split addSubview: [[[NSView alloc] initWithFrame: NSMakeRect(0, 0, 300, 45)] autorelease]];
  [split adjustSubviews];

  table = [[GkTableView alloc] initWithFrame: NSMakeRect(0, 0, 300, 200)];
  [table addTableColumn: [self column: @"name" title: @"Name" width: 140]];
  [table addTableColumn: [self column: @"size" title: @"Size" width: 120]];
  [table setUsesAlternatingRowBackgroundColors: YES];
  [table setAllowsColumnSelection: YES];
  [table setDataSource: (id)self];
  [table setRowHeight: 18];
  [controls setObject: table forKey: @"table"];
  [order addObject: @"table"];
  sv = [self scrollView: @"tablescroll" frame: NSMakeRect(20, 40, 330, 220) document: table vertical: YES horizontal: NO];
  [table reloadData];
  [table selectRowIndexes: [NSIndexSet indexSetWithIndex: 1] byExtendingSelection: NO];

  outline = [[GkOutlineView alloc] initWithFrame: NSMakeRect(0, 0, 300, 200)];
  [outline addTableColumn: [self column: @"item" title: @"Item" width: 260]];
  [outline setOutlineTableColumn: [[outline tableColumns] objectAtIndex: 0]];
  [outline setHeaderView: nil];
  [outline setDataSource: (id)self];
  [outline setRowHeight: 18];
  [controls setObject: outline forKey: @"outline"];
  [order addObject: @"outline"];
  [self scrollView: @"outlinescroll" frame: NSMakeRect(380, 40, 330, 220) document: outline vertical: YES horizontal: NO];
  [outline reloadData];
  [outline expandItem: @"Drives"];
  [outline selectRowIndexes: [NSIndexSet indexSetWithIndex: 1] byExtendingSelection: NO];
  [window makeKeyAndOrderFront: nil];
  [window makeFirstResponder: table];
}

/* Table data: 12 rows of two columns. */
- (NSInteger) numberOfRowsInTableView: (NSTableView *)view
{
  (void)view;
  return 12;
}

- (id) tableView: (NSTableView *)view objectValueForTableColumn: (NSTableColumn *)column row: (NSInteger)row
{
  (void)view;
  if ([[column identifier] isEqual: @"name"])
    return [NSString stringWithFormat: @"Clip %ld", (long)row];
  return [NSString stringWithFormat: @"%ld MB", (long)(row * 7 + 3)];
}

/* Outline data. */
- (NSInteger) outlineView: (NSOutlineView *)view numberOfChildrenOfItem: (id)item
{
  (void)view;
  return item == nil ? (NSInteger)[items count] : (NSInteger)[[children objectForKey: item] count];
}

- (id) outlineView: (NSOutlineView *)view child: (NSInteger)index ofItem: (id)item
{
  (void)view;
  return item == nil ? [items objectAtIndex: index] : [[children objectForKey: item] objectAtIndex: index];
}

- (BOOL) outlineView: (NSOutlineView *)view isItemExpandable: (id)item
{
  (void)view;
  return [children objectForKey: item] != nil;
}

- (id) outlineView: (NSOutlineView *)view objectValueForTableColumn: (NSTableColumn *)column byItem: (id)item
{
  (void)view;
  (void)column;
  return item;
}

- (void) printScroller: (NSString *)name of: (GkScrollView *)sv vertical: (BOOL)vertical
{
  NSScroller *s = vertical ? [sv verticalScroller] : [sv horizontalScroller];
  GkScroller *k = [s isKindOfClass: [GkScroller class]] ? (GkScroller *)s : nil;

  GalleryPrint(@"scroller %@ %@ class=%@ dec=%@ inc=%@ knob=%@ decDisabled=%d incDisabled=%d hover=%u value=%.3f enabled=%d proportion=%.3f", name,
               GalleryScreenRect(s, [s bounds]), NSStringFromClass([s class]),
               GalleryScreenRect(s, [s rectForPart: NSScrollerDecrementLine]),
               GalleryScreenRect(s, [s rectForPart: NSScrollerIncrementLine]),
               GalleryScreenRect(s, [s rectForPart: NSScrollerKnob]),
               (int)[k isDecArrowDisabled], (int)[k isIncArrowDisabled], [k hoverPart], (double)[s floatValue],
               (int)[s isEnabled], (double)[s knobProportion]);
}

- (void) printState
{
  GkTableView *table = [controls objectForKey: @"table"];
  GkOutlineView *outline = [controls objectForKey: @"outline"];
  GkTableHeaderView *header = (GkTableHeaderView *)[table headerView];
  NSArray *names = [NSArray arrayWithObjects: @"vsplit", @"hsplit", nil];
  NSUInteger i;
  NSInteger c;

  [self printScroller: @"v" of: [controls objectForKey: @"vscroll"] vertical: YES];
  [self printScroller: @"h" of: [controls objectForKey: @"hscroll"] vertical: NO];
  [self printScroller: @"outline" of: [controls objectForKey: @"outlinescroll"] vertical: YES];
  [self printScroller: @"table" of: [controls objectForKey: @"tablescroll"] vertical: YES];
  for (i = 0; i < [names count]; i++)
    {
      GkSplitView *split = [controls objectForKey: [names objectAtIndex: i]];
      NSView *first = [[split subviews] objectAtIndex: 0];
      NSRect divider = [first frame];

      if ([split isVertical])
        divider = NSMakeRect(NSMaxX(divider), 0, [split dividerThickness], NSHeight([split bounds]));
      else
        divider = NSMakeRect(0, NSMaxY(divider), NSWidth([split bounds]), [split dividerThickness]);
      GalleryPrint(@"split %@ %@ divider=%@", [names objectAtIndex: i], GalleryScreenRect(split, [split bounds]),
                   GalleryScreenRect(split, divider));
    }
  GalleryPrint(@"table %@ first=%d header=%@ selected=%ld", GalleryScreenRect(table, [table visibleRect]),
               (int)([window firstResponder] == table), NSStringFromClass([header class]), (long)[table selectedRow]);
  for (c = 0; c < [table numberOfColumns]; c++)
    {
      GkTableHeaderCell *cell = (GkTableHeaderCell *)[[[table tableColumns] objectAtIndex: c] headerCell];

      GalleryPrint(@"column %ld header=%@ cell=%@ title=%@ pressed=%d", (long)c,
                   GalleryScreenRect(header, [header headerRectOfColumn: c]), NSStringFromClass([cell class]),
                   [cell stringValue], (int)[cell isMouseDown]);
    }
  for (c = 0; c < 3; c++)
    GalleryPrint(@"row %ld %@", (long)c, GalleryScreenRect(table, [table rectOfRow: c]));
  GalleryPrint(@"outline %@ first=%d selected=%ld row0=%@ row1=%@", GalleryScreenRect(outline, [outline visibleRect]),
               (int)([window firstResponder] == outline), (long)[outline selectedRow],
               GalleryScreenRect(outline, [outline rectOfRow: 0]), GalleryScreenRect(outline, [outline rectOfRow: 1]));
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  NSString *arg = [words count] > 1 ? [words objectAtIndex: 1] : nil;

  if ([action isEqualToString: @"scroll"] && [words count] > 2)
    {
      GkScrollView *sv = [controls objectForKey: arg];
      NSView *doc = [sv documentView];
      CGFloat f = [[words objectAtIndex: 2] doubleValue];
      NSRect visible = [[sv contentView] documentVisibleRect];

      if ([sv hasVerticalScroller])
        [doc scrollPoint: NSMakePoint(0, (1 - f) * (NSHeight([doc frame]) - NSHeight(visible)))];
      else
        [doc scrollPoint: NSMakePoint(f * (NSWidth([doc frame]) - NSWidth(visible)), 0)];
      return YES;
    }
  if ([action isEqualToString: @"docheight"] && [words count] > 2)
    {
      NSView *doc = [[controls objectForKey: arg] documentView];

      [doc setFrameSize: NSMakeSize(NSWidth([doc frame]), [[words objectAtIndex: 2] doubleValue])];
      return YES;
    }
  if ([action isEqualToString: @"focus"] && arg != nil)
    {
      [window makeFirstResponder: [arg isEqualToString: @"none"] ? (id)nil : [controls objectForKey: arg]];
      return YES;
    }
  if ([action isEqualToString: @"select"] && [words count] > 2)
    {
      [[controls objectForKey: arg] selectRowIndexes: [NSIndexSet indexSetWithIndex: [[words objectAtIndex: 2] intValue]]
                                byExtendingSelection: NO];
      return YES;
    }
  if ([action isEqualToString: @"selectcolumn"] && arg != nil)
    {
      [[controls objectForKey: @"table"] selectColumnIndexes: [NSIndexSet indexSetWithIndex: [arg intValue]]
                                        byExtendingSelection: NO];
      return YES;
    }
  return NO;
}

@end
