/* GkSlider: a slider drawn by a GkSliderCell on the window's background, with hover over the
   knob and the kit's tool tip. */
#ifndef GK_SLIDER_H
#define GK_SLIDER_H

#import <AppKit/NSSlider.h>

@interface GkSlider : NSSlider
{
  NSTrackingRectTag trackingArea;
  NSString *_toolTip;
}
- (void) setSliderStyle: (unsigned)style;
- (BOOL) mousePointInKnobRect: (NSRect)rect;
@end

#endif
