#import "GkRadioButton.h"

@implementation GkRadioButton

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [[self cell] setButtonType: NSRadioButton];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  if ((self = [super initWithCoder: coder]) != nil)
    {
      [[self cell] setButtonType: NSRadioButton];
    }
  return self;
}

@end
