#import "CustomWindowManage.h"
#import "UtilityLook.h"
#import "ZNBDialogRunModal.h"

#import "GlintKit.h"

#include "UtilityLog.h"

/* Close button and icon of each window type; every other type is a plain alert. */
static void TypeLook(int type, BOOL *closable, NSString **iconName, BOOL *appIcon)
{
  *closable = NO;
  *iconName = nil;
  *appIcon = NO;
  switch (type)
    {
    case 1: *iconName = @"icon_Error.png"; break;
    case 0x10: *iconName = @"icon_Caution.png"; break;
    case 0x11: *closable = YES; break;
    case 0x100: *closable = YES; *iconName = @"icon_Error.png"; break;
    case 0x101: *closable = YES; *iconName = @"icon_Caution.png"; break;
    case 0x110:
    case 0x111: *appIcon = YES; break;
    default: break;
    }
}

@implementation CustomWindowManage

- (id) initWith: (NSString *)title
    textContext: (NSString *)text
  defaultButton: (NSString *)defaultTitle
 altButtonTitle: (NSString *)alternateTitle
    otherButton: (NSString *)otherTitle
     windowType: (int)type
{
  QX_ENTER();
  if ((self = [super init]) == nil)
    {
      QX_LEAVE();
      return nil;
    }
  BOOL closable, appIcon;
  NSString *iconName;
  TypeLook(type, &closable, &iconName, &appIcon);
  BOOL withIcon = iconName != nil || appIcon;
  NSUInteger style = NSTitledWindowMask | (closable ? NSClosableWindowMask : 0);

  m_window = [[GkCustomWindow alloc] initWithContentRect: NSMakeRect(0, 0, 430, 215)
                                               styleMask: style
                                                 backing: NSBackingStoreBuffered
                                                   defer: YES];
  [m_window setTitle: title ? title : @""];
  [m_window setReleasedWhenClosed: NO];
  [m_window setIcon: QXApplicationIcon()];

  NSImageView *iconView = [[[NSImageView alloc] initWithFrame: NSMakeRect(23, 109, 45, 45)] autorelease];
  if (appIcon)
    [iconView setImage: QXApplicationIcon()];
  else if (iconName)
    [iconView setImage: [NSImage imageNamed: iconName]];

  NSRect textFrame = withIcon ? NSMakeRect(75, 17, 330, 126) : NSMakeRect(23, 17, 380, 126);
  NSTextField *field = [[[NSTextField alloc] initWithFrame: textFrame] autorelease];
  NSColor *grey = QXTextColor();
  [field setAlignment: NSLeftTextAlignment];
  [field setEditable: NO];
  [field setSelectable: NO];
  [field setBordered: NO];
  [field setBezeled: NO];
  [field setDrawsBackground: YES];
  [field setBackgroundColor: [NSColor colorWithDeviceRed: 0 green: 0 blue: 0 alpha: 0]];
  [field setTextColor: grey];
  NSDictionary *attributes = [NSDictionary dictionaryWithObjectsAndKeys:
                                             grey, NSForegroundColorAttributeName,
                                             QXAlertFont(12), NSFontAttributeName, nil];
  [field setAttributedStringValue: [[[NSAttributedString alloc] initWithString: text ? text : @""
                                                                    attributes: attributes] autorelease]];

  GkPaneView *messagePane = [[[GkPaneView alloc] initWithFrame: NSMakeRect(8, 49, 415, 157)] autorelease];
  [messagePane addSubview: iconView];
  [messagePane addSubview: field];
  GkPaneView *buttonPane = [[[GkPaneView alloc] initWithFrame: NSMakeRect(8, 8, 415, 41)] autorelease];

  struct { NSString *title; SEL action; } buttons[3] = {
    {defaultTitle, @selector(defButtonPressed)},
    {alternateTitle, @selector(altButtonPressed)},
    {otherTitle, @selector(othButtonPressed)},
  };
  int count = alternateTitle == nil ? 1 : otherTitle == nil ? 2 : 3;
  CGFloat x = 328 - 74 * (count - 1);
  for (int i = 0; i < count; ++i, x += 74)
    {
      GkButton *button = [[[GkButton alloc] initWithFrame: NSMakeRect(x, 8, 70, 25)] autorelease];
      [button setTitle: buttons[i].title ? buttons[i].title : @""];
      [button setTarget: self];
      [button setAction: buttons[i].action];
      [buttonPane addSubview: button];
    }

  GkOuterFrameView *body = [[[GkOuterFrameView alloc] initWithFrame: NSMakeRect(0, 0, 414, 199)] autorelease];
  [body addSubview: messagePane];
  [body addSubview: buttonPane];
  [m_window setContentView: body];
  QX_LEAVE();
  return self;
}

- (void) dealloc
{
  QX_ENTER();
  [m_window setDelegate: nil];
  [m_window release];
  QX_LEAVE();
  [super dealloc];
}

- (NSInteger) runModal
{
  QX_ENTER();
  [m_window setDelegate: self];
  NSInteger result = znbDialogRunModal(m_window);
  [m_window close];
  QX_LEAVE();
  return result;
}

- (NSWindow *) window
{
  QX_ENTER();
  return m_window;
}

- (void) defButtonPressed
{
  QX_ENTER();
  [NSApp stopModalWithCode: 1];
  QX_LEAVE();
}

- (void) altButtonPressed
{
  QX_ENTER();
  [NSApp stopModalWithCode: 0];
  QX_LEAVE();
}

- (void) othButtonPressed
{
  QX_ENTER();
  [NSApp stopModalWithCode: -1];
  QX_LEAVE();
}

- (void) windowWillClose: (NSNotification *)notification
{
  QX_ENTER();
  (void)notification;
  [m_window orderOut: self];
  /* Only the run of this window: closing it after its run must not end another. */
  if ([NSApp modalWindow] == m_window)
    [NSApp stopModal];
  QX_LEAVE();
}

@end
