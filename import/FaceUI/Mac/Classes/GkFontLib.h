/* GkFontLib: text attributes (foreground colour, font, sometimes a paragraph style) per control
   kind and text status; unregistered pairs answer the default (white, DEFAULT_FONT). */
#ifndef GK_FONT_LIB_H
#define GK_FONT_LIB_H

#import <Foundation/Foundation.h>
#import <AppKit/NSFont.h>

extern NSFont *DEFAULT_FONT;   /* label font of GkFontSize */
extern NSFont *MENU_FONT;      /* label font of MenuFontSize */

@interface GkFontLib : NSObject
{
  NSMutableDictionary *_fontDict;
  NSMutableDictionary *_defaultFontDict;
}
- (NSDictionary *) fontAttrWithType: (unsigned)kind andTextStatus: (unsigned)status;
- (NSDictionary *) defaultFontAttr;
- (NSMutableDictionary *) addFontByType: (unsigned)kind andStatus: (unsigned)status;
@end

#endif
