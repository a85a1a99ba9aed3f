#import "GkTextFieldCell.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkTextFieldDrawing.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

static NSView *focusedTextField = nil;   /* not owned */

@implementation GkTextFieldCell
#define GK_FOCUSED focusedTextField
#define GK_FOCUS_NOTIFICATION GkTextFieldChangeNotification
#include "GkTextFieldCellBody.inc"
#undef GK_FOCUSED
#undef GK_FOCUS_NOTIFICATION
@end
