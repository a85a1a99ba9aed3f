#import "GkStepperCell.h"
#import "GkStepper.h"
#import "GkEventWake.h"

#import <AppKit/AppKit.h>

@implementation GkStepperCell

- (BOOL) gkVertical
{
  NSView *view = [self controlView];

  return ![view isKindOfClass: [GkStepper class]] || [(GkStepper *)view isVertical];
}

- (NSRect) _upArrowFrameForFrame: (NSRect)f
{
  BOOL flipped = [[self controlView] isFlipped];

  if ([self gkVertical])
    {
      CGFloat half = floor(NSHeight(f) / 2);

      return NSMakeRect(NSMinX(f), flipped ? NSMinY(f) : NSMinY(f) + half, NSWidth(f), half);
    }
  else
    {
      CGFloat half = floor(NSWidth(f) / 2);

      return NSMakeRect(flipped ? NSMinX(f) : NSMinX(f) + half, NSMinY(f), half, NSHeight(f));
    }
}

- (NSRect) _downArrowFrameForFrame: (NSRect)f
{
  BOOL flipped = [[self controlView] isFlipped];

  if ([self gkVertical])
    {
      CGFloat half = floor(NSHeight(f) / 2);

      return NSMakeRect(NSMinX(f), flipped ? NSMinY(f) + half : NSMinY(f), NSWidth(f), half);
    }
  else
    {
      CGFloat half = floor(NSWidth(f) / 2);

      return NSMakeRect(flipped ? NSMinX(f) + half : NSMinX(f), NSMinY(f), half, NSHeight(f));
    }
}

- (void) _incrementAndConstrainBy: (double)delta
{
  double v = [self doubleValue] + delta;

  if (v < [self minValue])
    {
      v = [self valueWraps] ? [self maxValue] : [self minValue];
    }
  else if (v > [self maxValue])
    {
      v = [self valueWraps] ? [self minValue] : [self maxValue];
    }
  [self setDoubleValue: v];
}

/* The press changes the value once, then (autorepeat) periodic events every 0.1 s after 0.5 s
   while the button is held; dragging and releasing change nothing. */
- (BOOL) trackMouse: (NSEvent *)event inRect: (NSRect)frame ofView: (NSView *)view untilMouseUp: (BOOL)untilUp
{
  BOOL result = NO;
  BOOL repeat = [self autorepeat] && untilUp;
  NSPoint p = NSZeroPoint;
  NSWindow *window = [view window];

  [self setControlView: view];
  /* The loop below waits for the mouse-up with no time-out: a quick click whose release was read
     ahead would leave it waiting until the next click. */
  if (untilUp)
    {
      GkEnsureMouseUp(event);
    }
  if (repeat)
    {
      [NSEvent startPeriodicEventsAfterDelay: 0.5 withPeriod: 0.1];
    }
  for (;;)
    {
      NSEventType type = [event type];

      if (type != NSPeriodic)
        {
          p = [view convertPoint: [event locationInWindow] fromView: nil];
        }
      if (type == NSLeftMouseDown || type == NSPeriodic)
        {
          BOOL changed = YES;

          if (NSMouseInRect(p, [self _upArrowFrameForFrame: frame], [view isFlipped]))
            {
              [self _incrementAndConstrainBy: [self increment]];
            }
          else if (NSMouseInRect(p, [self _downArrowFrameForFrame: frame], [view isFlipped]))
            {
              [self _incrementAndConstrainBy: -[self increment]];
            }
          else
            {
              changed = NO;
            }
          result = changed;
          if (changed && [view isKindOfClass: [NSControl class]])
            {
              [(NSControl *)view sendAction: [self action] to: [self target]];
              [view setNeedsDisplay: YES];
            }
        }
      if (type == NSLeftMouseUp || !untilUp)
        {
          break;
        }
      event = [window nextEventMatchingMask: NSLeftMouseUpMask | NSLeftMouseDraggedMask | NSPeriodicMask
                                  untilDate: [NSDate distantFuture]
                                     inMode: NSEventTrackingRunLoopMode
                                    dequeue: YES];
    }
  if (repeat)
    {
      [NSEvent stopPeriodicEvents];
    }
  return result;
}

@end
