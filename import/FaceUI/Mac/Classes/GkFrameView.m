#import "GkFrameView.h"

#import "GkColorLib.h"
#import "GkControlSupport.h"
#import "GkFontLib.h"
#import "GkImageLib.h"
#import "GkSysButton.h"
#import "GkThemeDefines.h"
#import "NSImage+ExtensionForGlintKit.h"

#include <math.h>

const CGFloat GkTitleBarHeight = 27;
const CGFloat GkButtonStripWidth = 68;

static const CGFloat kMinWidth = 68, kMinHeight = 45;

enum { kTitled = 1, kClosable = 2, kMiniaturizable = 4, kResizable = 8 };

/* The resize grip: drawn above the content view, so no view of the content covers it or leaves
   a copy of it behind; clicks go on to the frame view. */
@interface GkResizeGripView : NSView
{
  NSImage *m_image;
}
- (id) initWithImage: (NSImage *)image;
@end

@implementation GkResizeGripView
- (id) initWithImage: (NSImage *)image
{
  if ((self = [super initWithFrame: NSMakeRect(0, 0, 14, 14)]) != nil)
    m_image = [image retain];
  return self;
}
- (void) dealloc
{
  [m_image release];
  [super dealloc];
}
- (BOOL) isFlipped { return YES; }
- (BOOL) acceptsFirstMouse: (NSEvent *)event { (void)event; return YES; }
- (void) drawRect: (NSRect)rect
{
  (void)rect;
  [m_image drawInRect: [self bounds] fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0
       respectFlipped: YES hints: nil];
}
@end

static NSRect RectAt(NSArray *rects, NSUInteger i)
{
  return [[rects objectAtIndex: i] rectValue];
}

NSRect GkDragFrame(int op, NSRect start, CGFloat dx, CGFloat dy, BOOL resizable, NSSize minSize,
                   NSSize maxSize, NSArray *visibleFrames, NSArray *fullFrames)
{
  NSRect r = start;

  if (op == 0)
    {
      r.origin.x += dx;
      r.origin.y += dy;
      if ([visibleFrames count] > 0 && [fullFrames count] > 0)
        {
          NSRect first = RectAt(visibleFrames, 0);
          NSRect all = first;
          NSUInteger i;
          CGFloat left = NSMinX(r), right = NSMaxX(r), limit;

          for (i = 1; i < [visibleFrames count]; i++)
            {
              all = NSUnionRect(all, RectAt(visibleFrames, i));
            }
          if ((left > NSMinX(first) && left < NSMaxX(first)) || (right > NSMinX(first) && right < NSMaxX(first)))
            {
              limit = NSMaxY(RectAt(fullFrames, 0)) < NSMaxY(all) ? NSMaxY(all) : NSMaxY(first);
              if (NSMaxY(r) > limit)
                {
                  r.origin.y = limit - NSHeight(r);
                }
            }
        }
      return r;
    }
  if (op == 1 && resizable)
    {
      CGFloat minW = MAX(minSize.width, kMinWidth), minH = MAX(minSize.height, kMinHeight);
      CGFloat maxW = MAX(maxSize.width, minW), maxH = MAX(maxSize.height, minH);
      CGFloat h = NSHeight(start) - dy;

      r.size.width = MIN(MAX(NSWidth(start) + dx, minW), maxW);
      r.size.height = MIN(MAX(h, minH), maxH);
      r.origin.y = r.size.height != h ? NSMaxY(start) - r.size.height : NSMinY(start) + dy;
      return r;
    }
  return NSZeroRect;
}

static NSArray *ScreenFrames(BOOL visible)
{
  NSMutableArray *a = [NSMutableArray array];
  NSEnumerator *e = [[NSScreen screens] objectEnumerator];
  NSScreen *s, *main = [[NSScreen screens] count] > 0 ? [[NSScreen screens] objectAtIndex: 0] : nil;

  if (main != nil)
    {
      [a addObject: [NSValue valueWithRect: visible ? [main visibleFrame] : [main frame]]];
    }
  while ((s = [e nextObject]) != nil)
    {
      if (s != main)
        {
          [a addObject: [NSValue valueWithRect: visible ? [s visibleFrame] : [s frame]]];
        }
    }
  return a;
}

NSArray *GkScreenVisibleFrames(void)
{
  return ScreenFrames(YES);
}

NSArray *GkScreenFullFrames(void)
{
  return ScreenFrames(NO);
}

@implementation GkFrameView

- (id) initWithFrame: (NSRect)frame
{
  (void)frame;
  [self release];
  return nil;
}

- (id) initWithFrame: (NSRect)frame styleMask: (unsigned)styleMask
{
  if ((self = [super initWithFrame: frame]) != nil)
    {
      m_colorBackground = [[GkColors() WindowBackground] retain];
      m_eDragOperation = -1;
      [self setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
      [self initWindowStyleMask: styleMask];
    }
  return self;
}

- (void) dealloc
{
  [self uninitButtonTracker];
  [m_closeBtn release];
  [m_minBtn release];
  [m_maxBtn release];
  [m_icon release];
  [m_imgTitlebar_l release];
  [m_imgTitlebar_c release];
  [m_imgTitlebar_r release];
  [m_imgResize release];
  [m_gripView release];
  [m_titleAttr release];
  [m_contentView release];
  [m_colorBackground release];
  [super dealloc];
}

- (GkSysButton *) makeStandardButton: (SEL)action frame: (NSRect)frame
{
  GkSysButton *b = [[GkSysButton alloc] initWithFrame: frame];

  [b setAutoresizingMask: NSViewNotSizable];   /* kept at the top left by resizeSubviewsWithOldSize: */
  [b setBordered: NO];
  [b setButtonType: NSMomentaryChangeButton];
  [b setImagePosition: NSImageOnly];
  [[b cell] setImageDimsWhenDisabled: NO];   /* the disabled artwork is drawn as it is */
  [b setTitle: @""];
  [b setTarget: self];
  [b setAction: action];
  [self addSubview: b];
  return b;
}

- (void) takeTitleBarImages
{
  [m_imgTitlebar_l release];
  [m_imgTitlebar_r release];
  [m_imgTitlebar_c release];
  m_imgTitlebar_l = [[GkImages() titlebarImageWithPart: 0 andState: 0] retain];
  m_imgTitlebar_r = [[GkImages() titlebarImageWithPart: 1 andState: 0] retain];
  m_imgTitlebar_c = [[GkImages() titlebarImageWithPart: 2 andState: 0] retain];
}

- (void) setTitleStatus: (unsigned)status
{
  [m_titleAttr release];
  m_titleAttr = [[GkFonts() fontAttrWithType: GkFrameViewFlag andTextStatus: status] retain];
}

- (void) initWindowStyleMask: (unsigned)styleMask
{
  NSView *content;

  m_windowStyleMask = styleMask;
  m_nDisableFlag = 0;
  if (!(styleMask & kTitled))
    {
      m_nDisableFlag = 7;
    }
  else
    {
      if (!(styleMask & kClosable))
        m_nDisableFlag |= 1;
      if (!(styleMask & kMiniaturizable))
        m_nDisableFlag |= 2;
      if (!(styleMask & kResizable))
        m_nDisableFlag |= 4;
      /* A new window is not yet key: its title is the inactive grey until it becomes key. */
      [self setTitleStatus: GkTextUnSelected];
      [self takeTitleBarImages];
      if (styleMask & kResizable)
        {
          m_imgResize = [[NSImage imageInGlintKitBundleForName: @"resize"] retain];
          if (m_imgResize != nil)
            {
              m_gripView = [[GkResizeGripView alloc] initWithImage: m_imgResize];
              [m_gripView setAutoresizingMask: NSViewNotSizable];   /* placed by resizeSubviewsWithOldSize: */
              [m_gripView setFrame: [self resizeRect]];
              [self addSubview: m_gripView];
            }
        }
      if (styleMask != kTitled)
        {
          int i;

          m_closeBtn = [self makeStandardButton: @selector(onClose:) frame: NSMakeRect(5, 5, 16, 16)];
          m_minBtn = [self makeStandardButton: @selector(onMin:) frame: NSMakeRect(23, 5, 16, 16)];
          m_maxBtn = [self makeStandardButton: @selector(onMax:) frame: NSMakeRect(41, 5, 16, 16)];
          for (i = 0; i < 3; i++)
            {
              [self setButtonAlternateImage: i];
              [self setButtonImage: i status: GkStatusRest];
            }
        }
    }
  content = [[NSView alloc] initWithFrame: [self contentAreaRect]];
  [self setContentView: content];
  [content release];
}

- (unsigned) styleMask
{
  return m_windowStyleMask;
}

/* Tracking */

- (void) uninitButtonTracker
{
  GkUntrack(self, &m_TrackingTag);
}

- (void) retrack
{
  if (m_closeBtn != nil)
    {
      GkRetrack(self, &m_TrackingTag, NSMakeRect(0, 5, GkButtonStripWidth, 16), self);
    }
}

- (void) viewWillMoveToWindow: (NSWindow *)window
{
  [self uninitButtonTracker];
  [super viewWillMoveToWindow: window];
}

- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  [self retrack];
}

- (void) setFrame: (NSRect)frame
{
  [super setFrame: frame];
  [self retrack];
}

/* GNUstep reads the vertical margins of a flipped view's subviews the other way round. */
- (void) resizeSubviewsWithOldSize: (NSSize)oldSize
{
  [super resizeSubviewsWithOldSize: oldSize];
  [m_closeBtn setFrameOrigin: NSMakePoint(5, 5)];
  [m_minBtn setFrameOrigin: NSMakePoint(23, 5)];
  [m_maxBtn setFrameOrigin: NSMakePoint(41, 5)];
  if (!NSEqualRects([m_contentView frame], [self contentAreaRect]))
    [m_contentView setFrame: [self contentAreaRect]];
  [m_gripView setFrame: [self resizeRect]];
}

- (void) setAllButtonImages: (unsigned)status
{
  [self setButtonImage: 0 status: status];
  [self setButtonImage: 1 status: status];
  [self setButtonImage: 2 status: status];
}

- (void) mouseEntered: (NSEvent *)event
{
  (void)event;
  [self setAllButtonImages: GkStatusHover];
}

- (void) mouseExited: (NSEvent *)event
{
  (void)event;
  [self setAllButtonImages: GkStatusRest];
}

/* Activation and buttons */

- (void) activeFrame: (BOOL)active
{
  if (!(m_windowStyleMask & kTitled))
    {
      return;
    }
  m_isActive = active;
  [self setTitleStatus: active ? GkTextNormal : GkTextUnSelected];
  if (!active)
    {
      [self takeTitleBarImages];
    }
  [self setNeedsDisplay: YES];
}

- (BOOL) isActive
{
  return m_isActive;
}

- (NSButton *) standardButton: (int)button
{
  switch (button)
    {
    case 0: return m_closeBtn;
    case 1: return m_minBtn;
    case 2: return m_maxBtn;
    default: return nil;
    }
}

static unsigned StyleBitOfButton(int button)
{
  return button == 0 ? kClosable : button == 1 ? kMiniaturizable : kResizable;
}

- (void) setButtonImage: (int)type status: (unsigned)status
{
  int button;
  NSButton *b;

  if (!(m_windowStyleMask & kTitled))
    {
      return;
    }
  if (type < 0 || type > 3 || status > 3)
    {
      NSLog(@"[GkFrameView:setButtonImage] Invalide button type!!\n");
      return;
    }
  button = type == 3 ? 0 : type;
  if (button == 0)
    {
      type = m_isEditing ? 3 : 0;
    }
  b = [self standardButton: button];
  if (b == nil)
    {
      return;
    }
  if ((m_windowStyleMask & StyleBitOfButton(button)) && [self isEnabledButton: button])
    {
      [b setImage: [GkImages() sysButtonImageWithType: type status: status]];
      [b setEnabled: YES];
    }
  else
    {
      [b setImage: [GkImages() sysButtonImageWithType: type status: GkStatusDisabled]];
      [b setEnabled: NO];
    }
}

- (void) setButtonAlternateImage: (int)type
{
  int button = type == 3 ? 0 : type;

  if (type < 0 || type > 3)
    {
      return;
    }
  [[self standardButton: button] setAlternateImage: [GkImages() sysButtonImageWithType: type
                                                                                  status: GkStatusPressed]];
}

- (void) setEnabled: (BOOL)flag standardButton: (int)button
{
  if (button < 0 || button > 2)
    {
      return;
    }
  if (flag)
    m_nDisableFlag &= ~(1u << button);
  else
    m_nDisableFlag |= 1u << button;
  if (m_windowStyleMask & StyleBitOfButton(button))
    {
      [self setButtonImage: button status: flag ? GkStatusRest : GkStatusDisabled];
    }
}

- (BOOL) isEnabledButton: (int)button
{
  return button >= 0 && button <= 2 && !(m_nDisableFlag & (1u << button));
}

- (void) setEditing: (BOOL)editing
{
  m_isEditing = editing;
  [self setButtonAlternateImage: editing ? 3 : 0];
  [self setButtonImage: 0 status: GkStatusRest];
}

- (BOOL) buttonActs: (int)button
{
  return [self isEnabledButton: button] && (m_windowStyleMask & StyleBitOfButton(button));
}

- (void) onClose: (id)sender
{
  (void)sender;
  if ([self buttonActs: 0])
    {
      [[self window] performClose: self];
    }
}

- (void) onMin: (id)sender
{
  (void)sender;
  if ([self buttonActs: 1])
    {
      [[self window] miniaturize: self];
    }
}

- (void) onMax: (id)sender
{
  NSPoint p;

  (void)sender;
  if (![self buttonActs: 2])
    {
      return;
    }
  [[self window] zoom: self];
  [m_contentView setFrame: [self contentAreaRect]];
  p = [self convertPoint: [[self window] mouseLocationOutsideOfEventStream] fromView: nil];
  if (!NSPointInRect(p, NSMakeRect(0, 5, GkButtonStripWidth, 16)))
    {
      [self setAllButtonImages: GkStatusRest];
    }
  [self setNeedsDisplay: YES];
}

/* Content, icon, colours */

- (NSView *) contentView
{
  return m_contentView;
}

- (void) setContentView: (NSView *)view
{
  if (view == nil)
    {
      return;
    }
  [view retain];
  [m_contentView removeFromSuperview];
  [m_contentView release];
  m_contentView = view;
  [view setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
  if (!NSEqualRects([view frame], [self contentAreaRect]))
    {
      [view setFrame: [self contentAreaRect]];
    }
  [self addSubview: view];
  if (m_gripView != nil)
    [self addSubview: m_gripView positioned: NSWindowAbove relativeTo: nil];
}

- (NSImage *) icon
{
  return m_icon;
}

- (void) setIcon: (NSImage *)icon
{
  [icon retain];
  [m_icon release];
  m_icon = icon;
  [self setNeedsDisplayTitle];
}

- (NSColor *) backgroundColor
{
  return m_colorBackground;
}

- (void) setBackgroundColor: (NSColor *)color
{
  [color retain];
  [m_colorBackground release];
  m_colorBackground = color;
  [self setNeedsDisplay: YES];
}

- (void) setNeedsDisplayTitle
{
  [self setNeedsDisplayInRect: [self titleBarRect]];
}

/* Geometry */

- (BOOL) isFlipped
{
  return YES;
}

- (BOOL) acceptsFirstMouse: (NSEvent *)event
{
  (void)event;
  return YES;
}

- (BOOL) canBecomeKeyView
{
  return YES;
}

- (NSRect) titleBarRect
{
  NSRect b = [self bounds];

  return NSMakeRect(NSMinX(b), NSMinY(b), NSWidth(b), GkTitleBarHeight);
}

- (NSRect) contentAreaRect
{
  NSRect b = [self bounds];

  if (!(m_windowStyleMask & kTitled))
    {
      return b;
    }
  return NSMakeRect(NSMinX(b), NSMinY(b) + GkTitleBarHeight, NSWidth(b), NSHeight(b) - GkTitleBarHeight);
}

- (NSRect) resizeRect
{
  NSRect b = [self bounds];

  return NSMakeRect(NSMinX(b) + NSWidth(b) - 18, NSMinY(b) + NSHeight(b) - 18, 14, 14);
}

- (NSString *) drawnTitle
{
  NSString *t = [[self window] title];

  if (t == nil)
    {
      return @"";
    }
  /* One line: each line break between words becomes a space, none is left at either end. */
  {
    NSArray *parts = [t componentsSeparatedByCharactersInSet: [NSCharacterSet newlineCharacterSet]];
    NSMutableArray *lines = [NSMutableArray arrayWithCapacity: [parts count]];
    NSEnumerator *e = [parts objectEnumerator];
    NSString *part;

    while ((part = [e nextObject]) != nil)
      {
        if ([part length] > 0)
          [lines addObject: part];
      }
    return [lines componentsJoinedByString: @" "];
  }
}

- (NSDictionary *) titleAttributes
{
  return m_titleAttr;
}

- (NSRect) titleRect
{
  NSRect bar = [self titleBarRect];
  NSSize size = [[self drawnTitle] sizeWithAttributes: m_titleAttr];
  CGFloat x = MAX(NSMinX(bar) + NSWidth(bar) / 2 - size.width / 2, GkButtonStripWidth);
  CGFloat room = NSWidth(bar) - GkButtonStripWidth;

  return NSMakeRect(floor(x), floor(NSMinY(bar) + (NSHeight(bar) - size.height) / 2),
                    MAX(MIN(size.width, room), 0), size.height);
}

/* Drawing */

- (void) drawRect: (NSRect)rect
{
  NSRect b = [self bounds];

  (void)rect;
  [m_colorBackground set];
  NSRectFill([self contentAreaRect]);
  [[GkColors() FrameBorder] set];
  NSFrameRect(b);
  if (m_windowStyleMask & kTitled)
    {
      NSRect bar = [self titleBarRect];
      CGFloat lw = [m_imgTitlebar_l size].width, rw = [m_imgTitlebar_r size].width;
      NSString *title = [self drawnTitle];

      [m_imgTitlebar_l drawInRect: NSMakeRect(NSMinX(bar), NSMinY(bar), lw, NSHeight(bar)) fromRect: NSZeroRect
                        operation: NSCompositeSourceOver fraction: 1.0];
      [m_imgTitlebar_r drawInRect: NSMakeRect(NSMaxX(bar) - rw, NSMinY(bar), rw, NSHeight(bar))
                         fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
      if (NSWidth(bar) > lw + rw)
        {
          [m_imgTitlebar_c drawInRect: NSMakeRect(NSMinX(bar) + lw, NSMinY(bar), NSWidth(bar) - lw - rw, NSHeight(bar))
                             fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0];
        }
      if ([title length] > 0)
        {
          NSRect tr = [self titleRect];

          [NSGraphicsContext saveGraphicsState];
          NSRectClip(tr);
          [title drawAtPoint: tr.origin withAttributes: m_titleAttr];
          [NSGraphicsContext restoreGraphicsState];
          if (m_icon != nil)
            {
              NSSize s = [m_icon size];
              CGFloat h = MIN(s.height, NSHeight(bar)), w = s.height > 0 ? s.width * h / s.height : 0;

              [m_icon drawInRect: NSMakeRect(NSMinX(tr) - 4 - w, NSMinY(bar) + (NSHeight(bar) - h) / 2, w, h)
                        fromRect: NSZeroRect operation: NSCompositeSourceOver fraction: 1.0
                  respectFlipped: YES hints: nil];
            }
        }
    }
}

/* Mouse */

- (int) hitFrame: (NSPoint)point
{
  NSPoint p = [self convertPoint: point fromView: nil];

  if (!NSPointInRect(p, [self bounds]))
    return -1;
  if ((m_windowStyleMask & kTitled) && NSPointInRect(p, [self titleBarRect]))
    return 0;
  if ((m_windowStyleMask & kResizable) && NSPointInRect(p, [self resizeRect]))
    return 1;
  return 2;
}

- (BOOL) isDragging
{
  return m_eDragOperation == 0 || m_eDragOperation == 1;
}

- (int) dragOperation
{
  return m_eDragOperation;
}

- (NSPoint) screenPointOf: (NSEvent *)event
{
  NSPoint p = [event locationInWindow];

  p.x = round(p.x);
  p.y = round(p.y);
  return [[self window] convertBaseToScreen: p];
}

- (void) mouseDown: (NSEvent *)event
{
  if ([event clickCount] == 2)
    {
      if ([self hitFrame: [event locationInWindow]] == 0)
        {
          [self onMin: self];
        }
      return;
    }
  m_rcInitialWindow = [[self window] frame];
  m_ptInitialLocation = [self screenPointOf: event];
  m_eDragOperation = [self hitFrame: [event locationInWindow]];
}

- (void) mouseUp: (NSEvent *)event
{
  (void)event;
  m_eDragOperation = -1;
}

- (NSRect) frameForMouseAt: (NSPoint)screenPoint visibleFrames: (NSArray *)visible fullFrames: (NSArray *)full
{
  NSWindow *w = [self window];

  if (![self isDragging])
    {
      return NSZeroRect;
    }
  return GkDragFrame(m_eDragOperation, m_rcInitialWindow, screenPoint.x - m_ptInitialLocation.x,
                     screenPoint.y - m_ptInitialLocation.y, (m_windowStyleMask & kResizable) != 0,
                     [w minSize], [w maxSize], visible, full);
}

- (NSRect) mouseDraggedEx: (NSEvent *)event
{
  return [self frameForMouseAt: [self screenPointOf: event] visibleFrames: GkScreenVisibleFrames()
                    fullFrames: GkScreenFullFrames()];
}

- (void) mouseDragged: (NSEvent *)event
{
  NSRect r = [self mouseDraggedEx: event];

  if (!NSIsEmptyRect(r))
    {
      [[self window] setFrame: r display: YES];
    }
}

/* The next view that can become key; nil when the chain comes back to a view already seen. */
- (NSView *) nextValidKeyView
{
  NSMutableSet *seen = [NSMutableSet setWithObject: [NSValue valueWithPointer: self]];
  NSView *v = [self nextKeyView];

  while (v != nil)
    {
      NSValue *key = [NSValue valueWithPointer: v];

      if ([seen containsObject: key])
        {
          return nil;
        }
      [seen addObject: key];
      if (v == [self superview])
        {
          return [v nextValidKeyView];
        }
      if ([v canBecomeKeyView])
        {
          return v;
        }
      v = [v nextKeyView];
    }
  return nil;
}

@end
