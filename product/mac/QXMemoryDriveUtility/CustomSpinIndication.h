/* An eight-frame image spinner ("spin_1.png" to "spin_8.png"), a frame every 0.1 s. */
#import <AppKit/AppKit.h>

@interface CustomSpinIndication : NSView
{
  NSRect _indeterminateImageRect;
  BOOL _isError;
  NSTimer *_timerSpinImage;
  int _spinImageNum;
}
- (void) startAnimation: (id)sender;
- (void) stopAnimation: (id)sender;
- (int) spinImageNum;
- (BOOL) isAnimating;
@end
