#import "UtilityLook.h"
#import "ZNBDialogView.h"

#include "UtilityLog.h"

static NSImage *DialogIcon(int type)
{
  NSString *name = nil;
  if (type == 1 || type == 0x100)
    name = @"icon_Error.png";
  else if (type == 0x10 || type == 0x101)
    name = @"icon_Caution.png";
  NSImage *named = name ? [NSImage imageNamed: name] : nil;
  if (named == nil)
    return nil;
  /* A copy through its TIFF data; drawn upright with respectFlipped (GNUstep honours the view's
     flip itself, so it is not marked flipped). */
  return [[[NSImage alloc] initWithData: [named TIFFRepresentation]] autorelease];
}

@implementation ZNBDialogView

- (id) initWithMessage: (NSString *)message
         defaultButton: (NSString *)defaultTitle
       alternateButton: (NSString *)alternateTitle
           thirdButton: (NSString *)thirdTitle
           informative: (NSString *)informative
{
  QX_ENTER();
  if ((self = [super initWithFrame: NSMakeRect(0, 0, 415, 100)]) == nil)
    {
      QX_LEAVE();
      return nil;
    }
  [self initDefaultButton: defaultTitle];
  [self initAlternateButton: alternateTitle];
  [self initThirdButton: thirdTitle];
  [self dialogViewWidthToFit];
  CGFloat messageHeight = [self calcTextLayout: message ? message : @"" textType: 0];
  CGFloat informativeHeight = [self calcTextLayout: informative ? informative : @"" textType: 1];
  m_messagePosition = NSMakePoint(70, 20);
  m_informativePosition = NSMakePoint(70, 20 + messageHeight + 5);
  [self setFrameSize: NSMakeSize(NSWidth([self frame]), 20 + messageHeight + 5 + informativeHeight + 72)];
  [self fixPositionForText];
  [self fixPosionForButtons];
  QX_LEAVE();
  return self;
}

- (id) initWithMessage: (NSString *)message
         defaultButton: (NSString *)defaultTitle
       alternateButton: (NSString *)alternateTitle
           thirdButton: (NSString *)thirdTitle
           informative: (NSString *)informative
            dialogType: (int)type
{
  QX_ENTER();
  self = [self initWithMessage: message defaultButton: defaultTitle alternateButton: alternateTitle
                   thirdButton: thirdTitle informative: informative];
  if (self)
    m_image = [DialogIcon(type) retain];
  QX_LEAVE();
  return self;
}

- (void) dealloc
{
  [m_messageStorage release];
  [m_informativeStorage release];
  [m_messageLayoutManager release];
  [m_informativeLayoutManager release];
  [m_messageContainer release];
  [m_informativeContainer release];
  [m_defaultButton release];
  [m_alternateButton release];
  [m_thirdButton release];
  [m_image release];
  [super dealloc];
}

- (BOOL) isFlipped
{
  return YES;
}

- (NSImage *) image
{
  return m_image;
}

- (GkButton *) makeButton: (NSString *)title action: (SEL)action
{
  GkButton *button = [[GkButton alloc] initWithFrame: NSMakeRect(0, 0, 96, 32)];
  [button setTitle: title];
  [button sizeToFit];
  NSSize size = [button frame].size;
  [button setFrameSize: NSMakeSize(MAX(size.width, 96), MAX(size.height, 32))];
  [button setTarget: self];
  [button setAction: action];
  [self addSubview: button];
  return button;
}

- (void) initDefaultButton: (NSString *)title
{
  QX_ENTER();
  m_defaultButton = [self makeButton: title ? title : @"OK" action: @selector(defaultButtonOnClick:)];
  QX_LEAVE();
}

- (void) initAlternateButton: (NSString *)title
{
  QX_ENTER();
  if (title)
    m_alternateButton = [self makeButton: title action: @selector(alternateButtonOnClick:)];
  QX_LEAVE();
}

- (void) initThirdButton: (NSString *)title
{
  QX_ENTER();
  if (title)
    m_thirdButton = [self makeButton: title action: @selector(thirdButtonOnClick:)];
  QX_LEAVE();
}

- (void) dialogViewWidthToFit
{
  QX_ENTER();
  CGFloat width = 90 + NSWidth([m_defaultButton frame]);
  if (m_alternateButton)
    width += NSWidth([m_alternateButton frame]);
  if (m_thirdButton)
    width += NSWidth([m_thirdButton frame]);
  if (width > NSWidth([self frame]))
    [self setFrameSize: NSMakeSize(width, NSHeight([self frame]))];
  QX_LEAVE();
}

- (CGFloat) calcTextLayout: (NSString *)text textType: (int)type
{
  QX_ENTER();
  NSFont *font = type == 0
    ? [NSFont boldSystemFontOfSize: [NSFont systemFontSizeForControlSize: NSRegularControlSize]]
    : [NSFont systemFontOfSize: [NSFont systemFontSizeForControlSize: NSSmallControlSize]];
  NSColor *grey = QXTextColor();
  NSDictionary *attributes = [NSDictionary dictionaryWithObjectsAndKeys: font, NSFontAttributeName,
                                             grey, NSForegroundColorAttributeName, nil];
  NSTextStorage *storage = [[NSTextStorage alloc] initWithString: text attributes: attributes];
  NSLayoutManager *layout = [[NSLayoutManager alloc] init];
  NSTextContainer *container =
    [[NSTextContainer alloc] initWithContainerSize: NSMakeSize(NSWidth([self frame]) - 90, 1.0e7)];
  [container setLineFragmentPadding: 0];
  [layout addTextContainer: container];
  [storage addLayoutManager: layout];
  [layout glyphRangeForTextContainer: container];
  CGFloat height = NSHeight([layout usedRectForTextContainer: container]);
  if (type == 0)
    {
      [m_messageStorage release];
      [m_messageLayoutManager release];
      [m_messageContainer release];
      m_messageStorage = storage;
      m_messageLayoutManager = layout;
      m_messageContainer = container;
    }
  else
    {
      [m_informativeStorage release];
      [m_informativeLayoutManager release];
      [m_informativeContainer release];
      m_informativeStorage = storage;
      m_informativeLayoutManager = layout;
      m_informativeContainer = container;
    }
  QX_LEAVE();
  return height;
}

- (void) dialogViewHeightToFit
{
  QX_ENTER();
  CGFloat message = NSHeight([m_messageLayoutManager usedRectForTextContainer: m_messageContainer]);
  CGFloat informative = NSHeight([m_informativeLayoutManager usedRectForTextContainer: m_informativeContainer]);
  [self setFrameSize: NSMakeSize(NSWidth([self frame]), 20 + message + 5 + informative + 72)];
  QX_LEAVE();
}

- (void) fixPositionForText
{
  QX_ENTER();
  CGFloat message = NSHeight([m_messageLayoutManager usedRectForTextContainer: m_messageContainer]);
  m_messagePosition = NSMakePoint(70, 20);
  m_informativePosition = NSMakePoint(70, 20 + message + 5);
  QX_LEAVE();
}

- (void) fixPosionForButtons
{
  QX_ENTER();
  NSRect bounds = [self bounds];
  NSRect d = [m_defaultButton frame];
  d.origin = NSMakePoint(NSMaxX(bounds) - 20 - NSWidth(d), NSMaxY(bounds) - 20 - NSHeight(d));
  [m_defaultButton setFrame: d];
  CGFloat right = NSMinX(d);
  if (m_alternateButton)
    {
      NSRect a = [m_alternateButton frame];
      a.origin = NSMakePoint(right - 20 - NSWidth(a), NSMinY(d));
      [m_alternateButton setFrame: a];
      right = NSMinX(a);
    }
  if (m_thirdButton)
    {
      NSRect t = [m_thirdButton frame];
      t.origin = NSMakePoint(right - 20 - NSWidth(t), NSMinY(d));
      [m_thirdButton setFrame: t];
    }
  QX_LEAVE();
}

- (void) drawRect: (NSRect)rect
{
  [super drawRect: rect];
  if (m_image)
    {
      [m_image drawInRect: NSMakeRect(20, [m_image size].height + 20, 30, 30)
                 fromRect: NSZeroRect
                operation: NSCompositeSourceOver
                 fraction: 1.0
           respectFlipped: YES
                    hints: nil];
    }
  [m_messageLayoutManager drawGlyphsForGlyphRange:
                            [m_messageLayoutManager glyphRangeForTextContainer: m_messageContainer]
                                          atPoint: m_messagePosition];
  [m_informativeLayoutManager drawGlyphsForGlyphRange:
                                [m_informativeLayoutManager glyphRangeForTextContainer: m_informativeContainer]
                                              atPoint: m_informativePosition];
}

- (void) defaultButtonOnClick: (id)sender
{
  QX_ENTER();
  (void)sender;
  [NSApp stopModalWithCode: 1];
  QX_LEAVE();
}

- (void) alternateButtonOnClick: (id)sender
{
  QX_ENTER();
  (void)sender;
  [NSApp stopModalWithCode: 0];
  QX_LEAVE();
}

- (void) thirdButtonOnClick: (id)sender
{
  QX_ENTER();
  (void)sender;
  [NSApp stopModalWithCode: -1];
  QX_LEAVE();
}

@end
