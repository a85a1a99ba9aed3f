#import "GkTextField.h"
#import "GkControlSupport.h"
#import "GkEventWake.h"
#import "GkTextFieldCell.h"

#import <AppKit/AppKit.h>

@implementation GkTextField
#define GK_CELL_CLASS GkTextFieldCell
#define GK_FOCUS_POSTS GkPostFocusNotifications(GkSecureTextFieldChangeNotification, GkTextViewChangeNotification, nil)
#define GK_CLICK_POSTS GkPostFocusNotifications(GkTextViewChangeNotification, GkSecureTextFieldChangeNotification, self)
#include "GkTextFieldBody.inc"
@end
