/* The drive pane's firmware update: refused while the drive holds a card (the user is offered
   its ejection), else the confirmation sheet on the main window. */
#import "DriveInformationViewController.h"

@interface DriveInformationViewController (Firmware)
/* The pane's "Update firmware" button, at the bottom right of its view. */
- (void) addFirmwareButton;
- (void) driveUpdate: (id)sender;
@end

/* Replaces the pane's held confirmation controller with a new one and begins its sheet on the
   main window (the sheet runs modally: this returns when the update has been told). */
@class UpdateDeviceWindowContr;
#ifdef __cplusplus
extern "C" {
#endif
void QXBeginFirmwareUpdate(UpdateDeviceWindowContr **held, BOOL isDriver);
#ifdef __cplusplus
}
#endif
