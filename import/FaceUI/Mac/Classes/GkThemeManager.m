#import "GkThemeManager.h"
#import "GkColorLib.h"
#import "GkFontLib.h"
#import "GkImageLib.h"

#include <limits.h>

static GkThemeManager *themeManager = nil;

@interface GkThemeManager (Private)
- (id) initDefaultTheme;
- (id) initSmartTheme;
- (void) rebuildLibraries;
@end

@implementation GkThemeManager

+ (GkThemeManager *) themeManager
{
  @synchronized (self)
    {
      if (themeManager == nil)
        {
          [[self allocWithZone: NULL] initDefaultTheme];
        }
    }
  return themeManager;
}

+ (GkThemeManager *) setThemeKey: (NSString *)key
{
  @synchronized (self)
    {
      if (themeManager == nil)
        {
          [self allocWithZone: NULL];
        }
      if ([key isEqualToString: @"smart"])
        {
          [themeManager initSmartTheme];
        }
      else
        {
          [themeManager initDefaultTheme];
        }
    }
  return themeManager;
}

+ (id) allocWithZone: (NSZone *)zone
{
  @synchronized (self)
    {
      if (themeManager == nil)
        {
          themeManager = [super allocWithZone: zone];
          return themeManager;
        }
    }
  return nil;
}

- (id) copyWithZone: (NSZone *)zone
{
  (void)zone;
  return self;
}

- (id) retain
{
  return self;
}

- (oneway void) release
{
}

- (id) autorelease
{
  return self;
}

- (NSUInteger) retainCount
{
  return UINT_MAX;
}

- (id) libForKey: (NSString *)key
{
  if ([key isEqualToString: @"image"] || [key isEqualToString: @"color"] || [key isEqualToString: @"font"])
    {
      return [themeLib objectForKey: key];
    }
  return nil;
}

@end

@implementation GkThemeManager (Private)

- (id) initDefaultTheme
{
  [self rebuildLibraries];
  return self;
}

/* The smart theme has the same three libraries as the default one. */
- (id) initSmartTheme
{
  [self rebuildLibraries];
  return self;
}

- (void) rebuildLibraries
{
  id lib;

  if (themeLib == nil)
    {
      themeLib = [[NSMutableDictionary alloc] initWithCapacity: 3];
    }
  else
    {
      [themeLib removeAllObjects];
    }
  lib = [[GkImageLib alloc] init];
  [themeLib setObject: lib forKey: @"image"];
  [lib release];
  lib = [[GkColorLib alloc] init];
  [themeLib setObject: lib forKey: @"color"];
  [lib release];
  lib = [[GkFontLib alloc] init];
  [themeLib setObject: lib forKey: @"font"];
  [lib release];
}

@end
