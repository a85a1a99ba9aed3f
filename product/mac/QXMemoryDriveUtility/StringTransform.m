#import "StringTransform.h"
#import "UtilityText.h"

@implementation StringTransform

+ (Class) transformedValueClass
{
  return [NSString class];
}

+ (BOOL) allowsReverseTransformation
{
  return NO;
}

- (id) transformedValue: (id)value
{
  if (![value isKindOfClass: [NSString class]])
    return nil;
  if ([value isEqualToString: @"removeType"])
    return QX_TEXT(@"removeType");
  return QX_TEXT(@"formatType");
}

@end
