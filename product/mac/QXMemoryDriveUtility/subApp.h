/* The application class: the standard editing shortcuts in every window, menu or not. */
#import <AppKit/AppKit.h>

@interface subApp : NSApplication
@end
