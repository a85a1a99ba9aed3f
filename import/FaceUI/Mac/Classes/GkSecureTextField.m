#import "GkSecureTextField.h"
#import "GkControlSupport.h"
#import "GkEventWake.h"
#import "GkSecureTextFieldCell.h"

#import <AppKit/AppKit.h>

@implementation GkSecureTextField
#define GK_CELL_CLASS GkSecureTextFieldCell
#define GK_FOCUS_POSTS GkPostFocusNotifications(GkTextFieldChangeNotification, GkTextViewChangeNotification, nil)
#define GK_CLICK_POSTS GkPostFocusNotifications(GkTextViewChangeNotification, GkTextFieldChangeNotification, self)
#include "GkTextFieldBody.inc"
@end
