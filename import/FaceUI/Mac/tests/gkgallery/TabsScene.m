/* Scene "tabs": kit tab views in one window: "equal" (equal widths, three tabs), "overflow"
   (scroll buttons, eight tabs in a narrow row), "closable" (close buttons, four tabs) and
   "refusing" (a delegate that refuses selecting or removing its tab 2). Each tab's view is a
   GkPaneView. Actions: "select NAME INDEX", "remove NAME INDEX" (both print "result=0|1"). */
#import "GalleryControls.h"
#import "GlintKit.h"

@interface TabRefuser : NSObject
@end

@implementation TabRefuser
- (BOOL) tabView: (GkCustomTabView *)t shouldSelectTab: (NSInteger)i
{
  (void)t;
  return i != 2;
}
- (BOOL) tabView: (GkCustomTabView *)t shouldRemoveTab: (NSInteger)i
{
  (void)t;
  return i != 2;
}
@end

@interface TabsScene : GalleryControls <GalleryScene>
{
  TabRefuser *refuser;
}
@end

@implementation TabsScene

- (GkCustomTabView *) tabs: (NSString *)name frame: (NSRect)frame style: (unsigned)style count: (int)count
                  closable: (BOOL)closable
{
  GkCustomTabView *t = [self add: [[GkCustomTabView alloc] initWithFrame: frame] named: name];
  static NSString *captions[] = {@"Drive", @"Card information", @"Log", @"Settings", @"Firmware", @"Format",
                                 @"Salvage", @"Unlock"};
  int i;

  [t setStyle: style flagUpdate: NO];
  [t setTabCanClose: closable];
  for (i = 0; i < count; i++)
    {
      GkPaneView *pane = [[[GkPaneView alloc] initWithFrame: NSZeroRect] autorelease];

      [t addViewItem: pane caption: captions[i % 8] data: nil];
      [pane setFrame: [[t contentView] bounds]];
      [pane setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
    }
  return t;
}

- (void) setUp
{
  refuser = [[TabRefuser alloc] init];
  window = GalleryWindow(@"tabs", 20, 40, 760, 520);
  [self tabs: @"equal" frame: NSMakeRect(20, 280, 340, 220) style: GkTabStyleEqualWidth count: 3 closable: NO];
  [self tabs: @"overflow" frame: NSMakeRect(400, 280, 300, 220) style: GkTabStyleScrollButtons | GkTabStyleShrink
       count: 8 closable: NO];
  [self tabs: @"closable" frame: NSMakeRect(20, 20, 340, 220) style: GkTabStyleScrollButtons count: 4 closable: YES];
  [[self tabs: @"refusing" frame: NSMakeRect(400, 20, 340, 220) style: GkTabStyleScrollButtons count: 3 closable: NO]
    setDelegate: refuser];
  [window makeKeyAndOrderFront: nil];
}

- (void) printState
{
  NSEnumerator *e = [order objectEnumerator];
  NSString *name;

  while ((name = [e nextObject]) != nil)
    {
      GkCustomTabView *t = [controls objectForKey: name];
      NSInteger i;

      GalleryPrint(@"tabs %@ count=%ld selected=%ld scroll=%ld buttons=%d left=%@ right=%@ frame=%@", name, (long)[t count],
                   (long)[t selectIndex], (long)[t scrollCount], (int)[t scrollButtonShown],
                   GalleryScreenRect([t scrollButton: 0], [[t scrollButton: 0] bounds]),
                   GalleryScreenRect([t scrollButton: 1], [[t scrollButton: 1] bounds]), GalleryScreenRect(t, [t bounds]));
      for (i = 0; i < [t count]; i++)
        {
          GkCustomTabViewItem *item = [t tabViewItemAtIndex: i];
          NSRect label = [t labelRect: i];
          NSButton *close = [item closeButton];

          NSRect text = [t captionRect: i];

          GalleryPrint(@"label %@ %ld caption=%@ shown=%@ width=%g hidden=%d close=%@ text=%@ frame=%@", name, (long)i,
                       [[item caption] stringByReplacingOccurrencesOfString: @" " withString: @"_"],
                       [[t shownCaption: i] stringByReplacingOccurrencesOfString: @" " withString: @"_"],
                       (double)[item captionWidth], (int)[[item view] isHidden],
                       close != nil && ![close isHidden] ? GalleryScreenRect(close, [close bounds]) : @"-",
                       NSIsEmptyRect(text) ? @"0 0 0 0" : GalleryScreenRect(t, text),
                       NSIsEmptyRect(label) ? @"0 0 0 0" : GalleryScreenRect(t, label));
        }
    }
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  GkCustomTabView *t = [words count] > 2 ? [controls objectForKey: [words objectAtIndex: 1]] : nil;
  NSInteger index = [words count] > 2 ? [[words objectAtIndex: 2] integerValue] : 0;

  if (t == nil)
    return NO;
  if ([action isEqualToString: @"select"])
    GalleryPrint(@"result=%d", (int)[t selectTab: index updateDisplay: YES]);
  else if ([action isEqualToString: @"remove"])
    GalleryPrint(@"result=%d", (int)[t removeItem: index]);
  else
    return NO;
  return YES;
}

@end
