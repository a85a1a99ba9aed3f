/* The drive pane: the selected drive row's texts, its pictures (the drive, its alarm image, its
   update image) and the maintenance panel (check boxes 301 to 304, serial field 305, apply
   button 306). */
#import <AppKit/AppKit.h>

@class SpinnerTipWinCtn;
@class UpdateDeviceWindowContr;

@interface DriveInformationViewController : NSViewController
{
  SpinnerTipWinCtn *m_spinnerTipWinCnt; /* the last unlock's */
  NSImageView *iconImage;
  NSImageView *iiconImage;
  NSImageView *driverImage;
  NSString *m_shownSerial; /* what field 305 was filled with */
  UpdateDeviceWindowContr *testWin;     /* the last drive firmware update's confirmation */
}
@property (retain) NSImageView *iconImage;
@property (retain) NSImageView *iiconImage;
@property (retain) NSImageView *driverImage;

- (id) initWithFrame: (NSRect)frame;
/* Shows the row's texts; field 305 gets the serial number's last six characters. */
- (void) showNode: (id)row;
/* 1 caution, 2 error (alarm image); 3 caution, 4 none (update image); 0 and others: no alarm
   image. */
- (void) setIconImages: (NSInteger)code;
/* Controls 301 to 306: shown in maintenance mode only; disabled at first. */
- (void) setMaintenanceHidden: (BOOL)hidden;
- (void) setMaintenanceEnabled: (BOOL)enabled;
/* Button 306 follows the switches, field 305 and the current drive's serial number. */
- (void) textFieldDidChanged: (NSNotification *)notification;
/* Switches 301 to 304 off. */
- (void) clearSwitches;
- (BOOL) switchOn: (int)tag;
/* Field 305's text when the user changed it from what the pane filled in, else nil. */
- (NSString *) editedSerial;
@end
