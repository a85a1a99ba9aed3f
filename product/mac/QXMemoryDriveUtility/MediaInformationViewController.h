/* The card pane: the selected card row's texts. */
#import <AppKit/AppKit.h>

@class AllRemoveOrFormatWinCnt;
@class UpdateDeviceWindowContr;

@interface MediaInformationViewController : NSViewController
{
  AllRemoveOrFormatWinCnt *allRemoveOrFormatCnt;   /* the last format's dialog */
  UpdateDeviceWindowContr *testWin;                /* the last card firmware update's confirmation */
}
- (id) initWithFrame: (NSRect)frame;
- (void) showNode: (id)row;
@end
