#import "GkSysButton.h"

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

@end
