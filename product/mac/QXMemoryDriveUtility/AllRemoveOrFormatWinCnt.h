/* The format dialog: a warning, the proposed volume label ("QXMemory" for a card that needs
   salvage, else the card's own), OK and Cancel. `stopFormatTipWindow:` checks the label (the
   dialog comes back with the text kept when it is refused), finds the handled drive's card
   again, and runs the progress window; the result is told in an alert. */
#import <AppKit/AppKit.h>

@class AllRemoveOrFormatProcessWinCnt;
@class GkTextField;

/* What the label rule says of a field text: the label used is the text, or the current label
   when the text is empty; it may hold only 0-9, A-Z, a-z and "_", not first; the text at most 32
   characters. */
typedef enum {
  QXFormatLabelAccepted = 0,
  QXFormatLabelRefused = 1,    /* a character outside the rule */
  QXFormatLabelTooLong = 2,
} QXFormatLabelCheck;

#ifdef __cplusplus
extern "C" {
#endif
QXFormatLabelCheck QXCheckFormatLabel(NSString *fieldText, NSString *currentLabel, NSString **label);
#ifdef __cplusplus
}
#endif

@interface AllRemoveOrFormatWinCnt : NSWindowController
{
  AllRemoveOrFormatProcessWinCnt *allRemoveOrFormatProcessWinCnt;
  NSString *wanings;
  NSString *tips;
  NSString *typess;
  GkTextField *volumeName;
  BOOL formatResultIsError;
  NSImageView *imageIcn;
  NSString *formatLabel;
}
@property (copy) NSString *wanings;
@property (copy) NSString *tips;
@property (copy) NSString *typess;
@property (retain) GkTextField *volumeName;
@property (retain) NSImageView *imageIcn;
@property (copy) NSString *formatLabel;
- (AllRemoveOrFormatProcessWinCnt *) allRemoveOrFormatProcessWinCnt;
- (BOOL) formatResultIsError;
- (void) awakeFromNib;
- (void) okBtnOnClick: (id)sender;
- (void) cancelBtnOnClick: (id)sender;
/* The dialog's answer: 1 OK, anything else Cancel. */
- (void) stopFormatTipWindow: (NSInteger)code;
- (void) reFormatWindow;
- (void) removeOrFormatOperatorDidEnd: (NSNotification *)notification;
- (void) sheetProgressDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
@end
