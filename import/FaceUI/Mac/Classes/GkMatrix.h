/* GkMatrix: a matrix of GkButtonCells (a foreign cell is replaced by one of the same type and
   title); each cell gets enter and exit events through its own tracking rectangle. The
   rectangles are made again whenever cells, rows, columns or the frame change, so that no
   rectangle outlives its cell. */
#ifndef GK_MATRIX_H
#define GK_MATRIX_H

#import <AppKit/NSMatrix.h>

@interface GkMatrix : NSMatrix
{
  NSMutableArray *_trackingTagArray;
  BOOL _retracking;
}
- (void) addTrackingCellRect;
- (void) removeTrackingCellRect;
@end

#endif
