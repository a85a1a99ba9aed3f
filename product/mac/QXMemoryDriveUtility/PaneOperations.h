/* The panes' operation entry points (unlock, salvage, software write protect). */
#import "DriveInformationViewController.h"
#import "MediaInformationViewController.h"

@interface DriveInformationViewController (Operations)
/* Ejects handleDriver's card behind the spinner sheet; card insertions wait meanwhile. */
- (void) unlockDriver: (id)sender;
/* "unlockDidEnd": ends the sheet; a failure is told once the sheet has gone. */
- (void) unlockOperatorDidFinished: (NSNotification *)notification;
@end

@interface MediaInformationViewController (Operations)
/* The salvage dialogue for the card with this BSD name. */
- (void) mediaSalvage: (NSString *)bsdName;
/* "salvage_end": ejects after a failure (card still in), asks for a format or lists the card. */
- (void) didSalvageEnd: (NSNotification *)notification;
/* The software write-protect sheet for the selected drive's card. */
- (void) burnSettingOperator: (id)sender;
@end

#ifdef __cplusplus
extern "C" {
#endif
/* The one way into the format dialog: the card pane's removeAllOrFormat: with nil. */
void QXOpenFormatDialog(MediaInformationViewController *cardPane);
/* The questions for a card that needs salvage or a format, naming its drive's serial number. */
NSString *QXSalvageQuestion(NSString *driveSerial);
NSString *QXNeedFormatQuestion(NSString *driveSerial);
#ifdef __cplusplus
}
#endif
