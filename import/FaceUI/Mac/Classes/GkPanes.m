#import "GkPanes.h"

#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkProgressIndicator.h"
#import "GkToolTip.h"

static NSColor *Grey(CGFloat g)
{
  return [NSColor colorWithDeviceRed: g green: g blue: g alpha: 1.0];
}

static void Fill(NSColor *colour, NSRect r)
{
  [colour set];
  NSRectFill(r);
}

@implementation GkView

- (void) drawRect: (NSRect)rect
{
  Fill([GkColors() OutlineViewBackground], rect);
}

@end

@implementation GkClipView

- (void) drawRect: (NSRect)rect
{
  Fill([GkColors() OutlineViewBackground], rect);
}

@end

@implementation GkFlipView

- (BOOL) isFlipped
{
  return YES;
}

@end

@implementation GkOuterFrameView

- (CGFloat) panePaddingX
{
  return 9;
}

- (CGFloat) panePaddingY
{
  return 10;
}

- (void) drawRect: (NSRect)rect
{
  NSRect f = [self frame];
  CGFloat W = NSWidth(f), H = NSHeight(f);
  CGFloat light = 0.42, dark = 0.24;

  (void)rect;
  Fill([NSColor blackColor], NSMakeRect(0, -27, W, H));
  [Grey(0.306) set];
  NSRectFill(NSMakeRect(1, H - 5, W - 2, 4));
  NSRectFill(NSMakeRect(1, 1, 4, H - 2));
  NSRectFill(NSMakeRect(1, 1, W - 2, 4));
  NSRectFill(NSMakeRect(W - 5, 1, 4, H - 2));
  Fill(Grey([self isFlipped] ? light : dark), NSMakeRect(1, H - 6, W - 2, 1));
  Fill(Grey([self isFlipped] ? dark : light), NSMakeRect(5, 5, W - 10, 1));
}

@end

@implementation GkPaneView

- (void) drawRect: (NSRect)rect
{
  CGFloat x = NSMinX(rect), y = NSMinY(rect), c = NSWidth(rect), d = NSHeight(rect);
  BOOL flipped = [self isFlipped];
  CGFloat bottom = flipped ? y + d - 1 : y, top = flipped ? y : y + d - 1;

  Fill(Grey(0.15), rect);
  [Grey(0.08) set];
  NSRectFill(NSMakeRect(x, bottom, c, 1));
  NSRectFill(NSMakeRect(x + c - 1, y, 1, d));
  [Grey(0.24) set];
  NSRectFill(NSMakeRect(x, top, c, 1));
  NSRectFill(NSMakeRect(x, y, 1, d));
}

@end

@implementation GkPanel

- (void) dealloc
{
  GkUntrack(self, &m_TrackingArea);
  [_toolTip release];
  [super dealloc];
}

- (BOOL) isFlipped
{
  return YES;
}

- (void) setToolTip: (NSString *)toolTip
{
  NSString *copy = [toolTip copy];

  [_toolTip release];
  _toolTip = copy;
}

- (NSString *) toolTip
{
  return _toolTip;
}

- (void) updateTrackingAreas
{
  GkRetrack(self, &m_TrackingArea, [self bounds], self);
}

- (void) viewWillMoveToWindow: (NSWindow *)window
{
  GkUntrack(self, &m_TrackingArea);
  [super viewWillMoveToWindow: window];
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self updateTrackingAreas];
}

- (void) setFrame: (NSRect)frame
{
  [super setFrame: frame];
  [self updateTrackingAreas];
}

- (void) mouseEntered: (NSEvent *)event
{
  [super mouseEntered: event];
  if ([[self window] isKeyWindow] && _toolTip != nil)
    {
      [GkToolTip showToolTip: _toolTip];
    }
}

- (void) mouseExited: (NSEvent *)event
{
  [super mouseExited: event];
  [GkToolTip hideToolTip];
}

- (void) drawRect: (NSRect)rect
{
  NSRect inset = NSInsetRect([self bounds], 3, 3);
  NSRect shade = NSMakeRect(NSMinX(inset) + 1, NSMinY(inset) + 1, NSWidth(inset) - 1, NSHeight(inset) - 1);
  GkColorLib *colours = GkColors();

  Fill([colours panelBackground], rect);
  Fill([colours panelLeftUpEdge], inset);
  Fill([colours panelRightBottom], shade);
  Fill([colours panelCenter], NSInsetRect(inset, 1, 1));
}

@end

@implementation GkStatusView

- (void) setUpStatus
{
  NSMutableParagraphStyle *p;
  CGFloat side;

  if (m_attrInfo != nil)
    {
      return;
    }
  p = [[[NSParagraphStyle defaultParagraphStyle] mutableCopy] autorelease];
  [p setLineBreakMode: NSLineBreakByTruncatingTail];
  m_attrInfo = [[NSDictionary alloc] initWithObjectsAndKeys:
                  [NSFont menuBarFontOfSize: 10], NSFontAttributeName,
                  [NSColor colorWithDeviceRed: 220 / 255.0 green: 220 / 255.0 blue: 220 / 255.0 alpha: 1.0],
                  NSForegroundColorAttributeName, p, NSParagraphStyleAttributeName, nil];
  side = MIN(17, NSHeight([self bounds]));
  m_spiningProgress = [[GkProgressIndicator alloc]
                        initWithFrame: NSMakeRect(NSMaxX([self bounds]) - side, 0, side, side)];
  [m_spiningProgress setStyle: NSProgressIndicatorSpinningStyle];
  [m_spiningProgress setAutoresizingMask: NSViewMinXMargin];
  [m_spiningProgress setHidden: YES];
  [self addSubview: m_spiningProgress];
}

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      [self setUpStatus];
    }
  return self;
}

- (void) awakeFromNib
{
  [self setUpStatus];
}

- (void) dealloc
{
  [m_Image release];
  [m_strInfo release];
  [m_attrInfo release];
  [m_spiningProgress release];
  [super dealloc];
}

- (void) setImage: (NSImage *)image
{
  [image retain];
  [m_Image release];
  m_Image = image;
  [self setNeedsDisplay: YES];
}

- (NSImage *) image
{
  return m_Image;
}

- (void) setString: (NSString *)string
{
  NSString *copy = [string copy];

  [m_strInfo release];
  m_strInfo = copy;
  [self setNeedsDisplay: YES];
}

- (NSString *) string
{
  return m_strInfo;
}

- (GkProgressIndicator *) spinProgress
{
  return m_spiningProgress;
}

- (void) startSpinAnimation
{
  [m_spiningProgress setHidden: NO];
  [m_spiningProgress startAnimation: self];
  [self setNeedsDisplay: YES];
}

- (void) stopSpinAnimation
{
  [m_spiningProgress stopAnimation: self];
  [m_spiningProgress setHidden: YES];
  [self setNeedsDisplay: YES];
}

- (void) drawRect: (NSRect)rect
{
  NSRect b = [self bounds], spin = [m_spiningProgress frame];
  CGFloat width = NSWidth(b);

  (void)rect;
  if (m_Image != nil || ![m_spiningProgress isHidden])
    {
      NSSize s = [m_Image size];

      [m_Image drawInRect: NSMakeRect(NSMaxX(b) - s.width, NSMinY(spin), s.width, s.height) fromRect: NSZeroRect
                operation: NSCompositeSourceOver fraction: 1.0];
      width -= NSWidth(spin);
    }
  if ([m_strInfo length] > 0 && width > 0)
    {
      NSSize s = [m_strInfo sizeWithAttributes: m_attrInfo];
      CGFloat y = s.height < NSHeight(b) ? NSMinY(b) + (NSHeight(b) - s.height) / 2 : NSMinY(b);

      [m_strInfo drawInRect: NSMakeRect(NSMinX(b), y, width, MIN(s.height, NSHeight(b))) withAttributes: m_attrInfo];
    }
}

@end
