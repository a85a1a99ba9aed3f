/* NSString (wstring_additions): conversions to and from wide strings of 32-bit characters
   (UTF-32 little-endian). Objective-C++ only. */
#ifndef NSSTRING_WSTRING_ADDITIONS_H
#define NSSTRING_WSTRING_ADDITIONS_H

#import <Foundation/NSString.h>

#ifdef __cplusplus
#include <string>

extern const NSStringEncoding kEncoding_wchar_t;
extern const std::wstring EMPTY_WSTRING;

@interface NSString (wstring_additions)
+ (NSString *) stringWithwstring: (const std::wstring &)ws;
/* Every character, embedded zero characters included. */
- (std::wstring) getwstring;
/* The characters up to the first zero character. */
- (void) getwstring: (std::wstring &)ws;
@end
#endif

#endif
