/* The title of a device-list row: a card's volume name, a drive's "model : serial". */
#import <Foundation/Foundation.h>

@interface DeviceListValueTransformer : NSValueTransformer
@end
