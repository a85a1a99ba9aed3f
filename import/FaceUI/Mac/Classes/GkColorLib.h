/* GkColorLib: the kit's fixed colours, one method per name; each call answers a new autoreleased
   device-RGB colour with alpha 1, or nil for the four names without a colour. */
#ifndef GK_COLOR_LIB_H
#define GK_COLOR_LIB_H

#import <Foundation/Foundation.h>
#import <AppKit/NSColor.h>

@interface GkColorLib : NSObject
#define GK_COLOR(name, r, g, b) - (NSColor *) name;
#define GK_NO_COLOR(name) - (NSColor *) name;
#include "GkColorTable.h"
#undef GK_COLOR
#undef GK_NO_COLOR
@end

#endif
