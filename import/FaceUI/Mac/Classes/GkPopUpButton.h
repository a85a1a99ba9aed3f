/* GkPopUpButton: a pop-up button drawn by a GkPopUpButtonCell from the combo-box artwork, with
   the kit's tool tip. */
#ifndef GK_POP_UP_BUTTON_H
#define GK_POP_UP_BUTTON_H

#import <AppKit/NSPopUpButton.h>

@interface GkPopUpButton : NSPopUpButton
{
  NSString *_toolTip;
  NSTrackingRectTag _cellTrackingTag;
}
@end

#endif
