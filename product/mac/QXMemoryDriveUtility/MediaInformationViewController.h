/* The card pane: the selected card row's texts. */
#import <AppKit/AppKit.h>

@class AllRemoveOrFormatWinCnt;
@class BurnSettingWindowController;
@class SpinnerTipWinCtn;
@class UpdateDeviceWindowContr;

@interface MediaInformationViewController : NSViewController
{
  AllRemoveOrFormatWinCnt *allRemoveOrFormatCnt;              /* the last format's dialog */
  BurnSettingWindowController *m_burnSettingWindowController; /* the last write-protect sheet */
  SpinnerTipWinCtn *m_spinnerTipWinCnt;                       /* the last salvage's */
  NSString *m_salvageBsdName;                                 /* its card */
  UpdateDeviceWindowContr *testWin;                           /* the last card firmware update's confirmation */
}
- (id) initWithFrame: (NSRect)frame;
- (void) showNode: (id)row;
@end
