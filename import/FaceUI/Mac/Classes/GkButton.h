/* GkButton: a push button (or, in its subclasses, a check box or radio button) drawn by a
   GkButtonCell, with the kit's tool tip. Its cell gets enter and exit events through a tracking
   rectangle over the button, made again when the button moves, resizes or changes cell. */
#ifndef GK_BUTTON_H
#define GK_BUTTON_H

#import <AppKit/NSButton.h>

@interface GkButton : NSButton
{
  NSString *_toolTip;
  NSTrackingRectTag _cellTrackingTag;
}
- (void) setStyle: (int)style;
- (void) setSize: (int)size;
- (void) adjustFrameSize;
- (void) setIcon: (NSImage *)icon;
- (void) removeIcon;
- (NSImage *) iconImage;
@end

#endif
