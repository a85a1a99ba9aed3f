/* The card pane: the selected card row's texts, the card picture (image view 101) and its status
   images. */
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
  NSImageView *iconImage;
  NSImageView *iiconImage;
  UpdateDeviceWindowContr *testWin;                           /* the last card firmware update's confirmation */
}
@property (retain) NSImageView *iconImage;
@property (retain) NSImageView *iiconImage;

- (id) initWithFrame: (NSRect)frame;
- (void) showNode: (id)row;
/* 0 none, 1 caution, 2 error (alarm image); 3 caution, others none (second image). */
- (void) setIconImages: (NSInteger)code;
/* The card picture by the card's model text: its last two characters "15" orange, "25" blue,
   anything else black; a shorter text leaves it. */
- (void) setCardPictureFor: (NSString *)mediaCapacity;
@end
