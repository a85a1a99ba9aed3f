#import "GkSplitView.h"
#import "GkControlSupport.h"
#import "GkEventWake.h"
#import "GkImageLib.h"

#import <AppKit/AppKit.h>

@implementation GkSplitView

- (void) drawDividerInRect: (NSRect)r
{
  NSImage *image = [GkImages() splitViewImageWithParts: [self isVertical] ? 0 : 1];
  NSSize s = [image size];
  NSPoint at;

  if ([self isVertical])
    at = NSMakePoint(r.origin.x + s.width / 4, (r.size.height - s.height) / 2);
  else
    at = NSMakePoint((r.size.width - s.width) / 2, r.origin.y + s.height / 4);
  [image drawInRect: NSMakeRect(at.x, at.y, s.width, s.height) fromRect: NSZeroRect
          operation: NSCompositeCopy fraction: 1.0];
}

/* GNUstep tracks a divider until its mouse-up with no time-out: see that a quick click's release
   is there. */
- (void) mouseDown: (NSEvent *)event
{
  GkEnsureMouseUp(event);
  [super mouseDown: event];
}

@end
