/* GkSliderCell: a horizontal slider drawn from the theme's track and knob images, with tick
   marks (style 1) and value labels under them (style 2). */
#ifndef GK_SLIDER_CELL_H
#define GK_SLIDER_CELL_H

#import <AppKit/NSSliderCell.h>

@interface GkSliderCell : NSSliderCell
{
  BOOL isHover;
  BOOL isPressed;
  NSRect knobRect;
  NSDictionary *attributes;
  unsigned sliderStyle;
  int numberOfTickMarks;
  NSRect trackRect;
  BOOL trackFlipped;
}
- (void) setSliderStyle: (unsigned)style;
- (unsigned) sliderStyle;
- (void) setHoverState: (BOOL)hover;
- (NSRect) knobRect;
- (NSColor *) tickMarkColor;
- (NSColor *) tickMarkTextColor;
- (NSDictionary *) tickMarkTextAttribute;
- (void) drawTickMarks;
- (void) drawTickMarkText: (NSString *)text withRect: (NSRect)rect;
@end

#endif
