#import "GkPopUpButton.h"
#import "GkControlSupport.h"
#import "GkPopUpButtonCell.h"
#import "GkToolTip.h"

#import <AppKit/AppKit.h>

@implementation GkPopUpButton

+ (Class) cellClass
{
  return [GkPopUpButtonCell class];
}

- (void) dealloc
{
  GkUntrack(self, &_cellTrackingTag);
  [_toolTip release];
  [super dealloc];
}

#define GK_TRACKING_TAG _cellTrackingTag
#define GK_TOOL_TIP _toolTip
#include "GkCellTracking.inc"

- (void) mouseDown: (NSEvent *)event
{
  [GkToolTip hideToolTipInstant];
  GkPostFocusNotifications(GkTextFieldChangeNotification, GkTextViewChangeNotification, nil);
  [super mouseDown: event];
}

@end
