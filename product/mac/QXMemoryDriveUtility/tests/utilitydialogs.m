/* utilitydialogs: shows one of the utility's alerts or dialogs over a main window, for the gui
   tests. Defaults (GNUstep opens a bare argument as a document):
     -Show alert|dialog   -Type N (window or dialog type)   -Buttons 1|2|3
     -MainFrame "x y w h" (the main window's frame, screen coordinates, origin bottom left)
   Prints "SHOWN main=X Y W H window=X Y W H b1=X Y W H ..." (X11 screen coordinates) once the window runs,
   b1 the default button, b2 the alternate, b3 the other; then "RESULT n" with the modal answer, and exits. */
#import <AppKit/AppKit.h>

#import "CustomWindowManage.h"
#import "ZNBDialog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

@interface DialogsDelegate : NSObject
{
  NSWindow *window;
}
- (NSWindow *) window;
@end

static NSString *X11Rect(NSRect r)
{
  CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);
  return [NSString stringWithFormat: @"%d %d %d %d", (int)NSMinX(r), (int)(screenHeight - NSMaxY(r)),
                                     (int)NSWidth(r), (int)NSHeight(r)];
}

static void CollectButtons(NSView *view, NSMutableArray *buttons)
{
  for (NSView *sub in [view subviews])
    {
      if ([sub isKindOfClass: [NSButton class]] && [[(NSButton *)sub title] length] > 0)
        [buttons addObject: sub];
      CollectButtons(sub, buttons);
    }
}

@implementation DialogsDelegate

- (NSWindow *) window
{
  return window;
}

- (void) applicationDidFinishLaunching: (NSNotification *)notification
{
  (void)notification;
  NSUserDefaults *defaults = [NSUserDefaults standardUserDefaults];
  NSArray *f = [[defaults stringForKey: @"MainFrame"] componentsSeparatedByString: @" "];
  NSRect frame = [f count] == 4 ? NSMakeRect([[f objectAtIndex: 0] doubleValue], [[f objectAtIndex: 1] doubleValue],
                                             [[f objectAtIndex: 2] doubleValue], [[f objectAtIndex: 3] doubleValue])
                                : NSMakeRect(200, 200, 600, 400);
  window = [[NSWindow alloc] initWithContentRect: frame styleMask: NSBorderlessWindowMask
                                         backing: NSBackingStoreBuffered defer: NO];
  [window setTitle: @"Main Window"];
  [window setBackgroundColor: [NSColor colorWithDeviceRed: 0.2 green: 0.3 blue: 0.5 alpha: 1]];
  [window setFrame: frame display: YES];
  [window orderFront: nil];
  [self performSelector: @selector(show) withObject: nil afterDelay: 0.2];
}

- (void) report: (NSTimer *)timer
{
  NSWindow *shown = [timer userInfo];
  NSMutableString *line = [NSMutableString stringWithFormat: @"SHOWN main=%@ window=%@", X11Rect([window frame]),
                                                             X11Rect([shown frame])];
  NSMutableArray *buttons = [NSMutableArray array];
  CollectButtons([shown contentView], buttons);
  /* In the order they were made: default, alternate, other. */
  int i = 1;
  for (NSButton *button in buttons)
    {
      NSRect r = [button convertRect: [button bounds] toView: nil];
      r.origin.x += NSMinX([shown frame]);
      r.origin.y += NSMinY([shown frame]);
      [line appendFormat: @" b%d=%@", i++, X11Rect(r)];
    }
  printf("%s\n", [line UTF8String]);
  fflush(stdout);
}

- (void) show
{
  NSUserDefaults *defaults = [NSUserDefaults standardUserDefaults];
  NSString *what = [defaults stringForKey: @"Show"];
  int type = (int)strtol([[defaults stringForKey: @"Type"] UTF8String] ?: "0", NULL, 0);
  int buttons = (int)[defaults integerForKey: @"Buttons"];
  NSString *titles[3] = {@"OK", buttons > 1 ? @"Cancel" : nil, buttons > 2 ? @"Other" : nil};
  NSWindow *shown = nil;
  NSInteger result;
  CustomWindowManage *alert = nil;
  ZNBDialog *dialog = nil;
  if ([what isEqualToString: @"dialog"])
    {
      dialog = [ZNBDialog dialogWithMessageText: @"Dialog Title" defaultButton: @"Yes"
                                alternateButton: buttons > 1 ? @"No" : nil
                                    thirdButton: buttons > 2 ? @"Later" : nil
                                    informative: @"The quick brown fox jumps over the lazy dog."
                                    dialogTypes: type];
      shown = [dialog window];
    }
  else
    {
      alert = [[CustomWindowManage alloc] initWith: @"Alert Title"
                                       textContext: @"The quick brown fox jumps over the lazy dog."
                                     defaultButton: titles[0]
                                    altButtonTitle: titles[1]
                                       otherButton: titles[2]
                                        windowType: type];
      shown = [alert window];
    }
  NSTimer *timer = [NSTimer timerWithTimeInterval: 0.3 target: self selector: @selector(report:)
                                         userInfo: shown repeats: NO];
  [[NSRunLoop currentRunLoop] addTimer: timer forMode: NSModalPanelRunLoopMode];
  result = dialog ? [dialog runModal] : [alert runModal];
  printf("RESULT %ld\n", (long)result);
  fflush(stdout);
  [alert release];
  exit(0);
}

@end

int main(int argc, const char *argv[])
{
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0)
      {
        printf("utilitydialogs -Show alert|dialog -Type N -Buttons 1|2|3 [-MainFrame \"x y w h\"]\n");
        return 0;
      }
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  [[NSApplication sharedApplication] setDelegate: [[DialogsDelegate alloc] init]];
  [pool release];
  return NSApplicationMain(argc, argv);
}
