/* The kit's table header: GkTableHeaderView draws every header with GkTableHeaderCell from the
   "Column" images, the pressed column dimmed and selected columns drawn again over the
   platform's; GkTableCornerView fills the corner with the same images. */
#ifndef GK_TABLE_HEADER_VIEW_H
#define GK_TABLE_HEADER_VIEW_H

#import <AppKit/NSTableHeaderView.h>
#import <AppKit/NSTableHeaderCell.h>

@class GkTableHeaderView, NSTableColumn;

@interface GkTableHeaderCell : NSTableHeaderCell
{
  BOOL _hover;
  BOOL _mouseDown;
  BOOL _selected;
  NSRect _lastDrawFrame;
  NSTrackingRectTag _trackRectTag;
  GkTableHeaderView *_headerView;   /* not owned; cleared when the view goes */
}
- (void) setSelected: (BOOL)selected;
- (void) setMouseDown: (BOOL)mouseDown;
- (BOOL) isSelected;
- (BOOL) isMouseDown;
- (BOOL) isHover;
- (GkTableHeaderView *) headerView;
- (void) headerViewWillGo: (GkTableHeaderView *)view;
- (NSString *) stringTruncatedToWidth: (NSString *)string toWidth: (CGFloat)width
                       withAttributes: (NSDictionary *)attributes;
@end

@interface GkTableHeaderView : NSTableHeaderView
{
  NSInteger _gkPressedColumn;
  NSMutableArray *_gkCells;   /* non-retained values of the cells tracked in this view */
}
+ (Class) cellClass;
- (void) replaceHeaderCell: (NSTableColumn *)column;
- (BOOL) isColumnResizing;
/* The column under the last mouse-down until its mouse-up, else -1. */
- (NSInteger) pressedColumn;
- (void) cellDrawsHere: (GkTableHeaderCell *)cell;
- (void) cellGoes: (GkTableHeaderCell *)cell;
@end

@interface GkTableCornerView : NSView
@end

#endif
