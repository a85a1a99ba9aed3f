/* Scene "minor": one of each minor kit control (token field, search field, segmented control,
   level indicator, date picker, colour well, image view, form, path control showing
   /Volumes/CARD/Clips, browser). */
#import "GalleryScene.h"
#import "GlintKit.h"

@interface MinorScene : NSObject <GalleryScene>
{
  NSWindow *window;
  NSMutableArray *views;
}
@end

@implementation MinorScene

- (void) add: (NSView *)view
{
  [[window contentView] addSubview: view];
  [views addObject: view];
  [view release];
}

- (void) setUp
{
  GkTokenField *tokens;
  GkSegmentedControl *segments;
  GkLevelIndicator *level;
  GkImageView *image;
  GkForm *form;
  GkPathControl *path;

  views = [[NSMutableArray alloc] init];
  window = GalleryWindow(@"minor", 20, 40, 640, 420);
  tokens = [[GkTokenField alloc] initWithFrame: NSMakeRect(20, 370, 250, 24)];
  [tokens setStringValue: @"alpha,beta"];
  [self add: tokens];
  [self add: [[GkSearchField alloc] initWithFrame: NSMakeRect(300, 370, 200, 24)]];
  segments = [[GkSegmentedControl alloc] initWithFrame: NSMakeRect(20, 320, 250, 26)];
  [segments setSegmentCount: 3];
  [segments setLabel: @"one" forSegment: 0];
  [segments setLabel: @"two" forSegment: 1];
  [segments setLabel: @"three" forSegment: 2];
  [self add: segments];
  level = [[GkLevelIndicator alloc] initWithFrame: NSMakeRect(300, 320, 200, 20)];
  [level setMaxValue: 10];
  [level setDoubleValue: 6];
  [self add: level];
  [self add: [[GkDatePicker alloc] initWithFrame: NSMakeRect(20, 270, 250, 28)]];
  [self add: [[GkColorWell alloc] initWithFrame: NSMakeRect(300, 270, 50, 30)]];
  image = [[GkImageView alloc] initWithFrame: NSMakeRect(380, 260, 40, 40)];
  [image setImage: [NSImage imageInGlintKitBundleForName: @"resize"]];
  [self add: image];
  form = [[GkForm alloc] initWithFrame: NSMakeRect(20, 170, 250, 60)];
  [form addEntry: @"Name"];
  [form addEntry: @"Label"];
  [self add: form];
  path = [[GkPathControl alloc] initWithFrame: NSMakeRect(300, 200, 300, 24)];
  [path setURL: [NSURL fileURLWithPath: @"/Volumes/CARD/Clips"]];
  [self add: path];
  [self add: [[GkBrowser alloc] initWithFrame: NSMakeRect(20, 20, 400, 130)]];
  [window makeKeyAndOrderFront: nil];
}

- (void) printState
{
  NSEnumerator *e = [views objectEnumerator];
  NSView *v;

  while ((v = [e nextObject]) != nil)
    {
      id cell = [v respondsToSelector: @selector(cell)] ? [(NSControl *)v cell] : nil;

      NSString *extra = @"";

      if ([cell respondsToSelector: @selector(shownPathForWidth:)])
        extra = [NSString stringWithFormat: @" shown=%@",
                          [[cell shownPathForWidth: NSWidth([v bounds]) - 8] stringByReplacingOccurrencesOfString: @" "
                                                                                                  withString: @"_"]];
      GalleryPrint(@"control %@ %@ cell=%@%@", NSStringFromClass([v class]), GalleryScreenRect(v, [v bounds]),
                   cell ? NSStringFromClass([cell class]) : @"-", extra);
    }
}

- (BOOL) perform: (NSArray *)words
{
  (void)words;
  return NO;
}

@end
