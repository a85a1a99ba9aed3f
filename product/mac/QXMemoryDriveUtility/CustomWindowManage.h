/* The utility's modal alert: a title, a text, one to three buttons and an icon by window type,
   in the kit's dark window. runModal answers 1 (default), 0 (alternate), -1 (other) or the
   stopped-modal response when the title bar's close button closed it. */
#import <AppKit/AppKit.h>

@class GkCustomWindow;

@interface CustomWindowManage : NSObject
{
  GkCustomWindow *m_window;
}
- (id) initWith: (NSString *)title
    textContext: (NSString *)text
  defaultButton: (NSString *)defaultTitle
 altButtonTitle: (NSString *)alternateTitle
    otherButton: (NSString *)otherTitle
     windowType: (int)type;
- (NSInteger) runModal;
- (NSWindow *) window;
- (void) defButtonPressed;
- (void) altButtonPressed;
- (void) othButtonPressed;
- (void) windowWillClose: (NSNotification *)notification;
@end
