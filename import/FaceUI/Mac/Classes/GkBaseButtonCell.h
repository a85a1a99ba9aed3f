/* GkBaseButtonCell: a button cell drawn from four images, one per control status, with an
   alternate set for the off state; hover and tool tip from enter and exit events. */
#ifndef GK_BASE_BUTTON_CELL_H
#define GK_BASE_BUTTON_CELL_H

#import <AppKit/NSButtonCell.h>

@interface GkBaseButtonCell : NSButtonCell
{
  NSImage *_imageList[4];
  NSImage *_alternateImageList[4];
  BOOL _sAlternateFlag;
  BOOL _isHover;
}
- (void) setImageList: (NSArray *)images;
- (void) setAlternateImageList: (NSArray *)images;
- (BOOL) isHovered;
- (void) setHover: (BOOL)hover;
- (void) mouseEntered: (NSEvent *)event;
- (void) mouseExited: (NSEvent *)event;
@end

#endif
