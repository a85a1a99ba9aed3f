#import "GkToolTip.h"
#import "GkToolTipField.h"

#import <AppKit/AppKit.h>

const float TOOLTIP_DELAY = 2;
const float TOOLTIP_INSTANT_DELAY = 0.2f;
const float TOOLTIP_MAINTAIN_INTERVAL = 2;
const float TOOLTIP_HIDING_DELAY = 10;
const float TOOLTIP_HIDING_INTERVAL = 0.05f;
const float TOOLTIP_HIDING_DURATION = 0.6f;
const float TOOLTIP_CURSOR_OFFSET_X = 0;
const float TOOLTIP_CURSOR_OFFSET_Y = -20;
const float TOOLTIP_EXTEND_X = 5;
const float TOOLTIP_EXTEND_Y = 2;
const NSInteger GkToolTipDefaultLevel = NSPopUpMenuWindowLevel;

static GkToolTip *singleTonToolTip = nil;
static double toolTipDelay = 2.0;

static double GkNow(void)
{
  return [NSDate timeIntervalSinceReferenceDate];
}

@implementation GkToolTip

+ (GkToolTip *) sharedToolTip
{
  return singleTonToolTip;
}

+ (GkToolTip *) makeToolTip
{
  if (singleTonToolTip == nil)
    {
      toolTipDelay = TOOLTIP_DELAY;
      singleTonToolTip = [[GkToolTip alloc] init];
    }
  return singleTonToolTip;
}

+ (void) showToolTip: (NSString *)aString
{
  if ([aString length] == 0)
    {
      return;
    }
  [[self makeToolTip] showToolTip: aString];
}

+ (void) hideToolTip
{
  [singleTonToolTip hideToolTip: NO];
}

+ (void) hideToolTipInstant
{
  [singleTonToolTip hideToolTip: YES];
}

+ (void) setWindowLevel: (NSInteger)level
{
  [[self makeToolTip] setWindowLevel: level];
}

- (id) init
{
  if ((self = [super init]) != nil)
    {
      windowLevel = GkToolTipDefaultLevel;
      [[NSNotificationCenter defaultCenter] addObserver: self
                                               selector: @selector(windowDidResignKey:)
                                                   name: NSWindowDidResignKeyNotification
                                                 object: nil];
    }
  return self;
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [NSObject cancelPreviousPerformRequestsWithTarget: self];
  [self killTimer];
  [window close];
  [textField release];
  [textAttributes release];
  [string release];
  [super dealloc];
}

- (NSWindow *) window
{
  return window;
}

- (NSString *) string
{
  return string;
}

- (void) setString: (NSString *)aString
{
  if (aString != string)
    {
      NSString *old = string;

      string = [aString copy];
      [old release];
    }
}

- (void) showToolTip: (NSString *)aString
{
  double now = GkNow();

  [self setString: aString];
  lastStartTime = now;
  if (now - lastHidingTime >= TOOLTIP_MAINTAIN_INTERVAL)
    {
      toolTipDelay = TOOLTIP_DELAY;
    }
  else
    {
      [self killTimer];
      toolTipDelay = TOOLTIP_INSTANT_DELAY;
      [window setAlphaValue: 0.0];
    }
  [NSObject cancelPreviousPerformRequestsWithTarget: self selector: @selector(displayToolTip) object: nil];
  [self performSelector: @selector(displayToolTip) withObject: nil afterDelay: toolTipDelay];
}

- (void) displayToolTip
{
  NSSize size;
  NSPoint point;

  if ([string length] == 0)
    {
      return;
    }
  if (!initialized)
    {
      [self initWindow];
    }
  size = [string sizeWithAttributes: textAttributes];
  size.width = ceil(size.width) + TOOLTIP_EXTEND_X;
  size.height = ceil(size.height) + TOOLTIP_EXTEND_Y;
  point = [NSEvent mouseLocation];
  point.x += TOOLTIP_CURSOR_OFFSET_X;
  point.y += TOOLTIP_CURSOR_OFFSET_Y;
  point = [self adjustPoint: point withSize: size];

  [textField setStringValue: string];
  [window setContentSize: size];
  [window setFrameTopLeftPoint: point];
  [window setAlphaValue: 1.0];
  [window orderFront: nil];
  [self performSelector: @selector(hideToolTipOfTimer) withObject: nil afterDelay: TOOLTIP_HIDING_DELAY];
}

/* Flips the tip to the left of the cursor at the screen's right edge and above it at the bottom
   edge. A point already below the screen (the cursor within 20 points of the bottom) flips above
   the cursor too, instead of going to y 0, which would put the whole tip off screen. */
- (NSPoint) adjustPoint: (NSPoint)point withSize: (NSSize)size
{
  NSRect screen = [[NSScreen mainScreen] frame];

  if (NSMaxX(screen) <= point.x + size.width)
    {
      point.x = MAX(NSMinX(screen), point.x - size.width);
    }
  if (point.y - size.height <= NSMinY(screen))
    {
      point.y = MIN(NSMaxY(screen), point.y + size.height - TOOLTIP_CURSOR_OFFSET_Y);
    }
  return point;
}

- (void) hideToolTipOfTimer
{
  double now = GkNow();

  lastHidingTime = now;
  if (now - lastStartTime > TOOLTIP_HIDING_DELAY)
    {
      [self hideToolTip: NO];
    }
}

/* Zero size, as hidden; X11 has no empty window, so it is also taken off the screen. */
- (void) collapse
{
  [window setContentSize: NSZeroSize];
  [window orderOut: nil];
  [self setString: nil];
}

- (void) hideToolTip: (BOOL)instantly
{
  if (string == nil)
    {
      return;
    }
  lastHidingTime = GkNow();
  [self killTimer];
  if (instantly)
    {
      [self collapse];
      return;
    }
  hidingTimeLeft = TOOLTIP_HIDING_DURATION;
  if (lastHidingTime - lastStartTime < toolTipDelay)
    {
      /* Never shown: nothing to fade. */
      [self collapse];
    }
  timer = [[NSTimer scheduledTimerWithTimeInterval: TOOLTIP_HIDING_INTERVAL
                                            target: self
                                          selector: @selector(displayHidingToolTip)
                                          userInfo: nil
                                           repeats: YES] retain];
}

- (void) displayHidingToolTip
{
  [window setAlphaValue: [window alphaValue] - 1.0 / 12.0];
  hidingTimeLeft -= TOOLTIP_HIDING_INTERVAL;
  if (hidingTimeLeft < TOOLTIP_HIDING_INTERVAL)
    {
      [self collapse];
      hidingTimeLeft = 0;
      [self killTimer];
    }
}

- (void) killTimer
{
  [timer invalidate];
  [timer release];
  timer = nil;
}

- (void) initWindow
{
  NSView *content;
  NSFont *font = [NSFont toolTipsFontOfSize: [NSFont systemFontSize]];

  if (window != nil)
    {
      [window close];   /* released when closed */
      window = nil;
      [textField release];
      textField = nil;
    }
  window = [[NSWindow alloc] initWithContentRect: NSMakeRect(0, 0, 0, 0)
                                       styleMask: NSBorderlessWindowMask
                                         backing: NSBackingStoreBuffered
                                           defer: YES];
  [window setOpaque: NO];
  [window setAlphaValue: 0.0];
  [window setBackgroundColor: [NSColor colorWithDeviceRed: 180 / 255.0 green: 180 / 255.0
                                                     blue: 180 / 255.0 alpha: 1.0]];
  [window setHasShadow: YES];
  [window setLevel: windowLevel];
  [window setReleasedWhenClosed: YES];

  content = [window contentView];
  textField = [[GkToolTipField alloc] initWithFrame: [content bounds]];
  [textField setEditable: NO];
  [textField setSelectable: NO];
  [textField setBezeled: NO];
  [textField setBordered: NO];
  [textField setDrawsBackground: NO];
  [textField setAlignment: NSLeftTextAlignment];
  [textField setAutoresizingMask: NSViewWidthSizable | NSViewHeightSizable];
  [textField setFont: font];
  [textField setStringValue: @" "];
  [textAttributes release];
  textAttributes = [[[textField attributedStringValue] attributesAtIndex: 0 effectiveRange: NULL] retain];
  [content addSubview: textField];
  [window orderFront: nil];
  initialized = YES;
}

- (void) setWindowLevel: (NSInteger)level
{
  windowLevel = level;
  [self initWindow];
}

- (void) windowDidResignKey: (NSNotification *)notification
{
  (void)notification;
  [self hideToolTip: YES];
}

@end
