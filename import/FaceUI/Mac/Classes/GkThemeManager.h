/* GkThemeManager: the one process-wide holder of the kit's style libraries, under the keys
   "image", "color" and "font". */
#ifndef GK_THEME_MANAGER_H
#define GK_THEME_MANAGER_H

#import <Foundation/Foundation.h>

@interface GkThemeManager : NSObject
{
  NSMutableDictionary *themeLib;
}
+ (GkThemeManager *) themeManager;
/* "smart" or any other key: rebuilds the three libraries; answers the manager. */
+ (GkThemeManager *) setThemeKey: (NSString *)key;
- (id) libForKey: (NSString *)key;
@end

#endif
