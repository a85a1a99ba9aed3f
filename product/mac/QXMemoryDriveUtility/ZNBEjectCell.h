/* The eject glyph of a card row: drawn when the cell's integer value is 1. */
#import <AppKit/AppKit.h>

@interface ZNBEjectCell : NSTextFieldCell
@end
