/* A scene of named controls in one window: the base of the scenes whose state lines and
   actions name their controls. */
#ifndef GALLERY_CONTROLS_H
#define GALLERY_CONTROLS_H

#import "GalleryScene.h"

@interface GalleryControls : NSObject
{
  NSWindow *window;
  NSMutableDictionary *controls;
  NSMutableArray *order;
}
/* Adds view (taking over the caller's reference) to the window's content under name. */
- (id) add: (NSView *)view named: (NSString *)name;
- (id) control: (NSString *)name;
@end

#endif
