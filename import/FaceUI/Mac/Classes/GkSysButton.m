#import "GkSysButton.h"
#import "GkEventWake.h"

#import <AppKit/AppKit.h>

@implementation GkSysButton

- (BOOL) acceptsFirstResponder
{
  return NO;
}

- (BOOL) canBecomeKeyView
{
  return NO;
}

- (void) drawRect: (NSRect)rect
{
  if ([[self cell] isHighlighted])
    {
      [[self alternateImage] drawInRect: rect fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
      return;
    }
  [super drawRect: rect];
}

/* GNUstep tracks the click until its mouse-up with no time-out: see that a quick click's
   release is there. */
- (void) mouseDown: (NSEvent *)event
{
  GkEnsureMouseUp(event);
  [super mouseDown: event];
}

@end
