#import "NSColor+GkAdditions.h"

@implementation NSColor (GkAdditions)

+ (NSColor *) selectedTextColor
{
  return [NSColor colorWithDeviceRed: 1.0 green: 1.0 blue: 1.0 alpha: 1.0];
}

+ (NSColor *) selectedTextBackgroundColor
{
  return [NSColor colorWithDeviceRed: 0.0 green: 108 / 255.0 blue: 200 / 255.0 alpha: 1.0];
}

@end
