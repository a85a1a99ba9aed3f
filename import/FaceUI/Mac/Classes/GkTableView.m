#import "GkTableView.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkTableHeaderView.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkTableView

#include "GkTableCommon.inc"

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    {
      [self setUpKitHeader];
      [self setUpKitCorner];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    {
      [self setUpKitHeader];
      [self setUpKitCorner];
      [self setDelegate: (id)self];
    }
  return self;
}

- (void) awakeFromNib
{
  headerSelectedFlag = NO;
}

- (BOOL) headerSelectedFlag
{
  return headerSelectedFlag;
}

- (void) setHeaderSelectedFlag: (BOOL)flag
{
  headerSelectedFlag = flag;
}

- (void) addTableColumn: (NSTableColumn *)column
{
  GkTableHeaderCell *cell = [[GkTableHeaderCell alloc] initTextCell: [[column headerCell] stringValue]];

  [column setHeaderCell: cell];
  [cell release];
  [super addTableColumn: column];
}

/* GNUstep 0.29 keeps no alternating-rows setting: the table keeps it. */
- (void) setUsesAlternatingRowBackgroundColors: (BOOL)flag
{
  _gkAlternatingRows = flag;
  [self setNeedsDisplay: YES];
}

- (BOOL) usesAlternatingRowBackgroundColors
{
  return _gkAlternatingRows;
}

- (NSArray *) _alternatingRowBackgroundColors
{
  return [NSArray arrayWithObjects: [GkColors() TableViewBackground_odd], [GkColors() TableViewBackground_even], nil];
}

/* Alternating rows from the kit's two colours, in GNUstep's public drawing step. */
- (void) drawBackgroundInClipRect: (NSRect)clipRect
{
  NSArray *colours;
  CGFloat rowHeight = [self numberOfRows] > 0 ? NSHeight([self rectOfRow: 0]) : [self rowHeight];
  NSInteger row, first, last;

  if (![self usesAlternatingRowBackgroundColors] || rowHeight <= 0)
    {
      [[self backgroundColor] set];
      NSRectFill(clipRect);
      return;
    }
  colours = [self _alternatingRowBackgroundColors];
  first = (NSInteger)floor(NSMinY(clipRect) / rowHeight);
  last = (NSInteger)ceil(NSMaxY(clipRect) / rowHeight);
  for (row = first < 0 ? 0 : first; row <= last; row++)
    {
      NSRect band = NSMakeRect(NSMinX(clipRect), row * rowHeight, NSWidth(clipRect), rowHeight);

      [(NSColor *)[colours objectAtIndex: row % 2] set];
      NSRectFill(NSIntersectionRect(band, clipRect));
    }
}

- (void) highlightSelectionInClipRect: (NSRect)clipRect
{
  NSIndexSet *rows = [self selectedRowIndexes];
  NSInteger columns = [self numberOfColumns];
  CGFloat spacing = [self intercellSpacing].width;
  NSUInteger row;
  NSInteger column;

  for (row = [rows firstIndex]; row != NSNotFound; row = [rows indexGreaterThanIndex: row])
    {
      for (column = 0; column < columns; column++)
        {
          NSRect r = [self frameOfCellAtColumn: column row: row];

          r.origin.x -= spacing / 2;
          r.size.width += spacing;
          if (NSIntersectsRect(r, clipRect))
            {
              [self drawHighlightedSelection: r];
            }
        }
    }
}

@end
