/* A self-sizing modal dialog: a bold message, an informative text, up to three buttons and an
   icon by dialog type. runModal answers 1, 0, -1 or the stopped-modal response. */
#import <AppKit/AppKit.h>

@interface ZNBDialog : NSObject
{
  NSWindow *m_dialogWindow;
}
+ (ZNBDialog *) dialogWithMessageText: (NSString *)message
                        defaultButton: (NSString *)defaultTitle
                      alternateButton: (NSString *)alternateTitle
                          thirdButton: (NSString *)thirdTitle
                          informative: (NSString *)informative;
+ (ZNBDialog *) dialogWithMessageText: (NSString *)message
                        defaultButton: (NSString *)defaultTitle
                      alternateButton: (NSString *)alternateTitle
                          thirdButton: (NSString *)thirdTitle
                          informative: (NSString *)informative
                          dialogTypes: (int)type;
- (NSInteger) runModal;
- (NSWindow *) window;
- (void) setWindow: (NSWindow *)window;
- (void) windowWillClose: (NSNotification *)notification;
@end
