/* Scene "combo": combo boxes of style 1 with completion: "list" (items "abc", "abd", a
   separator, "xyz", two separators, "last"), "source" (a data source of N items, "item 0"...),
   "empty" (no items), and "bottom" in a window at the screen's bottom. The state gives each
   combo's text, the editor's text and selection, the selection, the open list's frame and the
   counts of notifications and actions. Actions: "open NAME" (a click made in code, after this
   command), "movetimer SECONDS" (a timer moves the window), "remove NAME INDEX", "removeall NAME",
   "insert NAME INDEX VALUE", "select NAME INDEX", "count N" (the data source's size, then
   noteNumberOfItemsChanged), "bad NAME" (item calls outside the list; prints their answers). */
#import "GalleryControls.h"
#import "GlintKit.h"

@interface ComboScene : GalleryControls <GalleryScene>
{
  NSWindow *bottomWindow;
  NSInteger sourceCount;
  int did, changing, actions;
}
@end

@implementation ComboScene

- (GkComboBox *) combo: (NSString *)name frame: (NSRect)frame in: (NSWindow *)w
{
  GkComboBox *box = [[GkComboBox alloc] initWithFrame: frame];
  NSNotificationCenter *nc = [NSNotificationCenter defaultCenter];

  [box setComboBoxStyle: 1];
  [box setCompletes: YES];
  [box setTarget: self];
  [box setAction: @selector(chosen:)];
  [nc addObserver: self selector: @selector(didChange:) name: GkComboBoxSelectionDidChangeNotifidation object: box];
  [nc addObserver: self selector: @selector(isChanging:) name: GkComboBoxSelectionIsChangingNotifidation object: box];
  if (w == window)
    return [self add: box named: name];
  [[w contentView] addSubview: box];
  [controls setObject: box forKey: name];
  [order addObject: name];
  [box release];
  return box;
}

- (void) setUp
{
  GkComboBox *box;
  CGFloat screenHeight = NSHeight([[NSScreen mainScreen] frame]);

  window = GalleryWindow(@"combo", 20, 40, 500, 300);
  box = [self combo: @"list" frame: NSMakeRect(20, 250, 200, 24) in: window];
  [box addItemsWithObjectValues: [NSArray arrayWithObjects: @"abc", @"abd", nil]];
  [box AddSeparator];
  [box addItemWithObjectValue: @"xyz"];
  [box AddSeparator];
  [box AddSeparator];
  [box addItemWithObjectValue: @"last"];

  box = [self combo: @"source" frame: NSMakeRect(260, 250, 200, 24) in: window];
  sourceCount = 8;
  [box setUsesDataSource: YES];
  [box setDataSource: self];
  [box setNumberOfVisibleItems: 6];

  [self combo: @"empty" frame: NSMakeRect(20, 150, 200, 24) in: window];

  bottomWindow = GalleryWindow(@"bottom", 300, screenHeight - 60, 300, 40);
  [self combo: @"bottom" frame: NSMakeRect(20, 8, 200, 24) in: bottomWindow];
  [[controls objectForKey: @"bottom"] addItemsWithObjectValues:
    [NSArray arrayWithObjects: @"one", @"two", @"three", nil]];
  [bottomWindow orderFront: nil];
  [window makeKeyAndOrderFront: nil];
  [window makeFirstResponder: nil];
}

- (void) chosen: (id)sender { (void)sender; actions++; }
- (void) didChange: (NSNotification *)n { (void)n; did++; }
- (void) isChanging: (NSNotification *)n { (void)n; changing++; }

- (NSInteger) numberOfItemsInGkComboBox: (GkComboBox *)box
{
  (void)box;
  return sourceCount;
}

- (id) gkcomboBox: (GkComboBox *)box objectValueForItemAtIndex: (NSInteger)index
{
  (void)box;
  return [NSString stringWithFormat: @"item %ld", (long)index];
}

- (void) printState
{
  NSEnumerator *e = [order objectEnumerator];
  NSString *name;
  GkComboWindow *popUp = [GkComboWindow defaultPopUp];
  BOOL open = [popUp isVisible];

  while ((name = [e nextObject]) != nil)
    {
      GkComboBox *box = [controls objectForKey: name];
      GkComboBoxCell *cell = [box cell];
      NSText *editor = [box currentEditor];
      NSRange sel = editor != nil ? [editor selectedRange] : NSMakeRange(0, 0);

      GalleryPrint(@"combo %@ %@ button=%@ text=%@ editor=%@ sel=%lu,%lu selected=%ld items=%ld open=%d editing=%d",
                   name, GalleryScreenRect(box, [box bounds]),
                   GalleryScreenRect(box, [cell buttonCellFrameFromRect: [box bounds]]),
                   [[box stringValue] length] ? [box stringValue] : @"-",
                   editor && [[editor string] length] ? [editor string] : @"-",
                   (unsigned long)sel.location, (unsigned long)sel.length, (long)[box indexOfSelectedItem],
                   (long)[box numberOfItems], (int)([cell openPopUp] != nil), (int)(editor != nil));
    }
  NSScrollView *scroll = [[popUp tableView] enclosingScrollView];
  GalleryPrint(@"list open=%d frame=%@ level=%d row=%ld rows=%ld did=%d changing=%d actions=%d scroller=%d clip=%@",
               (int)open, open ? GalleryScreenRect([popUp contentView], [[popUp contentView] bounds]) : @"0 0 0 0",
               (int)[popUp level], (long)[[popUp tableView] selectedRow], (long)[[popUp tableView] numberOfRows],
               did, changing, actions,
               (int)([scroll hasVerticalScroller] && ![[scroll verticalScroller] isHidden]
                     && [[scroll verticalScroller] superview] != nil),
               open ? GalleryScreenRect([scroll contentView], [[scroll contentView] bounds]) : @"0 0 0 0");
}

- (void) moveWindow: (NSTimer *)timer
{
  NSRect f = [window frame];

  (void)timer;
  [window setFrameOrigin: NSMakePoint(f.origin.x + 10, f.origin.y)];
}

- (void) openLater: (GkComboBox *)box
{
  GkComboBoxCell *cell = [box cell];

  [cell _performClickWithFrame: [box bounds] inView: box];
}

- (BOOL) perform: (NSArray *)words
{
  NSString *action = [words objectAtIndex: 0];
  GkComboBox *box = [words count] > 1 ? [controls objectForKey: [words objectAtIndex: 1]] : nil;
  int n = [words count] > 2 ? [[words objectAtIndex: 2] intValue] : 0;

  if ([action isEqualToString: @"open"] && box != nil)
    [self performSelector: @selector(openLater:) withObject: box afterDelay: 0];
  else if ([action isEqualToString: @"movetimer"] && [words count] > 1)
    [NSTimer scheduledTimerWithTimeInterval: [[words objectAtIndex: 1] doubleValue] target: self
                                   selector: @selector(moveWindow:) userInfo: nil repeats: NO];
  else if ([action isEqualToString: @"remove"] && box != nil)
    [box removeItemAtIndex: n];
  else if ([action isEqualToString: @"removeall"] && box != nil)
    [box removeAllItems];
  else if ([action isEqualToString: @"insert"] && box != nil && [words count] > 3)
    [box insertItemWithObjectValue: [words objectAtIndex: 3] atIndex: n];
  else if ([action isEqualToString: @"completes"] && box != nil)
    [box setCompletes: n != 0];
  else if ([action isEqualToString: @"select"] && box != nil)
    [box selectItemAtIndex: n];
  else if ([action isEqualToString: @"count"] && [words count] > 1)
    {
      sourceCount = [[words objectAtIndex: 1] intValue];
      [[controls objectForKey: @"source"] noteNumberOfItemsChanged];
    }
  else if ([action isEqualToString: @"bad"] && box != nil)
    {
      NSInteger count = [box numberOfItems];
      NSInteger bad[] = {-1, count, count + 5, NSIntegerMax};
      unsigned i;

      for (i = 0; i < sizeof bad / sizeof bad[0]; i++)
        {
          [box selectItemAtIndex: bad[i]];
          [box deselectItemAtIndex: bad[i]];
          [box removeItemAtIndex: bad[i]];
          [box DeleteSeparator: bad[i]];
          [box insertItemWithObjectValue: @"x" atIndex: bad[i] == count ? count + 1 : bad[i]];
          [box scrollItemAtIndexToVisible: bad[i]];
          GalleryPrint(@"bad %ld value=%@ separator=%d", (long)bad[i], [box itemObjectValueAtIndex: bad[i]] ?: @"nil",
                       (int)[box IsSeparator: bad[i]]);
        }
      GalleryPrint(@"bad selected=%@ items=%ld", [box objectValueOfSelectedItem] ?: @"nil", (long)[box numberOfItems]);
    }
  else
    return NO;
  return YES;
}

@end
