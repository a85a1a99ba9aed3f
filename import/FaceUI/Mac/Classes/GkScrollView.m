#import "GkScrollView.h"
#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkScroller.h"

#import <AppKit/AppKit.h>

@interface GkScrollView (Tiling)
- (void) tileOnce;
@end

@implementation GkScrollView

+ (void) initialize
{
  if (self == [GkScrollView class])
    {
      NSUserDefaults *defaults = [NSUserDefaults standardUserDefaults];

      [defaults setObject: @"Single" forKey: @"AppleScrollBarVariant"];
      /* GNUstep's scroller reads these once, when its class is first used. */
      [defaults registerDefaults: [NSDictionary dictionaryWithObjectsAndKeys:
        @"NO", @"GSScrollerArrowsSameEnd", @"15", @"GSScrollerDefaultWidth", @"0", @"GSScrollerButtonsOffset",
        @"NSMacintoshInterfaceStyle", @"NSScrollViewInterfaceStyle", nil]];
    }
}

/* Kit scrollers are given before the scroll view turns its scrollers on: GNUstep does not draw
   a scroller replaced after that. */
- (void) setUpKitScrollers
{
  GkScroller *v = [[GkScroller alloc] initWithFrame: NSMakeRect(0, 0, 15, 100)];
  GkScroller *h = [[GkScroller alloc] initWithFrame: NSMakeRect(0, 0, 100, 15)];

  [super setVerticalScroller: v];
  [super setHorizontalScroller: h];
  [v release];
  [h release];
  [self setBorderType: NSLineBorder];
  _bNeedBackgroundColor = YES;
}

- (id) initWithFrame: (NSRect)frame
{
  self = [super initWithFrame: frame];
  if (self != nil)
    {
      [self setUpKitScrollers];
    }
  return self;
}

- (id) initWithCoder: (NSCoder *)coder
{
  self = [super initWithCoder: coder];
  if (self != nil)
    {
      if (![[self verticalScroller] isKindOfClass: [GkScroller class]]
          || ![[self horizontalScroller] isKindOfClass: [GkScroller class]])
        {
          [self setUpKitScrollers];
        }
      [self setBorderType: NSLineBorder];
      _bNeedBackgroundColor = YES;
    }
  return self;
}

- (void) setVerticalScroller: (NSScroller *)scroller
{
  if ([scroller isKindOfClass: [GkScroller class]])
    {
      [super setVerticalScroller: scroller];
    }
}

- (void) setHorizontalScroller: (NSScroller *)scroller
{
  if ([scroller isKindOfClass: [GkScroller class]])
    {
      [super setHorizontalScroller: scroller];
    }
}

/* GNUstep lays scrollers out at its own scroller width; the kit's are thinner: the content (and
   the header of a table) takes the rest, the scrollers keep to the far edges. Setting the clip
   view's frame makes GNUstep reflect the scroll, which shows or hides autohiding scrollers and
   tiles again: that inner call only asks for another pass, and the passes are few, or a view
   too small for a scroller's arrows tiles itself until the stack runs out. */
- (void) tile
{
  int pass;

  if (_tiling)
    {
      _retile = YES;
      return;
    }
  _tiling = YES;
  for (pass = 0; pass < 3; pass++)
    {
      _retile = NO;
      [self tileOnce];
      if (!_retile)
        break;
    }
  _tiling = NO;
}

- (void) tileOnce
{
  NSScroller *v = [self verticalScroller];
  NSScroller *h = [self horizontalScroller];
  NSRect content, f;
  CGFloat dv = 0, dh = 0;

  [super tile];
  content = [[self contentView] frame];
  if ([self hasVerticalScroller] && v != nil)
    {
      f = [v frame];
      dv = [NSScroller scrollerWidth] - NSWidth(f);
      if (dv > 0 && NSMinX(f) >= NSMaxX(content))
        {
          [v setFrameOrigin: NSMakePoint(NSMinX(f) + dv, NSMinY(f))];
          content.size.width += dv;
        }
      else
        {
          dv = 0;
        }
    }
  if ([self hasHorizontalScroller] && h != nil)
    {
      f = [h frame];
      dh = [NSScroller scrollerWidth] - NSHeight(f);
      if (dh > 0)
        {
          if ([self isFlipped])
            [h setFrameOrigin: NSMakePoint(NSMinX(f), NSMinY(f) + dh)];
          else
            {
              [h setFrameOrigin: NSMakePoint(NSMinX(f), NSMinY(f) - dh)];
              content.origin.y -= dh;
            }
          content.size.height += dh;
          [h setFrameSize: NSMakeSize(NSWidth(f) + dv, NSHeight(f))];
        }
    }
  content.size.width = MAX(content.size.width, 0);
  content.size.height = MAX(content.size.height, 0);
  [[self contentView] setFrame: content];
  if (dv > 0 && [[self documentView] respondsToSelector: @selector(headerView)])
    {
      NSView *header = [(NSTableView *)[self documentView] headerView];
      NSView *clip = [header superview];
      NSView *corner = _cornerView;

      if (clip != nil && clip != self)
        {
          f = [clip frame];
          f.size.width += dv;
          [clip setFrame: f];
        }
      if (corner != nil && [corner superview] == self)
        {
          f = [corner frame];
          [corner setFrame: NSMakeRect(NSMinX(f) + dv, NSMinY(f), NSWidth(f) - dv, NSHeight(f))];
        }
    }
}

- (void) setBackgroundColor: (NSColor *)color
{
  _bNeedBackgroundColor = NO;
  [super setBackgroundColor: color];
}

- (void) drawRect: (NSRect)rect
{
  if ([self drawsBackground] && _bNeedBackgroundColor)
    {
      [super setBackgroundColor: [GkColors() OutlineViewBackground]];
      _bNeedBackgroundColor = NO;
    }
  else
    {
      [[GkColors() OutlineViewBackground] set];
      NSRectFill(rect);
    }
  [[NSColor blackColor] set];
  NSFrameRect([self bounds]);
}

@end
