/* The panes' operation entry points: the drive pane's unlock (eject the card and wait for its
   removal), the card pane's salvage dialogue and software write protect. The windows that do
   the work are SpinnerTipWinCtn and BurnSettingWindowController. */
#import "PaneOperations.h"
#import "MediaInformationViewController+FirmwareAndFormat.h"
#import "BurnSettingWindowController.h"
#import "CustomWindowManage.h"
#import "Data_Delegate.h"
#import "Node.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "SpinnerTipWinCtn.h"
#import "UtilityLook.h"
#import "UtilityText.h"
#import "ZNBDialogRunModal.h"
#import "driverMediaFunction.h"

#import "GlintKit.h"

#include "QxMemoryDriveUtilityLib.h"
#include "UtilityLog.h"

#include <string>

namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

@interface DriveInformationViewController (OperationSteps)
- (void) finishUnlock: (NSNumber *)result;
@end

@interface MediaInformationViewController (OperationSteps)
- (void) startSalvage: (NSString *)bsdName;
@end

namespace {

QXMemoryDriveUtilityAppDelegate *AppDelegate()
{
  return (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
}

DriveInformationViewController *DrivePane()
{
  return [[AppDelegate() dataDelegate] driveInformationViewController];
}

std::string CardPath(NSString *bsdName)
{
  return std::string("/dev/") + ([bsdName length] > 0 ? [bsdName UTF8String] : "");
}

/* A card that is not ready counts as not write-protected. */
bool HardwareProtected(const std::string &path, io_service_t service)
{
  bool protectedCard = false;
  return lib::IsMediaWriteProtected(path, protectedCard, service) && protectedCard;
}

NSInteger Alert(NSString *title, NSString *text, NSString *defaultTitle, NSString *alternateTitle,
                NSString *otherTitle, int type)
{
  CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: title
                                                       textContext: text
                                                     defaultButton: defaultTitle
                                                    altButtonTitle: alternateTitle
                                                       otherButton: otherTitle
                                                        windowType: type];
  NSInteger answer = [alert runModal];
  [alert release];
  return answer;
}

/* The operations address handleDriver: the row that holds this card (a selection made since
   may have moved it). */
void HandleCard(NSString *bsdName)
{
  NSArray *rows = [[AppDelegate() dataDelegate] deviceArray];
  for (NSUInteger i = 0; i < [rows count]; ++i)
    if ([[[rows objectAtIndex: i] m_driveBsdName] isEqualToString: bsdName])
      [AppDelegate() setHandleDriver: [rows objectAtIndex: i]];
}

void EjectCard(NSString *bsdName)
{
  HandleCard(bsdName);
  [DrivePane() unlockDriver: nil];
}

/* The drive's serial number as the drive library reads it; empty when the read fails. */
NSString *DriveSerial(const std::string &path, io_service_t service)
{
  QXDriveInformation info;
  _QXMEM_ERROR_INFO error = {};
  if (!UIUsed_GetQXDriveInformation(path, info, "", &error, service))
    return @"";
  return [NSString stringWithUTF8String: info.serialNumber.c_str()];
}

} // namespace

void QXOpenFormatDialog(MediaInformationViewController *cardPane)
{
  [cardPane removeAllOrFormat: nil];
}

/* The serial number in parentheses between the two texts, set apart from them by blanks. */
NSString *QXSalvageQuestion(NSString *driveSerial)
{
  return [NSString stringWithFormat: @"%@ (%@) %@", QX_TEXT(@"salvageDialogTextA"), driveSerial ? driveSerial : @"",
                                     QX_TEXT(@"salvageDialogTextC")];
}

NSString *QXNeedFormatQuestion(NSString *driveSerial)
{
  return [NSString stringWithFormat: @"%@ (%@)%@", QX_TEXT(@"needFormatText"), driveSerial ? driveSerial : @"",
                                     QX_TEXT(@"fullStop")];
}

@implementation DriveInformationViewController (Operations)

- (void) unlockDriver: (id)sender
{
  QX_ENTER();
  (void)sender;
  QXMemoryDriveUtilityAppDelegate *app = AppDelegate();
  if ([app handleDriver] == nil)
    {
      QX_LEAVE();
      return;
    }
  [[app currentDriver] setDriveLocked: NO];
  [m_spinnerTipWinCnt release];
  m_spinnerTipWinCnt = [[SpinnerTipWinCtn alloc] initWithWindowNibName: @"SpinnerTipWindow"];
  /* Card insertions wait from here; the sheet runs modally until the eject ends. */
  [app setBlockWinAppear: YES];
  [m_spinnerTipWinCnt runUnlockSheetOn: [app window] observer: self selector: @selector(unlockOperatorDidFinished:)];
  QX_LEAVE();
}

- (void) unlockOperatorDidFinished: (NSNotification *)notification
{
  QX_ENTER();
  [[NSNotificationCenter defaultCenter] removeObserver: self name: @"unlockDidEnd" object: [notification object]];
  [[notification object] endUnlockSheet];
  /* Told once the sheet's modal run has returned. */
  [self performSelector: @selector(finishUnlock:)
             withObject: [[notification userInfo] objectForKey: @"unlockResult"]
             afterDelay: 0];
  QX_LEAVE();
}

- (void) finishUnlock: (NSNumber *)result
{
  QX_ENTER();
  if (![result boolValue])
    Alert(QX_TEXT(@"testBoxWindowDefaultButtonTitle"), QX_TEXT(@"unlockFailedMessage"),
          QX_TEXT(@"closeButtonTitle"), nil, nil, 0);
  [AppDelegate() setBlockWinAppear: NO];
  QX_LEAVE();
}

@end

@implementation MediaInformationViewController (Operations)

- (void) mediaSalvage: (NSString *)bsdName
{
  QX_ENTER();
  const std::string path = CardPath(bsdName);
  NSString *serial = DriveSerial(path, 0);
  HandleCard(bsdName);
  if (HardwareProtected(path, 0))
    {
      Alert(QX_TEXT(@"testBoxWindowTitle"), QX_TEXT(@"format_text_one"), QX_TEXT(@"testBoxWindowDefaultButtonTitle"),
            nil, nil, 0);
      EjectCard(bsdName);
      QX_LEAVE();
      return;
    }
  for (;;)
    {
      NSString *text = QXSalvageQuestion(serial);
      NSInteger answer = Alert(QX_TEXT(@"testBoxWindowTitle"), text, QX_TEXT(@"salvageError_Salvage"),
                               QX_TEXT(@"salvageError_Format"), QX_TEXT(@"salvageError_Unlock"), 0);
      if (answer == 0)
        QXOpenFormatDialog(self);
      else if (answer == -1)
        EjectCard(bsdName);
      if (answer != 1)
        break;
      if (!lib::IsMediaInjected(path, 0))
        {
          Alert(QX_TEXT(@"salvageMediaNoInject"), QX_TEXT(@"salvageNomediaInjectText"), QX_TEXT(@"closeButtonTitle"),
                nil, nil, 0);
          break;
        }
      if (HardwareProtected(path, 0))
        {
          Alert(QX_TEXT(@"testBoxWindowOtherButtonTitle"), QX_TEXT(@"salvageDialogH"),
                QX_TEXT(@"testBoxWindowDefaultButtonTitle"), nil, nil, 0);
          EjectCard(bsdName);
          break;
        }
      if (!lib::IsNeedSalvage(path, 0))
        break;
      if (Alert(QX_TEXT(@"testBoxWindowOtherButtonTitle"), QX_TEXT(@"testBoxWindowTextContentOne"), @"OK",
                QX_TEXT(@"canceled"), nil, 16) != 1)
        continue;
      [self startSalvage: bsdName];
      break;
    }
  QX_LEAVE();
}

- (void) startSalvage: (NSString *)bsdName
{
  QX_ENTER();
  [m_salvageBsdName release];
  m_salvageBsdName = [bsdName copy];
  HandleCard(bsdName);
  [m_spinnerTipWinCnt release];
  m_spinnerTipWinCnt = [[SpinnerTipWinCtn alloc] initWithWindowNibName: @"SpinnerTipWindow"];
  [m_spinnerTipWinCnt setTtipMessage: QX_TEXT(@"testBoxWindowOtherButtonTitle")];
  [m_spinnerTipWinCnt setSpinnerTypes: 0];
  [m_spinnerTipWinCnt setSpinnerHide: [NSNumber numberWithBool: NO]];
  NSWindow *window = [m_spinnerTipWinCnt window];
  [(GkCustomWindow *)window setIcon: QXApplicationIcon()];
  [AppDelegate() setBlockWinAppear: YES];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(didSalvageEnd:)
                                               name: @"salvage_end" object: nil];
  znbDialogRunModal(window);
  QX_LEAVE();
}

- (void) didSalvageEnd: (NSNotification *)notification
{
  QX_ENTER();
  [[NSNotificationCenter defaultCenter] removeObserver: self name: @"salvage_end" object: nil];
  NSDictionary *info = [notification userInfo];
  NSString *bsdName = [info objectForKey: @"mediaBsdName"];
  if (![[info objectForKey: @"salvageResult"] boolValue])
    {
      /* A card already taken out is not ejected (that would only fail). */
      if (lib::IsMediaInjected(CardPath(m_salvageBsdName), 0))
        EjectCard(m_salvageBsdName);
    }
  else if (bsdName != nil)
    {
      io_service_t drive = 0;
      if (IsQXDMediaFromBsdname(bsdName, &drive) && lib::IsNeedFormat("", drive))
        {
          NSString *text = QXNeedFormatQuestion(DriveSerial("", drive));
          if (Alert(QX_TEXT(@"testBoxWindowTitle"), text, QX_TEXT(@"testBoxWindowAlterButtonTitle"),
                    QX_TEXT(@"testBoxWindowDefaultButtonTitle"), nil, 0) == 1)
            QXOpenFormatDialog(self);
          else
            EjectCard(bsdName);
        }
      else
        [[AppDelegate() dataDelegate] addMediaToTree: bsdName];
    }
  [AppDelegate() setBlockWinAppear: NO];
  QX_LEAVE();
}

- (void) burnSettingOperator: (id)sender
{
  QX_ENTER();
  (void)sender;
  QXMemoryDriveUtilityAppDelegate *app = AppDelegate();
  NSString *name = [[app currentDriver] m_driveBsdName];
  /* "/dev/" alone would name no card (the library takes it for a mount point). */
  if ([name length] == 0)
    {
      QX_WARN("current driver's bsdName is nil");
      QX_LEAVE();
      return;
    }
  if (HardwareProtected(CardPath(name), 0))
    {
      Alert(QX_TEXT(@"settingDialogTitle"), QX_TEXT(@"settingDialogB"), QX_TEXT(@"closeButtonTitle"), nil, nil, 1);
      QX_LEAVE();
      return;
    }
  [m_burnSettingWindowController release];
  m_burnSettingWindowController = [[BurnSettingWindowController alloc] initWithWindowNibName: @"BurnSettingWindow"];
  NSWindow *sheet = [m_burnSettingWindowController window];
  [(GkCustomWindow *)sheet setIcon: QXApplicationIcon()];
  [NSApp beginSheet: sheet modalForWindow: [app window] modalDelegate: m_burnSettingWindowController
     didEndSelector: @selector(sheetBurnSettingDidEnd:returnCode:contextInfo:) contextInfo: NULL];
  QX_LEAVE();
}

@end
