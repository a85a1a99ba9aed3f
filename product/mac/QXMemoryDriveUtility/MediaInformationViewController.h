/* The card pane: the selected card row's texts. */
#import <AppKit/AppKit.h>

@class BurnSettingWindowController;
@class SpinnerTipWinCtn;

@interface MediaInformationViewController : NSViewController
{
  BurnSettingWindowController *m_burnSettingWindowController; /* the last write-protect sheet */
  SpinnerTipWinCtn *m_spinnerTipWinCnt;                       /* the last salvage's */
  NSString *m_salvageBsdName;                                 /* its card */
}
- (id) initWithFrame: (NSRect)frame;
- (void) showNode: (id)row;
@end
