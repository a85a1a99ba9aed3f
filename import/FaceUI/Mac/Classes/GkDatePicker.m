#import "GkDatePicker.h"
#import "GkControlSupport.h"
#import "GkDatePickerCell.h"

@implementation GkDatePicker

+ (Class) cellClass
{
  return [GkDatePickerCell class];
}

- (BOOL) becomeFirstResponder
{
  GkPostFocusNotifications(GkTextFieldChangeNotification, nil, nil);
  return [super becomeFirstResponder];
}

@end
