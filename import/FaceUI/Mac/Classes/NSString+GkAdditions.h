/* NSString (GkAdditions): shortening with an ellipsis. */
#ifndef NSSTRING_GK_ADDITIONS_H
#define NSSTRING_GK_ADDITIONS_H

#import <Foundation/NSString.h>

extern NSString *const ELLIPSIS_STRING;   /* "..." */

@interface NSString (GkAdditions)
/* The first index characters followed by "..."; an index past the end answers the string. */
- (NSString *) substringOmmitToIndex: (NSUInteger)index;
@end

#endif
