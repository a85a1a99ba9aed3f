/* gkgallery: shows one scene of the control kit, chosen by the default -GkGalleryScene NAME, at
   fixed window places. Reads commands from stdin ("state", "quit" and the scene's actions),
   writes "READY" once the scene is up, then for each command its lines and "OK" (or "ERR ..."). */
#import <AppKit/AppKit.h>
#import "GalleryScene.h"
#import "GlintKit.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

@interface GalleryController : NSObject
{
  id<GalleryScene> scene;
  NSFileHandle *input;
  NSMutableString *pending;
}
@end

static NSString *kSceneNames[] = {@"theme", @"tooltip", @"text", @"buttons", @"range", @"minor",
                                  @"window", @"tabs", @"dock", @"scroll", @"combo"};

void GalleryPrint(NSString *format, ...)
{
  va_list ap;
  NSString *line;

  va_start(ap, format);
  line = [[NSString alloc] initWithFormat: format arguments: ap];
  va_end(ap);
  printf("%s\n", [line UTF8String]);
  fflush(stdout);
  [line release];
}

NSString *GalleryScreenRect(NSView *view, NSRect rect)
{
  NSWindow *window = [view window];
  NSRect base = [view convertRect: rect toView: nil];
  NSRect frame = [window frame];
  CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
  CGFloat x = frame.origin.x + base.origin.x;
  CGFloat y = screenHeight - (frame.origin.y + base.origin.y + base.size.height);

  return [NSString stringWithFormat: @"%ld %ld %ld %ld", lround(x), lround(y), lround(base.size.width),
                   lround(base.size.height)];
}

void GalleryPrintToolTip(void)
{
  GkToolTip *tip = [GkToolTip sharedToolTip];
  NSWindow *w = [tip window];

  if (w == nil)
    {
      GalleryPrint(@"tooltip string=- alpha=0 level=0 frame=0 0 0 0");
      return;
    }
  GalleryPrint(@"tooltip string=%@ alpha=%.3f level=%d frame=%@", [tip string] ? [tip string] : @"-",
               (double)[w alphaValue], (int)[w level], GalleryScreenRect([w contentView], [[w contentView] bounds]));
}

NSWindow *GalleryWindow(NSString *title, CGFloat x, CGFloat y, CGFloat w, CGFloat h)
{
  CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
  NSRect content = NSMakeRect(x, screenHeight - y - h, w, h);
  NSWindow *window = [[NSWindow alloc] initWithContentRect: content
                                                 styleMask: NSTitledWindowMask
                                                   backing: NSBackingStoreBuffered
                                                     defer: NO];
  [window setTitle: title];
  [window setReleasedWhenClosed: NO];
  [window setAcceptsMouseMovedEvents: YES];
  [window setBackgroundColor: [NSColor colorWithDeviceRed: 0.1 green: 0.1 blue: 0.1 alpha: 1.0]];
  [window setFrame: [window frameRectForContentRect: content] display: NO];
  return window;
}

@implementation GalleryController

- (void) applicationDidFinishLaunching: (NSNotification *)notification
{
  NSString *name = [[NSUserDefaults standardUserDefaults] stringForKey: @"GkGalleryScene"];
  NSString *className = [NSString stringWithFormat: @"%@%@Scene",
    [[name substringToIndex: 1] uppercaseString], [name substringFromIndex: 1]];

  (void)notification;
  scene = [[NSClassFromString(className) alloc] init];
  [scene setUp];
  pending = [[NSMutableString alloc] init];
  input = [[NSFileHandle fileHandleWithStandardInput] retain];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(readInput:)
                                               name: NSFileHandleReadCompletionNotification
                                             object: input];
  [input readInBackgroundAndNotify];
  [self performSelector: @selector(ready) withObject: nil afterDelay: 0.3];
}

- (void) ready
{
  GalleryPrint(@"READY");
}

- (void) run: (NSString *)line
{
  NSArray *words = [[line stringByTrimmingCharactersInSet: [NSCharacterSet whitespaceCharacterSet]]
    componentsSeparatedByString: @" "];
  NSString *command = [words objectAtIndex: 0];

  if ([command length] == 0)
    {
      return;
    }
  if ([command isEqualToString: @"quit"])
    {
      GalleryPrint(@"OK");
      exit(0);
    }
  if ([command isEqualToString: @"state"])
    {
      [scene printState];
      GalleryPrint(@"OK");
    }
  else if ([scene perform: words])
    {
      GalleryPrint(@"OK");
    }
  else
    {
      GalleryPrint(@"ERR unknown command %@", command);
    }
}

- (void) readInput: (NSNotification *)notification
{
  NSData *data = [[notification userInfo] objectForKey: NSFileHandleNotificationDataItem];
  NSRange nl;

  if ([data length] == 0)
    {
      exit(0);   /* stdin closed: the driver is gone */
    }
  [pending appendString: [[[NSString alloc] initWithData: data encoding: NSUTF8StringEncoding] autorelease]];
  while ((nl = [pending rangeOfString: @"\n"]).location != NSNotFound)
    {
      NSString *line = [pending substringToIndex: nl.location];

      [pending deleteCharactersInRange: NSMakeRange(0, nl.location + 1)];
      [self run: line];
    }
  [input readInBackgroundAndNotify];
}

@end

int main(int argc, const char **argv)
{
  NSAutoreleasePool *pool;
  NSString *name;
  BOOL known = NO;
  int i;

  for (i = 1; i < argc; i++)
    {
      if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
          printf("usage: gkgallery -GkGalleryScene NAME\n"
                 "Shows one scene of the control kit at fixed window places. Scenes: theme, tooltip, text, buttons, range, minor,\n"
                 "window, tabs, dock, scroll, combo.\n"
                 "stdin: \"state\", \"quit\" and the scene's actions; stdout: READY, state lines, OK.\n");
          return 0;
        }
    }
  pool = [NSAutoreleasePool new];
  [[NSUserDefaults standardUserDefaults] registerDefaults:
    [NSDictionary dictionaryWithObjectsAndKeys: @"YES", @"GSSuppressAppIcon", @"theme", @"GkGalleryScene", nil]];
  name = [[NSUserDefaults standardUserDefaults] stringForKey: @"GkGalleryScene"];
  for (i = 0; i < (int)(sizeof kSceneNames / sizeof kSceneNames[0]); i++)
    {
      known = known || [name isEqualToString: kSceneNames[i]];
    }
  if (!known)
    {
      fprintf(stderr, "gkgallery: unknown scene %s (try --help)\n", [name UTF8String]);
      return 2;
    }
  [NSApplication sharedApplication];
  GkInstallEventWake();
  [NSApp setDelegate: [[GalleryController alloc] init]];
  [NSApp run];
  [pool release];
  return 0;
}
