/* Scene "tooltip": hot views that show a kit tool tip while the pointer is inside them: "A" and
   "B" in the main window, "E" in a small window in the screen's bottom right corner. Actions:
   "keyother" and "keymain" make the other or the main window key. */
#import "GalleryScene.h"
#import "GlintKit.h"

@interface HotView : NSView
{
@public
  NSString *label;
  NSTrackingRectTag tag;
}
@end

@implementation HotView

- (void) dealloc
{
  [label release];
  [super dealloc];
}

- (void) viewDidMoveToWindow
{
  if (tag != 0)
    {
      [self removeTrackingRect: tag];
      tag = 0;
    }
  if ([self window] != nil)
    {
      tag = [self addTrackingRect: [self bounds] owner: self userData: NULL assumeInside: NO];
    }
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  [GkToolTip showToolTip: [@"Tip" stringByAppendingString: label]];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  [GkToolTip hideToolTip];
}

- (void) drawRect: (NSRect)dirty
{
  [[NSColor colorWithDeviceRed: 0.2 green: 0.3 blue: 0.5 alpha: 1.0] set];
  NSRectFill(dirty);
}

@end

@interface TooltipScene : NSObject <GalleryScene>
{
  NSWindow *main;
  NSWindow *edge;
  NSWindow *other;
  NSMutableArray *hot;
}
@end

@implementation TooltipScene

- (void) addHot: (NSString *)label to: (NSWindow *)window frame: (NSRect)frame
{
  HotView *v = [[HotView alloc] initWithFrame: frame];

  v->label = [label copy];
  [[window contentView] addSubview: v];
  [hot addObject: v];
  [v release];
}

- (void) setUp
{
  NSRect screen = [[NSScreen mainScreen] frame];

  hot = [[NSMutableArray alloc] init];
  main = GalleryWindow(@"tips", 100, 100, 500, 200);
  [self addHot: @"A" to: main frame: NSMakeRect(20, 60, 150, 80)];
  [self addHot: @"B" to: main frame: NSMakeRect(300, 60, 150, 80)];
  other = GalleryWindow(@"other", 100, 420, 200, 80);
  edge = GalleryWindow(@"edge", NSWidth(screen) - 130, NSHeight(screen) - 70, 120, 60);
  [self addHot: @"E" to: edge frame: NSMakeRect(0, 0, 120, 60)];
  [other orderFront: nil];
  [edge orderFront: nil];
  [main makeKeyAndOrderFront: nil];
}

- (void) printState
{
  NSEnumerator *e = [hot objectEnumerator];
  HotView *v;

  GalleryPrintToolTip();
  while ((v = [e nextObject]) != nil)
    {
      GalleryPrint(@"view %@ %@", v->label, GalleryScreenRect(v, [v bounds]));
    }
  GalleryPrint(@"key %@", [NSApp keyWindow] ? [[NSApp keyWindow] title] : @"-");
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];

  if ([action isEqualToString: @"keyother"])
    {
      [other makeKeyAndOrderFront: nil];
      return YES;
    }
  if ([action isEqualToString: @"keymain"])
    {
      [main makeKeyAndOrderFront: nil];
      return YES;
    }
  return NO;
}

@end
