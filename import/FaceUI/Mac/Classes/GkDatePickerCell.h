/* GkDatePickerCell: a date picker cell whose digit deletion never lets a platform exception
   escape. */
#ifndef GK_DATE_PICKER_CELL_H
#define GK_DATE_PICKER_CELL_H

#import <AppKit/NSDatePickerCell.h>

@interface GkDatePickerCell : NSDatePickerCell
- (void) _deleteDigit;
@end

#endif
