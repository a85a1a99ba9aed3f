/* A list text cell whose text sits 3 points further right. */
#import <AppKit/AppKit.h>

@interface ZNBTableCell : NSTextFieldCell
@end
