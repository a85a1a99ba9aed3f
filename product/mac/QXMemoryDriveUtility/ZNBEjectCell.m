#import "UtilityLook.h"
#import "ZNBEjectCell.h"

@implementation ZNBEjectCell

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  (void)view;
  if ([self integerValue] != 1)
    return;
  CGFloat x = NSMinX(frame), y = NSMinY(frame), w = NSWidth(frame), h = NSHeight(frame);
  [QXTextColor() set];
  NSBezierPath *triangle = [NSBezierPath bezierPath];
  [triangle moveToPoint: NSMakePoint(x + w / 2, y + h / 6)];
  [triangle lineToPoint: NSMakePoint(x + w - 2, y + h / 2)];
  [triangle lineToPoint: NSMakePoint(x + 2, y + h / 2)];
  [triangle closePath];
  [triangle fill];
  NSRectFill(NSMakeRect(x + 2, y + 4 * h / 6, w - 4, h / 6));
}

@end
