#import "GkProgressIndicator.h"
#import "GkControlSupport.h"
#import "GkImageLib.h"

#import <AppKit/AppKit.h>

@implementation GkProgressIndicator

- (void) gkSetUp
{
  _indeterminateImageRect = NSMakeRect(0, 0, 30, 0);
  _isError = NO;
  _spinImageNum = 0;
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self gkSetUp];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [self gkSetUp];
    }
  return self;
}

- (void) stopSpinning
{
  [_timerSpinImage invalidate];
  [_timerSpinImage release];
  _timerSpinImage = nil;
  _spinImageNum = 0;
}

- (void) dealloc
{
  [self stopSpinning];
  [super dealloc];
}

- (int) spinImageNumber
{
  return _spinImageNum;
}

- (BOOL) isSpinning
{
  return _timerSpinImage != nil;
}

- (NSRect) fillRect
{
  return _fillRect;
}

- (void) startAnimation: (id)sender
{
  if ([self style] != NSProgressIndicatorSpinningStyle)
    {
      [super startAnimation: sender];
      return;
    }
  /* GNUstep hides a spinner it does not run itself; this one draws nothing when stopped instead. */
  [self setDisplayedWhenStopped: YES];
  [self setHidden: NO];
  if (_timerSpinImage == nil && [self window] != nil)
    {
      _timerSpinImage = [[NSTimer scheduledTimerWithTimeInterval: 0.1 target: self
                                                        selector: @selector(changeSpinImageWithTimer:)
                                                        userInfo: nil repeats: YES] retain];
    }
}

- (void) stopAnimation: (id)sender
{
  if ([self style] != NSProgressIndicatorSpinningStyle)
    {
      [super stopAnimation: sender];
      return;
    }
  [self stopSpinning];
}

/* A spinner that leaves its window stops: its repeating timer would keep it alive and drawing. */
- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  if ([self window] == nil)
    {
      [self stopSpinning];
    }
}

- (void) changeSpinImageWithTimer: (NSTimer *)timer
{
  (void)timer;
  _spinImageNum = _spinImageNum >= 9 ? 0 : _spinImageNum + 1;
  [self setNeedsDisplay: YES];
}

- (void) setError: (BOOL)error
{
  if (error != _isError)
    {
      _isError = error;
      if (error)
        {
          [self setIndeterminate: NO];
        }
      [self setNeedsDisplay: YES];
    }
}

- (BOOL) isError
{
  return _isError;
}

- (NSRect) barRect
{
  NSRect r = [self bounds];

  r.origin.y += 0.5;
  r.size.height -= [self controlSize] == NSSmallControlSize ? 3 : 5;
  return r;
}

/* The highlight band moves 2 points on every animation step, wrapping at the bounds' width. */
- (void) animate: (id)sender
{
  (void)sender;
  _indeterminateImageRect.origin.x += 2;
  if (_indeterminateImageRect.origin.x >= NSWidth([self bounds]))
    {
      _indeterminateImageRect.origin.x -= NSWidth([self bounds]);
    }
  [self setNeedsDisplay: YES];
}

- (void) drawBarBackground: (NSRect)r
{
  GkImageLib *lib = GkImages();

  [[lib progressImage: 0] drawInRect: r fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
  [[lib progressImage: 2] drawInRect: NSMakeRect(NSMinX(r), NSMinY(r), 4, NSHeight(r))
                            fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
  [[lib progressImage: 3] drawInRect: NSMakeRect(NSMaxX(r) - 4, NSMinY(r), 4, NSHeight(r))
                            fromRect: NSZeroRect operation: NSCompositeCopy fraction: 1.0];
}

- (void) drawBand: (NSRect)r
{
  NSGradient *gradient = [[[NSGradient alloc] initWithColorsAndLocations:
    [NSColor colorWithDeviceWhite: 1.0 alpha: 0.0], (CGFloat)0.0,
    [NSColor colorWithDeviceWhite: 1.0 alpha: 0.2], (CGFloat)0.5,
    [NSColor colorWithDeviceWhite: 1.0 alpha: 0.0], (CGFloat)1.0, nil] autorelease];
  NSRect band = _indeterminateImageRect;

  band.origin.y = NSMinY(r);
  band.size = NSMakeSize(30, NSHeight(r));
  [NSGraphicsContext saveGraphicsState];
  NSRectClip(NSInsetRect(r, 1, 1));
  [gradient drawInRect: band angle: 0];
  [gradient drawInRect: NSOffsetRect(band, -NSWidth(r), 0) angle: 0];
  [NSGraphicsContext restoreGraphicsState];
}

- (void) drawRect: (NSRect)dirty
{
  (void)dirty;
  NSRect r;
  double span, fraction;

  _fillRect = NSZeroRect;
  if ([self style] == NSProgressIndicatorSpinningStyle)
    {
      if (_timerSpinImage != nil)
        {
          [[GkImages() progressSpinImage: _spinImageNum] drawInRect: [self bounds] fromRect: NSZeroRect
                                                          operation: NSCompositeSourceOver fraction: 1.0];
        }
      return;
    }
  r = [self barRect];
  [self drawBarBackground: r];
  if ([self isIndeterminate])
    {
      [self drawBand: r];
      return;
    }
  /* No fill for an empty range; the fill never passes the bar. */
  span = [self maxValue] - [self minValue];
  if (span <= 0)
    {
      return;
    }
  fraction = ([self doubleValue] - [self minValue]) / span;
  fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
  _fillRect = NSMakeRect(NSMinX(r) + 2, NSMinY(r) + 2, (NSWidth(r) - 4) * fraction, NSHeight(r) - 4);
  if (NSWidth(_fillRect) > 0)
    {
      [[GkImages() progressImage: 1] drawInRect: _fillRect fromRect: NSZeroRect operation: NSCompositeCopy
                                       fraction: 1.0];
    }
}

@end
