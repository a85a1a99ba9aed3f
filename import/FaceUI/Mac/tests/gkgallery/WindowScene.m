/* Scene "window": kit windows of every style-mask kind ("main": titled, closable, miniaturizable
   and resizable, 400 x 300 content, with panes, a panel and a status line; "titled",
   "closable", "icon", "long", "twoline"; "dialog": untitled with a dialog body). Actions:
   "key NAME", "zoom NAME", "refuse NAME on|off" (a delegate that refuses zoom and close),
   "modal NAME start|stop" (a modal session), "validate NAME" (the Close item: "valid=0|1"),
   "limits NAME MINW MINH MAXW MAXH" (frame sizes), "move NAME X Y" (the frame's top left in X11
   screen coordinates). */
#import "KitWindows.h"

@interface WindowRefuser : NSObject
@end

@implementation WindowRefuser
- (BOOL) windowShouldZoom: (NSWindow *)w toFrame: (NSRect)f
{
  (void)w;
  (void)f;
  return NO;
}
- (BOOL) windowShouldClose: (id)w
{
  (void)w;
  return NO;
}
@end

@interface WindowScene : NSObject <GalleryScene>
{
  NSMutableDictionary *windows;
  NSMutableArray *order;
  NSMutableDictionary *views;
  WindowRefuser *refuser;
  NSModalSession session;
}
@end

@implementation WindowScene

- (GkCustomWindow *) add: (NSString *)name title: (NSString *)title mask: (NSUInteger)mask
                       x: (CGFloat)x y: (CGFloat)y w: (CGFloat)w h: (CGFloat)h
{
  GkCustomWindow *window = GalleryKitWindow([GkCustomWindow class], title, mask, x, y, w, h);

  [windows setObject: window forKey: name];
  [order addObject: name];
  [window release];
  [window orderFront: nil];
  return window;
}

- (id) view: (NSView *)view named: (NSString *)name in: (GkCustomWindow *)window
{
  [[window contentView] addSubview: view];
  [views setObject: view forKey: name];
  [view release];
  return view;
}

- (void) setUp
{
  const NSUInteger all = NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask | NSResizableWindowMask;
  GkCustomWindow *main, *icon, *dialog;
  GkPanel *panel;
  GkStatusView *status;
  NSImage *image;

  windows = [[NSMutableDictionary alloc] init];
  views = [[NSMutableDictionary alloc] init];
  order = [[NSMutableArray alloc] init];
  refuser = [[WindowRefuser alloc] init];
  [self add: @"titled" title: @"Titled" mask: NSTitledWindowMask x: 460 y: 20 w: 260 h: 50];
  [self add: @"closable" title: @"Closable" mask: NSTitledWindowMask | NSClosableWindowMask
          x: 460 y: 110 w: 260 h: 50];
  icon = [self add: @"icon" title: @"Icon" mask: NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask
                 x: 460 y: 200 w: 260 h: 50];
  image = [[[NSImage alloc] initWithSize: NSMakeSize(16, 16)] autorelease];
  [image lockFocus];
  [[NSColor colorWithDeviceRed: 0 green: 1 blue: 0 alpha: 1] set];
  NSRectFill(NSMakeRect(0, 0, 16, 16));
  [image unlockFocus];
  [icon setIcon: image];
  [self add: @"long" title: @"A title far too long for the room that this narrow title bar leaves it"
       mask: NSTitledWindowMask | NSClosableWindowMask x: 460 y: 290 w: 260 h: 50];
  [self add: @"twoline" title: @"Two\nlines" mask: NSTitledWindowMask | NSClosableWindowMask x: 460 y: 380 w: 260 h: 50];
  dialog = [self add: @"dialog" title: @"" mask: 0 x: 20 y: 400 w: 300 h: 200];
  [dialog setContentView: [[[GkOuterFrameView alloc] initWithFrame: NSMakeRect(0, 0, 300, 200)] autorelease]];
  [views setObject: [dialog contentView] forKey: @"outer"];

  main = [self add: @"main" title: @"Main" mask: all x: 20 y: 20 w: 400 h: 300];
  [self view: [[GkPaneView alloc] initWithFrame: NSMakeRect(20, 140, 160, 120)] named: @"pane" in: main];
  panel = [self view: [[GkPanel alloc] initWithFrame: NSMakeRect(210, 140, 160, 120)] named: @"panel" in: main];
  [panel setToolTip: @"A panel"];
  [self view: [[GkView alloc] initWithFrame: NSMakeRect(20, 40, 160, 80)] named: @"view" in: main];
  /* Along the window's bottom, its spinner clear of the resize grip's corner. */
  status = [self view: [[GkStatusView alloc] initWithFrame: NSMakeRect(0, 0, 400 - 20, 20)] named: @"status" in: main];
  [status setAutoresizingMask: NSViewWidthSizable | NSViewMaxYMargin];
  [views setObject: [status spinProgress] forKey: @"spinner"];
  [status setString: @"Ready"];
  [status startSpinAnimation];
  [main makeKeyAndOrderFront: nil];
}

- (void) printState
{
  NSEnumerator *e = [order objectEnumerator];
  NSString *name;

  while ((name = [e nextObject]) != nil)
    {
      GkCustomWindow *w = [windows objectForKey: name];
      GkFrameView *f = [w frameView];
      int i;

      GalleryPrintKitWindow(name, w);
      for (i = 0; i < 3; i++)
        {
          NSButton *b = [f standardButton: i];

          if (b != nil)
            GalleryPrint(@"button %@ %d enabled=%d frame=%@", name, i, (int)[b isEnabled], GalleryScreenRect(b, [b bounds]));
        }
    }
  e = [[[views allKeys] sortedArrayUsingSelector: @selector(compare:)] objectEnumerator];
  while ((name = [e nextObject]) != nil)
    {
      NSView *v = [views objectForKey: name];

      GalleryPrint(@"view %@ %@", name, GalleryScreenRect(v, [v bounds]));
    }
  GalleryPrint(@"modal %d", [NSApp modalWindow] != nil);
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  GkCustomWindow *w = GalleryNamedWindow(windows, words, 1);
  NSString *arg = [words count] > 2 ? [words objectAtIndex: 2] : @"";

  if (w == nil)
    return NO;
  if ([action isEqualToString: @"key"])
    [w makeKeyAndOrderFront: nil];
  else if ([action isEqualToString: @"zoom"])
    [w zoom: nil];
  else if ([action isEqualToString: @"refuse"])
    [w setDelegate: [arg isEqualToString: @"on"] ? refuser : nil];
  else if ([action isEqualToString: @"modal"] && [arg isEqualToString: @"start"] && session == NULL)
    session = [NSApp beginModalSessionForWindow: w];
  else if ([action isEqualToString: @"modal"] && [arg isEqualToString: @"stop"] && session != NULL)
    {
      [NSApp endModalSession: session];
      session = NULL;
    }
  else if ([action isEqualToString: @"validate"])
    {
      NSMenuItem *item = [[[NSMenuItem alloc] initWithTitle: @"Close" action: @selector(performClose:)
                                              keyEquivalent: @"w"] autorelease];

      GalleryPrint(@"validate valid=%d", (int)[w validateMenuItem: item]);
    }
  else if ([action isEqualToString: @"move"] && [words count] > 3)
    {
      CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);

      [w setFrameTopLeftPoint: NSMakePoint([arg doubleValue], screenHeight - [[words objectAtIndex: 3] doubleValue])];
    }
  else if ([action isEqualToString: @"limits"] && [words count] > 5)
    {
      [w setMinSize: NSMakeSize([arg doubleValue], [[words objectAtIndex: 3] doubleValue])];
      [w setMaxSize: NSMakeSize([[words objectAtIndex: 4] doubleValue], [[words objectAtIndex: 5] doubleValue])];
    }
  else
    return NO;
  return YES;
}

@end
