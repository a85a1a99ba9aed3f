/* The card pane's firmware update (refused without a card ready) and format (the dialog, then
   its answer handed to the dialog with card-inserted handling held back meanwhile). */
#import "MediaInformationViewController.h"

@interface MediaInformationViewController (FirmwareAndFormat)
/* The pane's "Update firmware" and "Format" buttons, at the bottom right of its view. */
- (void) addFirmwareAndFormatButtons;
- (void) mediaUpdate: (id)sender;
/* nil from the salvage dialogue and the device model. */
- (void) removeAllOrFormat: (id)sender;
- (AllRemoveOrFormatWinCnt *) allRemoveOrFormatCnt;
@end
