/* Scene "dock": a docking manager (snapping on) and three docking windows: "a" and "b" side by
   side 300 points apart, "c" touching a's right edge below b. Actions: "manager off" (releases
   the manager), "close NAME" (unregisters and closes the window). */
#import "KitWindows.h"

@interface DockScene : NSObject <GalleryScene>
{
  NSMutableDictionary *windows;
}
@end

@implementation DockScene

- (void) add: (NSString *)name x: (CGFloat)x y: (CGFloat)y w: (CGFloat)w h: (CGFloat)h
{
  GkDockCustomWindow *window = GalleryKitWindow([GkDockCustomWindow class], name,
                                                NSTitledWindowMask | NSClosableWindowMask | NSResizableWindowMask,
                                                x, y, w, h);

  [windows setObject: window forKey: name];
  [window release];
  [window orderFront: nil];
}

- (void) setUp
{
  [[GkDockManager allocDefaultManager] setCurrentSnapMode: YES];
  windows = [[NSMutableDictionary alloc] init];
  [self add: @"a" x: 100 y: 100 w: 300 h: 200];
  [self add: @"b" x: 700 y: 100 w: 250 h: 200];
  [self add: @"c" x: 400 y: 250 w: 250 h: 200];
  [[windows objectForKey: @"a"] makeKeyAndOrderFront: nil];
}

- (void) printState
{
  NSEnumerator *e = [[[windows allKeys] sortedArrayUsingSelector: @selector(compare:)] objectEnumerator];
  NSString *name;
  GkDockManager *m = [GkDockManager defaultManager];

  while ((name = [e nextObject]) != nil)
    GalleryPrintKitWindow(name, [windows objectForKey: name]);
  GalleryPrint(@"manager %d registered=%lu glued=%lu", m != nil, (unsigned long)[[m dockWindows] count],
               (unsigned long)[[m resizeItems] count]);
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];

  if ([action isEqualToString: @"manager"])
    {
      [GkDockManager releaseDefaultManager];
      return YES;
    }
  if ([action isEqualToString: @"close"] && GalleryNamedWindow(windows, words, 1) != nil)
    {
      [GalleryNamedWindow(windows, words, 1) close];
      return YES;
    }
  return NO;
}

@end
