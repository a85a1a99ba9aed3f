#import "GkColorLib.h"

static NSColor *GkDeviceColor(int r, int g, int b)
{
  return [NSColor colorWithDeviceRed: r / 255.0 green: g / 255.0 blue: b / 255.0 alpha: 1.0];
}

@implementation GkColorLib
#define GK_COLOR(name, r, g, b) - (NSColor *) name { return GkDeviceColor(r, g, b); }
#define GK_NO_COLOR(name) - (NSColor *) name { return nil; }
#include "GkColorTable.h"
#undef GK_COLOR
#undef GK_NO_COLOR
@end
