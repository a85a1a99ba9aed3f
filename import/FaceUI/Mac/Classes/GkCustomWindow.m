#import "GkCustomWindow.h"

#import "GkFrameView.h"

/* GNUstep needs the miniaturizable bit to miniaturize a window at all; it draws no frame for it. */
static const NSUInteger kBorderlessMask = NSMiniaturizableWindowMask;

@implementation GkCustomWindow

+ (Class) frameViewClass
{
  return [GkFrameView class];
}

+ (NSRect) contentRectForFrameRect: (NSRect)frame styleMask: (NSUInteger)styleMask
{
  if (styleMask & NSTitledWindowMask)
    {
      frame.size.height -= 26;
    }
  return frame;
}

- (id) initWithContentRect: (NSRect)content styleMask: (NSUInteger)styleMask backing: (NSBackingStoreType)backing
                     defer: (BOOL)defer
{
  NSRect frame = content;
  NSView *old;

  (void)backing;
  (void)defer;
  if (styleMask & NSTitledWindowMask)
    {
      frame = NSOffsetRect(NSInsetRect(content, 0, -13), 0, 13);
    }
  self = [super initWithContentRect: frame styleMask: kBorderlessMask backing: NSBackingStoreBuffered defer: NO];
  if (self == nil)
    {
      return nil;
    }
  if (NSWidth(m_rcOldFrame) == 0 || NSHeight(m_rcOldFrame) == 0)
    {
      m_rcOldFrame = frame;
    }
  [self setOpaque: NO];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(windowDidDeminiaturize:)
                                               name: NSWindowDidDeminiaturizeNotification object: self];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(windowDidUpdate:)
                                               name: NSWindowDidUpdateNotification object: nil];
  old = [[super contentView] retain];
  m_frameView = [[[[self class] frameViewClass] alloc]
                  initWithFrame: NSMakeRect(0, 0, NSWidth(frame), NSHeight(frame)) styleMask: styleMask];
  [super setContentView: m_frameView];
  [m_frameView setContentView: old];
  [old release];
  return self;
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [m_frameView release];
  m_frameView = nil;
  [super dealloc];
}

- (GkFrameView *) frameView
{
  return m_frameView;
}

- (NSRect) contentRectForFrameRect: (NSRect)frame
{
  return [[self class] contentRectForFrameRect: frame styleMask: [m_frameView styleMask]];
}

- (id) contentView
{
  return m_frameView != nil ? [m_frameView contentView] : [super contentView];
}

- (void) setContentView: (NSView *)view
{
  if (m_frameView == nil)
    {
      [super setContentView: view];
      return;
    }
  [m_frameView setContentView: view];
}

/* GNUstep resizes neither the frame view nor the content view here once contentView is ours. */
- (void) setFrame: (NSRect)frame display: (BOOL)display
{
  [super setFrame: frame display: display];
  [m_frameView setFrame: NSMakeRect(0, 0, NSWidth(frame), NSHeight(frame))];
  if (display)
    {
      [m_frameView setNeedsDisplay: YES];
    }
}

- (NSImage *) icon
{
  return [m_frameView icon];
}

- (void) setIcon: (NSImage *)icon
{
  [m_frameView setIcon: icon];
}

- (NSColor *) backgroundColor
{
  return m_frameView != nil ? [m_frameView backgroundColor] : [super backgroundColor];
}

- (void) setBackgroundColor: (NSColor *)color
{
  if (m_frameView == nil)
    {
      [super setBackgroundColor: color];
      return;
    }
  [m_frameView setBackgroundColor: color];
}

- (void) setEnabled: (BOOL)flag standardButton: (int)button
{
  [m_frameView setEnabled: flag standardButton: button];
}

- (BOOL) canBecomeKeyWindow
{
  return YES;
}

- (BOOL) canBecomeMainWindow
{
  return YES;
}

- (void) becomeKeyWindow
{
  [self recalculateKeyViewLoop];
  [m_frameView activeFrame: YES];
  [super becomeKeyWindow];
}

- (void) resignKeyWindow
{
  [m_frameView activeFrame: NO];
  [super resignKeyWindow];
}

- (void) setTitle: (NSString *)title
{
  [super setTitle: title];
  if ([self isVisible])
    {
      [m_frameView setNeedsDisplayTitle];
    }
}

- (void) sendEvent: (NSEvent *)event
{
  NSEventType type = [event type];

  if ((type == NSLeftMouseDown || type == NSRightMouseDown) && [event window] != nil
      && ![[event window] isKeyWindow])
    {
      [[event window] makeKeyAndOrderFront: self];
    }
  [super sendEvent: event];
}

- (void) performClose: (id)sender
{
  id delegate = [self delegate];

  (void)sender;
  if ([delegate respondsToSelector: @selector(windowShouldClose:)] && ![delegate windowShouldClose: self])
    {
      return;
    }
  [NSApp removeWindowsItem: self];
  if ([self windowController] != nil)
    {
      [[self windowController] close];
    }
  else
    {
      [self close];
    }
}

- (void) performMiniaturize: (id)sender
{
  [self miniaturize: sender];
}

- (void) performZoom: (id)sender
{
  [self zoom: sender];
}

- (NSRect) oldFrame
{
  return m_rcOldFrame;
}

- (NSRect) windowWillUseStandardFrame: (NSWindow *)window defaultFrame: (NSRect)frame
{
  (void)frame;
  return [[window screen] ? [window screen] : [NSScreen mainScreen] visibleFrame];
}

- (NSRect) standardFrame
{
  return [self windowWillUseStandardFrame: self defaultFrame: [[NSScreen mainScreen] frame]];
}

- (BOOL) isZoomed
{
  return NSEqualRects([self frame], [self standardFrame]);
}

- (void) zoom: (id)sender
{
  id delegate = [self delegate];

  (void)sender;
  if (![self isZoomed] || NSWidth(m_rcOldFrame) == 0 || NSHeight(m_rcOldFrame) == 0)
    {
      m_rcOldFrame = [self frame];
      [self setFrame: [self standardFrame] display: YES];
      return;
    }
  if ([delegate respondsToSelector: @selector(windowShouldZoom:toFrame:)]
      && ![delegate windowShouldZoom: self toFrame: m_rcOldFrame])
    {
      return;
    }
  [self setFrame: m_rcOldFrame display: YES];
  [m_frameView setNeedsDisplay: YES];
}

- (BOOL) validateMenuItem: (id<NSMenuItem>)item
{
  SEL action = [item action];
  NSWindow *modal = [NSApp modalWindow];

  if (modal != nil && modal != self)
    {
      return NO;
    }
  if (sel_isEqual(action, @selector(performClose:)))
    return [m_frameView isEnabledButton: 0];
  if (sel_isEqual(action, @selector(performMiniaturize:)))
    return [m_frameView isEnabledButton: 1];
  if (sel_isEqual(action, @selector(performZoom:)))
    return [m_frameView isEnabledButton: 2];
  return [super validateMenuItem: item];
}

- (void) orderOut: (id)sender
{
  [NSApp removeWindowsItem: self];
  [super orderOut: sender];
}

- (void) windowDidDeminiaturize: (NSNotification *)notification
{
  (void)notification;
}

/* Borderless windows are not listed by themselves: keep the Windows menu entry. */
- (void) windowDidUpdate: (NSNotification *)notification
{
  if ([notification object] == self && [self isVisible] && [NSApp windowsMenu] != nil)
    {
      [NSApp changeWindowsItem: self title: [self title] ? [self title] : @"" filename: NO];
    }
}

@end
