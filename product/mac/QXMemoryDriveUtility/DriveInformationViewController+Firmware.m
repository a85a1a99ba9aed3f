#import "DriveInformationViewController+Firmware.h"
#import "CustomWindowManage.h"
#import "Node.h"
#import "PaneOperations.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UpdateDeviceWindowContr.h"
#import "UtilityLog.h"
#import "UtilityText.h"

#import "GlintKit.h"

void QXBeginFirmwareUpdate(UpdateDeviceWindowContr **held, BOOL isDriver)
{
  [*held release];
  UpdateDeviceWindowContr *confirm = [[UpdateDeviceWindowContr alloc] initWithWindowNibName: @"UpdateWindow"];
  *held = confirm;
  [confirm setIsDriver: isDriver];
  [confirm setUpdateTitle: QX_TEXT(@"updateFirmWareText")];
  [confirm setCurrentVerText: QX_TEXT(@"updateFirmWareCurText")];
  [confirm setNewVerText: QX_TEXT(@"updateFirmWareNewText")];
  QXMemoryDriveUtilityAppDelegate *app = (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
  [NSApp beginSheet: [confirm window] modalForWindow: [app window] modalDelegate: confirm
     didEndSelector: @selector(sheetDidEnd:returnCode:contextInfo:) contextInfo: NULL];
}

@implementation DriveInformationViewController (Firmware)

- (void) addFirmwareButton
{
  NSView *view = [self view];
  GkButton *update = [[[GkButton alloc] initWithFrame: NSMakeRect(NSWidth([view frame]) - 150, 8, 140, 26)]
                      autorelease];
  [update setTitle: QX_TEXT(@"paneUpdate")];
  [update setTarget: self];
  [update setAction: @selector(driveUpdate:)];
  [view addSubview: update];
}

- (void) driveUpdate: (id)sender
{
  QX_ENTER();
  (void)sender;
  Node *drive = [(QXMemoryDriveUtilityAppDelegate *)[NSApp delegate] currentDriver];
  if ([[drive driverSerialNumber] length] == 0)
    {
      QX_LEAVE();
      return;
    }
  if ([drive m_HaveMedia])
    {
      CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"testBoxWindowDefaultButtonTitle")
                                                           textContext: QX_TEXT(@"unlockCheck")
                                                         defaultButton: QX_TEXT(@"testBoxWindowDefaultButtonTitle")
                                                        altButtonTitle: QX_TEXT(@"canceled")
                                                           otherButton: nil windowType: 0];
      const NSInteger answer = [alert runModal];
      [alert release];
      if (answer == 1)
        [self unlockDriver: nil];
      QX_LEAVE();
      return;
    }
  QXBeginFirmwareUpdate(&testWin, YES);
  QX_LEAVE();
}

@end
