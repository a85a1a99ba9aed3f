/* GkSecureTextFieldCell: GkTextFieldCell's looks for password fields, with its own focused
   field and notification ("NotificationForSecureTextFieldChange"). */
#ifndef GK_SECURE_TEXT_FIELD_CELL_H
#define GK_SECURE_TEXT_FIELD_CELL_H

#import <AppKit/NSSecureTextField.h>
#import "GkTextFieldCell.h"

@interface GkSecureTextFieldCell : NSSecureTextFieldCell
GK_TEXT_FIELD_CELL_INTERFACE
@end

#endif
