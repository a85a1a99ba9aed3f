/* GkStepper: a stepper drawn from the theme's spin-box images, each arrow with its own status;
   an arrow that cannot step (value at its end, no wrapping) is disabled and ignores clicks. */
#ifndef GK_STEPPER_H
#define GK_STEPPER_H

#import <AppKit/NSStepper.h>

@interface GkStepper : NSStepper
{
  int _stepperSize;
  BOOL _bVertical;
  double _dStep;
  NSRect _UpRect;
  NSRect _DownRect;
  unsigned _stepperState[2];   /* 0 up arrow, 1 down arrow */
  NSTrackingRectTag _incArrowTrackingTag;
  NSTrackingRectTag _decArrowTrackingTag;
  NSString *_toolTip;
}
- (void) setStepperType: (BOOL)vertical andSize: (int)size;
- (BOOL) isVertical;
- (void) gKmouseUp: (int)index;
- (void) updateStepperStatus;
- (int) testMousePoisiton: (NSPoint)point;
- (void) updateTrackingAreas;
/* An arrow's status (0 up, 1 down). */
- (unsigned) arrowStatus: (int)index;
@end

#endif
