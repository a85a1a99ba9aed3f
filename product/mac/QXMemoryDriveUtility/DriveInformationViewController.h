/* The drive pane: the selected drive row's texts and the maintenance panel (check boxes 301 to
   304, serial field 305, apply button 306). */
#import <AppKit/AppKit.h>

@class SpinnerTipWinCtn;
@class UpdateDeviceWindowContr;

@interface DriveInformationViewController : NSViewController
{
  SpinnerTipWinCtn *m_spinnerTipWinCnt; /* the last unlock's */
  UpdateDeviceWindowContr *testWin;     /* the last drive firmware update's confirmation */
}
- (id) initWithFrame: (NSRect)frame;
/* Shows the row's texts; field 305 gets the serial number's last six characters. */
- (void) showNode: (id)row;
/* Controls 301 to 306: shown in maintenance mode only; disabled at first. */
- (void) setMaintenanceHidden: (BOOL)hidden;
- (void) setMaintenanceEnabled: (BOOL)enabled;
@end
