#import "ZNBTableCell.h"

@implementation ZNBTableCell

/* A row title too long for the list ends in an ellipsis. */
- (id) initTextCell: (NSString *)text
{
  if ((self = [super initTextCell: text]) != nil)
    [self setLineBreakMode: NSLineBreakByTruncatingTail];
  return self;
}

- (void) drawWithFrame: (NSRect)frame inView: (NSView *)view
{
  frame.origin.x += 3;
  [super drawWithFrame: frame inView: view];
}

@end
