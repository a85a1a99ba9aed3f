/* GkTextField: a text field drawn by a GkTextFieldCell, with the kit's tool tip; it tells the
   other kit text controls when it takes the focus. */
#ifndef GK_TEXT_FIELD_H
#define GK_TEXT_FIELD_H

#import <AppKit/NSTextField.h>

#define GK_TEXT_FIELD_INTERFACE \
{ \
  NSTrackingRectTag m_TrackingArea; \
  NSString *_toolTip; \
} \
- (void) updateTrackingAreas;

@interface GkTextField : NSTextField
GK_TEXT_FIELD_INTERFACE
@end

#endif
