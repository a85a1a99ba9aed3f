/* GkSecureTextField: GkTextField's behaviour for password fields. */
#ifndef GK_SECURE_TEXT_FIELD_H
#define GK_SECURE_TEXT_FIELD_H

#import <AppKit/NSSecureTextField.h>
#import "GkTextField.h"

@interface GkSecureTextField : NSSecureTextField
GK_TEXT_FIELD_INTERFACE
@end

#endif
