#import "GkSecureTextFieldCell.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkTextFieldDrawing.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

static NSView *focusedSecureField = nil;   /* not owned */

@implementation GkSecureTextFieldCell
#define GK_FOCUSED focusedSecureField
#define GK_FOCUS_NOTIFICATION GkSecureTextFieldChangeNotification
#include "GkTextFieldCellBody.inc"
#undef GK_FOCUSED
#undef GK_FOCUS_NOTIFICATION
@end
