/* A salvage choice window: the card's volume label, and Unlock (1), Format (0) and Salvage (-1)
   ending the application's modal run; closing the window stops the run. Ended as a sheet with 1,
   it checks the handled drive's card (present, not write-protected, needing salvage), asks for
   confirmation and runs the salvage under a spinner sheet. */
#import <AppKit/AppKit.h>

@class SpinnerTipWinCtn;

@interface SalvageWindowController : NSWindowController
{
  SpinnerTipWinCtn *spinnerTipWinCnt;
  NSViewController *d_driveInfomationViewController;
  NSViewController *d_mediaInfomationViewController;
  NSString *salvageVolumeLable;
  NSTextField *diskName;
}
@property (copy) NSString *salvageVolumeLable;
@property (retain) NSTextField *diskName;
@property (retain) NSViewController *d_driveInfomationViewController;
@property (retain) NSViewController *d_mediaInfomationViewController;
- (SpinnerTipWinCtn *) spinnerTipWinCnt;
- (void) awakeFromNib;
- (void) unlockBtnOnClick: (id)sender;
- (void) formatBtnOnClick: (id)sender;
- (void) salvageBtnOnClick: (id)sender;
- (void) windowWillClose: (NSNotification *)notification;
- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
@end
