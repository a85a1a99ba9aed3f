#import "GkOutlineView.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkTableHeaderView.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkOutlineView

#include "GkTableCommon.inc"

- (void) setUpKitOutline
{
  [self setUsesAlternatingRowBackgroundColors: NO];
  [self setUpKitHeader];
  [self setUpKitCorner];
}

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    {
      [self setUpKitOutline];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    {
      [self setUpKitOutline];
    }
  return self;
}

- (NSInteger) outlineColumnIndex
{
  NSTableColumn *column = [self outlineTableColumn];

  return column == nil ? -1 : (NSInteger)[[self tableColumns] indexOfObjectIdenticalTo: column];
}

- (void) drawBackgroundInClipRect: (NSRect)clipRect
{
  [[self backgroundColor] set];
  NSRectFill(clipRect);
}

- (void) highlightSelectionInClipRect: (NSRect)clipRect
{
  NSIndexSet *rows = [self selectedRowIndexes];
  NSUInteger row;

  if ([self _highlightColorForCell: nil] == nil)
    {
      return;
    }
  for (row = [rows firstIndex]; row != NSNotFound; row = [rows indexGreaterThanIndex: row])
    {
      NSRect r = [self rectOfRow: row];

      if (NSIntersectsRect(r, clipRect))
        {
          [self drawHighlightedSelection: r];
        }
    }
}

/* The kit's text colours, where GNUstep prepares each cell for drawing. */
- (NSCell *) preparedCellAtColumn: (NSInteger)column row: (NSInteger)row
{
  NSCell *cell = [super preparedCellAtColumn: column row: row];
  NSColor *colour = [self isRowSelected: row] ? [GkColors() OutlineViewSelectedText] : [GkColors() OutlineViewText];

  [(NSTextView *)[[self window] fieldEditor: NO forObject: self] setTextColor: [NSColor whiteColor]];
  if ([cell respondsToSelector: @selector(setTextColor:)])
    {
      [(NSTextFieldCell *)cell setTextColor: colour];
    }
  return cell;
}

@end
