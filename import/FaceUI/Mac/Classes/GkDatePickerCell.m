#import "GkDatePickerCell.h"

#import <Foundation/NSException.h>

@implementation GkDatePickerCell

/* The platform's editing step, where it has one; an NSException it raises is swallowed, any
   other thrown object passes on. */
- (void) _deleteDigit
{
  if (![NSDatePickerCell instancesRespondToSelector: @selector(_deleteDigit)])
    {
      return;
    }
  @try
    {
      IMP imp = [NSDatePickerCell instanceMethodForSelector: @selector(_deleteDigit)];

      imp(self, @selector(_deleteDigit));
    }
  @catch (NSException *e)
    {
      (void)e;
    }
}

@end
