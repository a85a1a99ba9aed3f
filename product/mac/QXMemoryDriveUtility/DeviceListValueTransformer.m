#import "DeviceListValueTransformer.h"
#import "Node.h"

@implementation DeviceListValueTransformer

+ (BOOL) allowsReverseTransformation
{
  return NO;
}

+ (Class) transformedValueClass
{
  return [NSString class];
}

- (id) transformedValue: (id)value
{
  @try
    {
      if (![value isKindOfClass: [Node class]])
        return nil;
      if ([value isMedia])
        return [value volumeName];
      return [NSString stringWithFormat: @"%@ : %@", [value modelName], [value driverSerialNumber]];
    }
  @catch (NSException *e)
    {
      return nil;
    }
}

@end
