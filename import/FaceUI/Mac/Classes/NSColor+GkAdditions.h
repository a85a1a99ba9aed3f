/* NSColor (GkAdditions): the colours of selected text for the whole application: white on
   (0, 108, 200), 5.3:1. */
#ifndef NSCOLOR_GK_ADDITIONS_H
#define NSCOLOR_GK_ADDITIONS_H

#import <AppKit/NSColor.h>

@interface NSColor (GkAdditions)
+ (NSColor *) selectedTextColor;
+ (NSColor *) selectedTextBackgroundColor;
@end

#endif
