#import "GkToolTipField.h"
#import "GkToolTipFieldCell.h"

@implementation GkToolTipField

+ (Class) cellClass
{
  return [GkToolTipFieldCell class];
}

@end
