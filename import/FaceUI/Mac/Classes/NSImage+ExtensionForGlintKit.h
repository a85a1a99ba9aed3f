/* NSImage (ExtensionForGlintKit): images by resource name from a bundle; the image refers to
   its file and loads it when first drawn. */
#ifndef NSIMAGE_EXTENSION_FOR_GLINTKIT_H
#define NSIMAGE_EXTENSION_FOR_GLINTKIT_H

#import <AppKit/NSImage.h>

extern NSString *const GkBundleIdentifier;   /* the kit framework's bundle identifier */

@interface NSImage (ExtensionForGlintKit)
+ (NSImage *) imageByResource: (NSString *)name bundle: (NSBundle *)bundle;
+ (NSImage *) imageByResource: (NSString *)name bundleClass: (Class)aClass;
+ (NSImage *) imageInGlintKitBundleForName: (NSString *)name;
@end

#endif
