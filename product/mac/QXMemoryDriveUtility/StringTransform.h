/* Shows an operation type key as its localized text: "removeType" as itself, any other string
   as "formatType"; anything but a string as nil. One way only. */
#import <Foundation/Foundation.h>

@interface StringTransform : NSValueTransformer
@end
