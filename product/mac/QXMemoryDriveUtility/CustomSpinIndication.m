#import "CustomSpinIndication.h"

@implementation CustomSpinIndication

- (id) init
{
  return [self initWithFrame: NSMakeRect(0, 0, 17, 17)];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]))
    {
      _spinImageNum = 0;
      _isError = NO;
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]))
    {
      _spinImageNum = 0;
      _isError = NO;
    }
  return self;
}

- (void) dealloc
{
  [_timerSpinImage invalidate];
  [_timerSpinImage release];
  [super dealloc];
}

- (int) spinImageNum
{
  return _spinImageNum;
}

- (BOOL) isAnimating
{
  return _timerSpinImage != nil;
}

- (void) nextFrame: (NSTimer *)timer
{
  (void)timer;
  _spinImageNum = (_spinImageNum + 1) % 8;
  [self setNeedsDisplay: YES];
}

- (void) startAnimation: (id)sender
{
  (void)sender;
  if (_timerSpinImage)
    return;
  _timerSpinImage = [[NSTimer scheduledTimerWithTimeInterval: 0.1 target: self selector: @selector(nextFrame:)
                                                    userInfo: nil repeats: YES] retain];
  /* Also while a modal window runs. */
  [[NSRunLoop currentRunLoop] addTimer: _timerSpinImage forMode: NSModalPanelRunLoopMode];
  [self setNeedsDisplay: YES];
}

- (void) stopAnimation: (id)sender
{
  (void)sender;
  [_timerSpinImage invalidate];
  [_timerSpinImage release];
  _timerSpinImage = nil;
  _spinImageNum = 0;
  [self setNeedsDisplay: YES];
}

- (void) drawRect: (NSRect)rect
{
  if (!_timerSpinImage)
    return;
  NSImage *image = [NSImage imageNamed: [NSString stringWithFormat: @"spin_%d.png", _spinImageNum + 1]];
  [image drawInRect: rect fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
}

@end
