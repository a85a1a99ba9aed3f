/* The content of a ZNBDialog: lays its texts and buttons out and sizes itself to them. */
#import "GlintKit.h"

@class GkButton;

@interface ZNBDialogView : GkOuterFrameView
{
  NSTextStorage *m_messageStorage;       /* owns the layout manager below */
  NSTextStorage *m_informativeStorage;
  NSLayoutManager *m_messageLayoutManager;
  NSLayoutManager *m_informativeLayoutManager;
  NSTextContainer *m_messageContainer;
  NSTextContainer *m_informativeContainer;
  NSPoint m_messagePosition;
  NSPoint m_informativePosition;
  GkButton *m_defaultButton;
  GkButton *m_alternateButton;
  GkButton *m_thirdButton;
  NSImage *m_image;
}
- (id) initWithMessage: (NSString *)message
         defaultButton: (NSString *)defaultTitle
       alternateButton: (NSString *)alternateTitle
           thirdButton: (NSString *)thirdTitle
           informative: (NSString *)informative;
- (id) initWithMessage: (NSString *)message
         defaultButton: (NSString *)defaultTitle
       alternateButton: (NSString *)alternateTitle
           thirdButton: (NSString *)thirdTitle
           informative: (NSString *)informative
            dialogType: (int)type;
- (void) defaultButtonOnClick: (id)sender;
- (void) alternateButtonOnClick: (id)sender;
- (void) thirdButtonOnClick: (id)sender;
- (void) initDefaultButton: (NSString *)title;
- (void) initAlternateButton: (NSString *)title;
- (void) initThirdButton: (NSString *)title;
/* Lays the text out in its container (type 0 the message, 1 the informative text); answers its height. */
- (CGFloat) calcTextLayout: (NSString *)text textType: (int)type;
- (void) dialogViewWidthToFit;
- (void) dialogViewHeightToFit;
- (void) fixPositionForText;
- (void) fixPosionForButtons;
- (NSImage *) image;
@end
