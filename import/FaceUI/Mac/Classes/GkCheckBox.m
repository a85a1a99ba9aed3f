#import "GkCheckBox.h"
#import "GkButtonCell.h"

@implementation GkCheckBox

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [[self cell] setButtonType: NSSwitchButton];
      [self adjustFrameSize];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [[self cell] setButtonType: NSSwitchButton];
      [self adjustFrameSize];
    }
  return self;
}

@end
