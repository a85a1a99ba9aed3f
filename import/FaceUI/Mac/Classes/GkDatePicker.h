/* GkDatePicker: a date picker with the kit's cell; taking the focus clears the focus look of
   the kit's text fields. */
#ifndef GK_DATE_PICKER_H
#define GK_DATE_PICKER_H

#import <AppKit/NSDatePicker.h>

@interface GkDatePicker : NSDatePicker
@end

#endif
