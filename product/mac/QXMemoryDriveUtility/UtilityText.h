/* A text of the main bundle's string table: the key looked up with an empty default value. */
#import <Foundation/Foundation.h>

#define QX_TEXT(key) [[NSBundle mainBundle] localizedStringForKey: (key) value: @"" table: nil]
