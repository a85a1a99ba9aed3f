/* GkScroller: a scroller drawn from the "ScrollBar" images, its decrement arrow at the start and
   its increment arrow at the far end, each arrow disabled while the knob touches its end; no knob
   and both arrows disabled while the scroller is disabled (its scroll view's document fits); hover
   from tracking rectangles, pressed looks while an arrow or the knob is tracked. */
#ifndef GK_SCROLLER_H
#define GK_SCROLLER_H

#import <AppKit/NSScroller.h>

@interface GkScroller : NSScroller
{
  NSTrackingRectTag _knobTrackingTag;
  NSTrackingRectTag _incArrowTrackingTag;
  NSTrackingRectTag _decArrowTrackingTag;
  unsigned _hoverPart;
  BOOL _incArrowDisabled;
  BOOL _decArrowDisabled;
  BOOL _knobHighlighted;
}
/* 4 decrement arrow, 5 increment arrow, 2 knob, else 0. */
- (unsigned) testHoverPart: (NSPoint)point;
- (unsigned) hoverPart;
- (BOOL) isIncArrowDisabled;
- (BOOL) isDecArrowDisabled;
- (BOOL) isKnobHighlighted;
- (void) updateTrackingAreas;
- (void) drawArrow: (NSScrollerArrow)arrow highlightPart: (int)part;
- (void) drawIncrementArrow: (BOOL)highlighted;
- (void) drawDecrementArrow: (BOOL)highlighted;
@end

#endif
