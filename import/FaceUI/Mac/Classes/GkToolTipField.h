/* GkToolTipField: the tool tip's text field, drawn by a GkToolTipFieldCell. */
#ifndef GK_TOOL_TIP_FIELD_H
#define GK_TOOL_TIP_FIELD_H

#import <AppKit/NSTextField.h>

@interface GkToolTipField : NSTextField
@end

#endif
