/* GkToolTipFieldCell: a text field cell whose text colour is always the theme's ToolTipText. */
#ifndef GK_TOOL_TIP_FIELD_CELL_H
#define GK_TOOL_TIP_FIELD_CELL_H

#import <AppKit/NSTextFieldCell.h>

@interface GkToolTipFieldCell : NSTextFieldCell
@end

#endif
