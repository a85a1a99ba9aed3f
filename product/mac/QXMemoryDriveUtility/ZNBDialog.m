#import "ZNBDialog.h"
#import "ZNBDialogRunModal.h"
#import "ZNBDialogView.h"

#import "GlintKit.h"

#include "UtilityLog.h"

@implementation ZNBDialog

+ (ZNBDialog *) dialogWithView: (ZNBDialogView *)view title: (NSString *)title closable: (BOOL)closable
{
  NSUInteger style = NSTitledWindowMask | (closable ? NSClosableWindowMask : 0);
  GkCustomWindow *window = [[GkCustomWindow alloc] initWithContentRect: [view frame]
                                                             styleMask: style
                                                               backing: NSBackingStoreBuffered
                                                                 defer: YES];
  [window setReleasedWhenClosed: NO]; /* the dialog owns it: closing it must not release it */
  [window setTitle: title ? title : @""];
  [window setContentView: view];
  ZNBDialog *dialog = [[[ZNBDialog alloc] init] autorelease];
  [dialog setWindow: window];
  [window release]; /* the dialog keeps it */
  return dialog;
}

+ (ZNBDialog *) dialogWithMessageText: (NSString *)message
                        defaultButton: (NSString *)defaultTitle
                      alternateButton: (NSString *)alternateTitle
                          thirdButton: (NSString *)thirdTitle
                          informative: (NSString *)informative
{
  /* Type 0: no icon, no close button. */
  return [self dialogWithMessageText: message defaultButton: defaultTitle alternateButton: alternateTitle
                         thirdButton: thirdTitle informative: informative dialogTypes: 0];
}

+ (ZNBDialog *) dialogWithMessageText: (NSString *)message
                        defaultButton: (NSString *)defaultTitle
                      alternateButton: (NSString *)alternateTitle
                          thirdButton: (NSString *)thirdTitle
                          informative: (NSString *)informative
                          dialogTypes: (int)type
{
  QX_ENTER();
  ZNBDialogView *view = [[[ZNBDialogView alloc] initWithMessage: @" " defaultButton: defaultTitle
                                                alternateButton: alternateTitle thirdButton: thirdTitle
                                                    informative: informative dialogType: type] autorelease];
  BOOL closable = type == 0x11 || type == 0x100 || type == 0x101;
  ZNBDialog *dialog = [self dialogWithView: view title: message closable: closable];
  QX_LEAVE();
  return dialog;
}

- (void) dealloc
{
  [m_dialogWindow setDelegate: nil];
  [m_dialogWindow release];
  [super dealloc];
}

- (NSWindow *) window
{
  return m_dialogWindow;
}

- (void) setWindow: (NSWindow *)window
{
  QX_ENTER();
  [window retain];
  [m_dialogWindow release];
  m_dialogWindow = window;
  QX_LEAVE();
}

- (NSInteger) runModal
{
  QX_ENTER();
  [m_dialogWindow setDelegate: self];
  NSInteger result = znbDialogRunModal(m_dialogWindow);
  if ([m_dialogWindow isVisible])
    [m_dialogWindow close];
  QX_LEAVE();
  return result;
}

- (void) windowWillClose: (NSNotification *)notification
{
  QX_ENTER();
  (void)notification;
  [m_dialogWindow orderOut: self];
  if ([NSApp modalWindow] == m_dialogWindow)
    [NSApp stopModal];
  QX_LEAVE();
}

@end
