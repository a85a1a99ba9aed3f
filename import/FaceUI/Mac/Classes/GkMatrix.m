#import "GkMatrix.h"
#import "GkEventWake.h"
#import "GkButtonCell.h"
#import "GkBaseButtonCell.h"

#import <AppKit/AppKit.h>

/* The type of a foreign button cell: GNUstep names its switch and radio images. */
static NSButtonType GkForeignType(NSCell *cell)
{
  NSString *name = [[cell image] name];

  if ([name isEqualToString: @"GSSwitch"])
    {
      return NSSwitchButton;
    }
  if ([name isEqualToString: @"GSRadio"])
    {
      return NSRadioButton;
    }
  return NSMomentaryLightButton;
}

@implementation GkMatrix

+ (Class) cellClass
{
  return [GkButtonCell class];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self setCellClass: [GkButtonCell class]];
      [self addTrackingCellRect];
    }
  return self;
}

- (id) initWithFrame: (NSRect)frame mode: (NSMatrixMode)mode cellClass: (Class)cls
        numberOfRows: (NSInteger)rows numberOfColumns: (NSInteger)columns
{
  if ((self = [super initWithFrame: frame mode: mode cellClass: [GkButtonCell class]
                      numberOfRows: rows numberOfColumns: columns]) != nil)
    {
      (void)cls;
      [self addTrackingCellRect];
    }
  return self;
}

- (id) initWithFrame: (NSRect)frame mode: (NSMatrixMode)mode prototype: (NSCell *)prototype
        numberOfRows: (NSInteger)rows numberOfColumns: (NSInteger)columns
{
  if ((self = [super initWithFrame: frame mode: mode prototype: prototype
                      numberOfRows: rows numberOfColumns: columns]) != nil)
    {
      [self addTrackingCellRect];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [self setCellClass: [GkButtonCell class]];
      [self addTrackingCellRect];
    }
  return self;
}

- (void) dealloc
{
  [self removeTrackingCellRect];
  [_trackingTagArray release];
  [super dealloc];
}

/* A cell loses its rectangle without an exit event: its hover look goes with the rectangle. */
- (void) removeTrackingCellRect
{
  NSEnumerator *e = [_trackingTagArray objectEnumerator];
  NSEnumerator *cells = [[self cells] objectEnumerator];
  NSNumber *tag;
  id cell;

  while ((cell = [cells nextObject]) != nil)
    {
      if ([cell isKindOfClass: [GkBaseButtonCell class]])
        {
          [cell setHover: NO];
        }
    }
  while ((tag = [e nextObject]) != nil)
    {
      [self removeTrackingRect: (NSTrackingRectTag)[tag integerValue]];
    }
  [_trackingTagArray removeAllObjects];
}

- (void) replaceForeignCellAtRow: (NSInteger)row column: (NSInteger)column
{
  NSCell *old = [self cellAtRow: row column: column];
  GkButtonCell *cell;

  if (old == nil || [old isKindOfClass: [GkButtonCell class]])
    {
      return;
    }
  cell = [[GkButtonCell alloc] init];
  [cell setButtonType: [old isKindOfClass: [NSButtonCell class]] ? GkForeignType(old) : NSMomentaryLightButton];
  if ([old respondsToSelector: @selector(title)] && [[old title] length] > 0)
    {
      [cell setTitle: [old title]];
    }
  [cell setState: [old state]];
  [cell setEnabled: [old isEnabled]];
  [cell setTag: [old tag]];
  [super putCell: cell atRow: row column: column];
  [cell release];
}

- (void) addTrackingCellRect
{
  NSInteger rows, columns, r, c;

  if (_retracking)
    {
      return;
    }
  _retracking = YES;
  if (_trackingTagArray == nil)
    {
      _trackingTagArray = [[NSMutableArray alloc] initWithCapacity: 1];
    }
  else
    {
      [self removeTrackingCellRect];
    }
  [self getNumberOfRows: &rows columns: &columns];
  for (r = 0; r < rows; r++)
    {
      for (c = 0; c < columns; c++)
        {
          NSTrackingRectTag tag;

          [self replaceForeignCellAtRow: r column: c];
          [[self cellAtRow: r column: c] setControlView: self];
          if ([self window] == nil)
            {
              continue;
            }
          tag = [self addTrackingRect: [self cellFrameAtRow: r column: c]
                                owner: [self cellAtRow: r column: c]
                             userData: NULL
                         assumeInside: NO];
          [_trackingTagArray addObject: [NSNumber numberWithInteger: tag]];
        }
    }
  _retracking = NO;
}

/* Every change of cells, rows, columns or frame makes the rectangles again. */

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self addTrackingCellRect];
}

- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  [self addTrackingCellRect];
}

- (void) setFrameOrigin: (NSPoint)origin
{
  [super setFrameOrigin: origin];
  [self addTrackingCellRect];
}

- (void) setCellSize: (NSSize)size
{
  [super setCellSize: size];
  [self addTrackingCellRect];
}

- (void) setIntercellSpacing: (NSSize)spacing
{
  [super setIntercellSpacing: spacing];
  [self addTrackingCellRect];
}

- (void) putCell: (NSCell *)cell atRow: (NSInteger)row column: (NSInteger)column
{
  [self removeTrackingCellRect];
  [super putCell: cell atRow: row column: column];
  [self addTrackingCellRect];
}

- (void) addRow
{
  [super addRow];
  [self addTrackingCellRect];
}

- (void) addColumn
{
  [super addColumn];
  [self addTrackingCellRect];
}

- (void) insertRow: (NSInteger)row
{
  [super insertRow: row];
  [self addTrackingCellRect];
}

- (void) insertColumn: (NSInteger)column
{
  [super insertColumn: column];
  [self addTrackingCellRect];
}

- (void) removeRow: (NSInteger)row
{
  [self removeTrackingCellRect];
  [super removeRow: row];
  [self addTrackingCellRect];
}

- (void) removeColumn: (NSInteger)column
{
  [self removeTrackingCellRect];
  [super removeColumn: column];
  [self addTrackingCellRect];
}

- (void) renewRows: (NSInteger)rows columns: (NSInteger)columns
{
  [self removeTrackingCellRect];
  [super renewRows: rows columns: columns];
  [self addTrackingCellRect];
}

- (void) sizeToCells
{
  [super sizeToCells];
  [self addTrackingCellRect];
}

/* GNUstep tracks the click until its mouse-up with no time-out: see that a quick click's
   release is there. */
- (void) mouseDown: (NSEvent *)event
{
  GkEnsureMouseUp(event);
  [super mouseDown: event];
}

@end
