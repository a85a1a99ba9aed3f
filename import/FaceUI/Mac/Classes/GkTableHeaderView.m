#import "GkTableHeaderView.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkEventWake.h"
#import "GkImageLib.h"

#import <AppKit/AppKit.h>

/* tabHeaderView: parts. */
enum { GkHeaderCentre = 0, GkHeaderDescending = 1, GkHeaderLeft = 2, GkHeaderRight = 3, GkHeaderAscending = 4 };

static NSImage *GkHeaderImages[5];

static void GkLoadHeaderImages(void)
{
  unsigned i;

  for (i = 0; i < 5; i++)
    {
      if (GkHeaderImages[i] == nil)
        {
          GkHeaderImages[i] = [[GkImages() tabHeaderView: i] retain];
        }
    }
}

static void GkDrawHeaderImages(NSRect frame, BOOL flipped, CGFloat opacity)
{
  NSDrawThreePartImage(frame, GkHeaderImages[GkHeaderLeft], GkHeaderImages[GkHeaderCentre],
                       GkHeaderImages[GkHeaderRight], NO, NSCompositeSourceOver, opacity, flipped);
}

@implementation GkTableHeaderCell

+ (void) initialize
{
  if (self == [GkTableHeaderCell class])
    {
      GkLoadHeaderImages();
    }
}

- (void) setUpKitLook
{
  [self setTextColor: [GkColors() HeaderText]];
  [self setDrawsBackground: NO];
  _hover = _mouseDown = _selected = NO;
}

- (id) initTextCell: (NSString *)string
{
  self = [super initTextCell: string];
  if (self != nil)
    {
      [self setUpKitLook];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    {
      [self setUpKitLook];
    }
  return self;
}

- (id) copyWithZone: (NSZone *)zone
{
  GkTableHeaderCell *c = [super copyWithZone: zone];

  c->_trackRectTag = 0;
  c->_headerView = nil;
  return c;
}

- (void) dealloc
{
  if (_headerView != nil)
    {
      GkUntrack(_headerView, &_trackRectTag);
      [_headerView cellGoes: self];
    }
  [super dealloc];
}

- (void) headerViewWillGo: (GkTableHeaderView *)view
{
  if (_headerView == view)
    {
      GkUntrack(view, &_trackRectTag);
      _headerView = nil;
    }
}

- (GkTableHeaderView *) headerView { return _headerView; }
- (void) setSelected: (BOOL)selected { _selected = selected; }
- (void) setMouseDown: (BOOL)mouseDown { _mouseDown = mouseDown; }
- (BOOL) isSelected { return _selected; }
- (BOOL) isMouseDown { return _mouseDown; }
- (BOOL) isHover { return _hover; }

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  _hover = YES;
  [_headerView setNeedsDisplayInRect: _lastDrawFrame];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  _hover = NO;
  [_headerView setNeedsDisplayInRect: _lastDrawFrame];
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  GkTableHeaderView *header = [view isKindOfClass: [GkTableHeaderView class]] ? (GkTableHeaderView *)view : nil;
  CGFloat opacity = 1.0;
  NSInteger pressed;

  _lastDrawFrame = frame;
  if (header != _headerView)
    {
      if (_headerView != nil)
        {
          GkUntrack(_headerView, &_trackRectTag);
          [_headerView cellGoes: self];
        }
      _headerView = header;
      [header cellDrawsHere: self];
    }
  else if (header != nil && ![header isColumnResizing])
    {
      GkRetrack(header, &_trackRectTag, NSInsetRect(frame, 1, 1), self);
    }
  pressed = [header pressedColumn];
  _mouseDown = header != nil && pressed >= 0 && NSEqualRects([header headerRectOfColumn: pressed], frame);
  if (_mouseDown)
    {
      opacity = 0.8;
    }
  GkDrawHeaderImages(frame, [view isFlipped], opacity);
  [self setTextColor: [GkColors() HeaderText]];
  [self drawInteriorWithFrame: frame inView: view];
}

- (void) drawInteriorWithFrame: (NSRect)frame inView: (NSView *)view
{
  frame.size.height -= 2;
  [super drawInteriorWithFrame: frame inView: view];
}

- (void) drawSortIndicatorWithFrame: (NSRect)frame inView: (NSView *)view ascending: (BOOL)ascending
                           priority: (NSInteger)priority
{
  NSRect r;
  NSBezierPath *path;

  (void)view;
  if (priority != 0)
    {
      return;
    }
  frame = NSOffsetRect(frame, -2, -2);
  frame.size.height += 3;
  r = [self sortIndicatorRectForBounds: frame];
  path = [NSBezierPath bezierPath];
  if (ascending)
    {
      [path moveToPoint: NSMakePoint(r.origin.x + 1, r.origin.y + r.size.height - 1)];
      [path lineToPoint: NSMakePoint(r.origin.x + r.size.width - 1, r.origin.y + r.size.height - 1)];
      [path lineToPoint: NSMakePoint(r.origin.x + r.size.width / 2, r.origin.y)];
    }
  else
    {
      [path moveToPoint: NSMakePoint(r.origin.x + 1, r.origin.y + 1)];
      [path lineToPoint: NSMakePoint(r.origin.x + r.size.width - 1, r.origin.y + 1)];
      [path lineToPoint: NSMakePoint(r.origin.x + r.size.width / 2, r.origin.y + r.size.height)];
    }
  [path closePath];
  [[GkColors() HeaderText] set];
  [path fill];
}

- (NSString *) stringTruncatedToWidth: (NSString *)string toWidth: (CGFloat)width
                       withAttributes: (NSDictionary *)attributes
{
  return GkTruncateString(string, width, attributes);
}

@end

@implementation GkTableHeaderView

+ (Class) cellClass
{
  return [GkTableHeaderCell class];
}

- (void) setUpKitHeader
{
  _gkPressedColumn = -1;
  _gkCells = [[NSMutableArray alloc] init];
}

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    {
      [self setUpKitHeader];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    {
      NSEnumerator *e = [[[self tableView] tableColumns] objectEnumerator];
      NSTableColumn *column;

      [self setUpKitHeader];
      while ((column = [e nextObject]) != nil)
        {
          [self replaceHeaderCell: column];
        }
    }
  return self;
}

- (void) dealloc
{
  /* Cells may outlive this view: they must not message it later. */
  while ([_gkCells count] > 0)
    {
      GkTableHeaderCell *cell = [[_gkCells lastObject] nonretainedObjectValue];

      [_gkCells removeLastObject];
      [cell headerViewWillGo: self];
    }
  [_gkCells release];
  [super dealloc];
}

- (void) cellDrawsHere: (GkTableHeaderCell *)cell
{
  [_gkCells addObject: [NSValue valueWithNonretainedObject: cell]];
}

- (void) cellGoes: (GkTableHeaderCell *)cell
{
  [_gkCells removeObject: [NSValue valueWithNonretainedObject: cell]];
}

- (void) replaceHeaderCell: (NSTableColumn *)column
{
  GkTableHeaderCell *cell = [[GkTableHeaderCell alloc] initTextCell: [[column headerCell] stringValue]];

  [column setHeaderCell: cell];
  [cell release];
}

- (BOOL) isColumnResizing
{
  return _resizedColumn >= 0;
}

- (NSInteger) pressedColumn
{
  return _gkPressedColumn;
}

- (void) mouseDown: (NSEvent *)event
{
  _gkPressedColumn = [self columnAtPoint: [self convertPoint: [event locationInWindow] fromView: nil]];
  [self display];
  /* GNUstep tracks the press until the mouse-up with no time-out: see that a quick click's
     release is there. */
  GkEnsureMouseUp(event);
  [super mouseDown: event];
  _gkPressedColumn = -1;
  [self setNeedsDisplay: YES];
}

/* GNUstep draws each header cell from here; kit cells are put in first, and selected columns are
   drawn again marked selected. */
- (void) drawRect: (NSRect)rect
{
  NSTableView *table = [self tableView];
  NSArray *columns = [table tableColumns];
  NSIndexSet *selected = [table selectedColumnIndexes];
  NSUInteger i;

  for (i = 0; i < [columns count]; i++)
    {
      NSTableColumn *column = [columns objectAtIndex: i];

      if (![[column headerCell] isKindOfClass: [GkTableHeaderCell class]])
        {
          [self replaceHeaderCell: column];
        }
      [(GkTableHeaderCell *)[column headerCell] setSelected: NO];
    }
  [super drawRect: rect];
  for (i = 0; i < [columns count]; i++)
    {
      if ([selected containsIndex: i])
        {
          GkTableHeaderCell *cell = (GkTableHeaderCell *)[[columns objectAtIndex: i] headerCell];

          [cell setSelected: YES];
          [cell drawWithFrame: [self headerRectOfColumn: i] inView: self];
        }
    }
}

@end

@implementation GkTableCornerView

+ (void) initialize
{
  if (self == [GkTableCornerView class])
    {
      GkLoadHeaderImages();
    }
}

- (BOOL) isFlipped
{
  return YES;
}

- (void) drawRect: (NSRect)rect
{
  GkDrawHeaderImages(rect, YES, 1.0);
}

@end
