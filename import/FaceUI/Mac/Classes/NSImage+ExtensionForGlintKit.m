#import "NSImage+ExtensionForGlintKit.h"

#import <Foundation/NSBundle.h>

NSString *const GkBundleIdentifier = @"com.vonq.GlintKitFramework";

@implementation NSImage (ExtensionForGlintKit)

+ (NSImage *) imageByResource: (NSString *)name bundle: (NSBundle *)bundle
{
  NSString *path = [bundle pathForImageResource: name];

  if (path == nil)
    {
      return nil;
    }
  return [[[NSImage alloc] initByReferencingFile: path] autorelease];
}

+ (NSImage *) imageByResource: (NSString *)name bundleClass: (Class)aClass
{
  return [self imageByResource: name bundle: [NSBundle bundleForClass: aClass]];
}

+ (NSImage *) imageInGlintKitBundleForName: (NSString *)name
{
  return [self imageByResource: name bundle: [NSBundle bundleWithIdentifier: GkBundleIdentifier]];
}

@end
