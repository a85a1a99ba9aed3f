/* An unlock confirmation sheet: OK ends it with 1 and ejects the current drive's card under a
   spinner sheet that stays up until the eject ends; Cancel ends it with 0. */
#import <AppKit/AppKit.h>

@class SpinnerTipWinCtn;

@interface LockOrUnLockWinCnt : NSWindowController
{
  SpinnerTipWinCtn *spinnerTipWinCtn;
}
- (SpinnerTipWinCtn *) spinnerTipWinCtn;
- (void) okBtnOnClick: (id)sender;
- (void) cancelBtnOnClick: (id)sender;
- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
- (void) unlockOperatorDidFinished: (NSNotification *)notification;
@end
