/* The maintenance serial field's formatter: at most six digits. */
#import <Foundation/Foundation.h>

@interface NumberFormatter : NSNumberFormatter
/* Whether `text` may stand in the field: digits only, six at most. */
+ (BOOL) isAcceptableSerial: (NSString *)text;
@end

/* The serial field itself: GNUstep asks the formatter's partial check but ignores its NO, so the
   field refuses such an edit where its field editor asks it, with the beep. */
#import <AppKit/AppKit.h>

@interface SerialTextField : NSTextField
@end
