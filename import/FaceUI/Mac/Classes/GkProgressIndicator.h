/* GkProgressIndicator: a bar drawn from the theme's progress images (a fill for determinate
   values, a moving highlight band otherwise) or a ten-frame spinner. */
#ifndef GK_PROGRESS_INDICATOR_H
#define GK_PROGRESS_INDICATOR_H

#import <AppKit/NSProgressIndicator.h>

@interface GkProgressIndicator : NSProgressIndicator
{
  NSRect _indeterminateImageRect;
  BOOL _isError;
  NSTimer *_timerSpinImage;
  int _spinImageNum;
  NSRect _fillRect;
}
- (void) changeSpinImageWithTimer: (NSTimer *)timer;
- (void) setError: (BOOL)error;
- (BOOL) isError;
/* The spinner's frame (0 to 9) and whether its timer runs. */
- (int) spinImageNumber;
- (BOOL) isSpinning;
/* Where the bar's fill was last drawn (zero when none). */
- (NSRect) fillRect;
@end

#endif
