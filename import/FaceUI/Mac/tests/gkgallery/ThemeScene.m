/* Scene "theme": one or more images of every artwork family drawn unscaled at fixed places, and
   a title-bar strip drawn from images that the strip holds (as the frame view does). Action
   "retheme" rebuilds the theme libraries and redraws from the held images. */
#import "GalleryScene.h"
#import "GlintKit.h"

@interface ThemeEntry : NSObject
{
@public
  NSString *path;   /* relative to the kit's resources, as in its manifest */
  NSImage *image;   /* held: nil when the family skipped the file */
  NSRect rect;      /* in the flipped view */
  BOOL upright;     /* drawn respecting the view's flip, as the frame view draws its grip */
}
@end

@implementation ThemeEntry
- (void) dealloc
{
  [path release];
  [image release];
  [super dealloc];
}
@end

@interface ThemeView : NSView
{
@public
  NSMutableArray *entries;
  NSPoint cursor;
  CGFloat rowHeight;
}
@end

@implementation ThemeView

- (BOOL) isFlipped
{
  return YES;
}

- (void) add: (NSString *)path image: (NSImage *)image
{
  ThemeEntry *e = [[ThemeEntry alloc] init];
  NSSize size = image != nil ? [image size] : NSMakeSize(16, 16);

  if (cursor.x + size.width > NSWidth([self bounds]) - 10)
    {
      cursor.x = 10;
      cursor.y += rowHeight + 10;
      rowHeight = 0;
    }
  e->path = [[@"Images/" stringByAppendingString: path] retain];
  e->image = [image retain];
  e->rect = NSMakeRect(cursor.x, cursor.y, size.width, size.height);
  cursor.x += size.width + 10;
  rowHeight = MAX(rowHeight, size.height);
  [entries addObject: e];
  [e release];
}

- (void) addStrip: (GkImageLib *)lib
{
  NSImage *left = [lib titlebarImageWithPart: 0 andState: 1];
  NSImage *right = [lib titlebarImageWithPart: 1 andState: 1];
  NSImage *center = [lib titlebarImageWithPart: 2 andState: 1];
  CGFloat y = cursor.y + rowHeight + 10;
  ThemeEntry *e;

  e = [[ThemeEntry alloc] init];
  e->path = [@"Images/Titlebar/Active/left.bmp" retain];
  e->image = [left retain];
  e->rect = NSMakeRect(10, y, [left size].width, 27);
  [entries addObject: e];
  [e release];
  e = [[ThemeEntry alloc] init];
  e->path = [@"Images/Titlebar/Active/center.bmp" retain];
  e->image = [center retain];
  e->rect = NSMakeRect(10 + [left size].width, y, 200, 27);
  [entries addObject: e];
  [e release];
  e = [[ThemeEntry alloc] init];
  e->path = [@"Images/Titlebar/Active/right.bmp" retain];
  e->image = [right retain];
  e->rect = NSMakeRect(10 + [left size].width + 200, y, [right size].width, 27);
  [entries addObject: e];
  [e release];
}

- (void) drawRect: (NSRect)dirty
{
  NSEnumerator *en = [entries objectEnumerator];
  ThemeEntry *e;

  [[NSColor colorWithDeviceRed: 0.1 green: 0.1 blue: 0.1 alpha: 1.0] set];
  NSRectFill(dirty);
  while ((e = [en nextObject]) != nil)
    {
      if (e->upright)
        [e->image drawInRect: e->rect fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0
              respectFlipped: YES hints: nil];
      else
        [e->image drawInRect: e->rect fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
    }
}

@end

@interface ThemeScene : NSObject <GalleryScene>
{
  NSWindow *window;
  ThemeView *view;
}
@end

@implementation ThemeScene

- (void) fill
{
  GkImageLib *lib = [[GkThemeManager themeManager] libForKey: @"image"];
  unsigned s;

  view->entries = [[NSMutableArray alloc] init];
  view->cursor = NSMakePoint(10, 10);
  [view add: @"Buttons/Button/H26/rest.BMP" image: [lib buttonImageWithStyle: 0 andSize: 0 atState: 0 status: 3]];
  [view add: @"Buttons/Button_Toggle/H38/selected_hover.BMP" image: [lib buttonImageWithStyle: 1 andSize: 1 atState: 1 status: 1]];
  [view add: @"Buttons/Button_Blue/H52/pressed.BMP" image: [lib buttonImageWithStyle: 2 andSize: 2 atState: 0 status: 2]];
  [view add: @"Buttons/Button_Blue_Toggle/H26W180/unselected_disabled.BMP" image: [lib buttonImageWithStyle: 3 andSize: 3 atState: 0 status: 0]];
  for (s = 0; s < 4; s++)
    {
      [view add: [NSString stringWithFormat: @"CheckBox/on_%@.BMP", GkStringStatus[s]]
          image: [lib checkBoxImageWithState: 1 andStatus: s]];
    }
  [view add: @"RadioButton/off_hover.BMP" image: [lib radioButtonImageWithState: 0 andStatus: 1]];
  [view add: @"ScrollBar/Vertical/Up/rest.bmp" image: [lib scrollBarImageWithDirection: 0 andParts: 6 atStatus: 3]];
  [view add: @"ScrollBar/Vertical/HandleCenter/hover.bmp" image: [lib scrollBarImageWithDirection: 0 andParts: 3 atStatus: 1]];
  [view add: @"ScrollBar/Horizontal/Base/pressed.bmp" image: [lib scrollBarImageWithDirection: 1 andParts: 0 atStatus: 2]];
  [view add: @"Slider/thumb_rest.bmp" image: [lib sliderImageWithDirection: 0 sliderPart: 3 atStatus: 3]];
  [view add: @"Slider/channel_m.bmp" image: [lib sliderImageWithDirection: 1 sliderPart: 1 atStatus: 0]];
  [view add: @"ComboBox/H24/rest.bmp" image: [lib comboBoxImageWithSize: 0 andStatus: 3]];
  [view add: @"ComboBox/H26/hover.bmp" image: [lib comboBoxImageWithSize: 1 andStatus: 1]];
  [view add: @"SpinBox/H24/up/rest.bmp" image: [lib spinCtrlImageWithSize: 0 atPart: 0 status: 3]];
  [view add: @"SpinBox/H26/down/pressed.bmp" image: [lib spinCtrlImageWithSize: 1 atPart: 1 status: 2]];
  [view add: @"SystemButton/close/rest.png" image: [lib sysButtonImageWithType: 0 status: 3]];
  [view add: @"SystemButton/close_editing/hover.png" image: [lib sysButtonImageWithType: 3 status: 1]];
  [view add: @"Column/center.bmp" image: [lib tabHeaderView: 0]];
  [view add: @"Column/up.bmp" image: [lib tabHeaderView: 4]];
  [view add: @"Tab/tag/SelNL.bmp" image: [lib tabViewImageWith: 0 andParts: 0]];
  [view add: @"Tab/tag/UnSelDM.bmp" image: [lib tabViewImageWith: 7 andParts: 2]];
  [view add: @"Tab/close/rest.bmp" image: [lib tabViewCloseImageWithStatus: 3]];
  [view add: @"Tab/button/right_pressed.bmp" image: [lib tabViewButtonImageWithPart: 1 andStatus: 2]];
  [view add: @"Folda_Open/Open/rest.bmp" image: [lib foldaImageWithState: 1 andStatus: 3]];
  [view add: @"Folda_Open/Close/hover.bmp" image: [lib foldaImageWithState: 0 andStatus: 1]];
  [view add: @"ProgressBar/background.png" image: [lib progressImage: 0]];
  [view add: @"ProgressBar/background_right.png" image: [lib progressImage: 3]];
  [view add: @"ProgressSpin/spin_10.png" image: [lib progressSpinImage: 9]];
  [view add: @"Handle/handle_level.bmp" image: [lib splitViewImageWithParts: 1]];
  [view add: @"Menu/MenuBg.png" image: [lib menuBackgroundImage]];
  [view addStrip: lib];
  [view add: @"../resize.png" image: [NSImage imageByResource: @"resize" bundleClass: [GkThemeManager class]]];
  ((ThemeEntry *)[view->entries lastObject])->upright = YES;
}

- (void) setUp
{
  window = GalleryWindow(@"theme", 20, 40, 700, 420);
  view = [[ThemeView alloc] initWithFrame: [[window contentView] bounds]];
  [window setContentView: view];
  [self fill];
  [window makeKeyAndOrderFront: nil];
}

- (void) printState
{
  NSEnumerator *en = [view->entries objectEnumerator];
  ThemeEntry *e;

  while ((e = [en nextObject]) != nil)
    {
      NSString *path = [e->path stringByReplacingOccurrencesOfString: @"Images/../" withString: @""];

      if (e->image == nil)
        {
          GalleryPrint(@"missing %@", path);
        }
      else
        {
          GalleryPrint(@"image %@ %@", path, GalleryScreenRect(view, e->rect));
        }
    }
}

- (BOOL) perform: (NSArray *)words
{
  if ([[words objectAtIndex: 0] isEqualToString: @"retheme"])
    {
      NSAutoreleasePool *pool = [NSAutoreleasePool new];

      [GkThemeManager setThemeKey: @"smart"];
      [pool release];
      [view display];
      return YES;
    }
  return NO;
}

@end
