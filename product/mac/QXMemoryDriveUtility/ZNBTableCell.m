#import "ZNBTableCell.h"

@implementation ZNBTableCell

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  frame.origin.x += 3;
  [super drawWithFrame: frame inView: view];
}

@end
