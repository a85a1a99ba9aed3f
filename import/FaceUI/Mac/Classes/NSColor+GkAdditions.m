#import "NSColor+GkAdditions.h"

@implementation NSColor (GkAdditions)

+ (NSColor *) selectedTextColor
{
  return [NSColor colorWithDeviceRed: 1.0 green: 1.0 blue: 1.0 alpha: 1.0];
}

+ (NSColor *) selectedTextBackgroundColor
{
  return [NSColor colorWithDeviceRed: 0.0 green: 120 / 255.0 blue: 216 / 255.0 alpha: 1.0];
}

@end
