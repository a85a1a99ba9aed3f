#import "DriveInformationViewController.h"
#import "DriveInformationViewController+Firmware.h"
#import "UpdateDeviceWindowContr.h"
#import "InformationFields.h"
#import "Node.h"
#import "NumberFormatter.h"
#import "SpinnerTipWinCtn.h"
#import "UtilityText.h"

#import "GlintKit.h"

static const QXInformationField kDriveFields[] = {
  {@"paneModel", @selector(modelName)},
  {@"paneSerial", @selector(driverSerialNumber)},
  {@"paneFirmware", @selector(driverCurrentVersion)},
  {@"paneUpdate", @selector(driverUpdateVersion)},
  {@"paneOperatingTime", @selector(m_batteryTime)},
  {@"paneLockCounter", @selector(lockCounter)},
  {@"paneDipSwitch", @selector(dipSw)},
  {@"paneAlarm", @selector(driverCourt)},
  {@"paneDetail", @selector(driverDetail)},
};
static const int kDriveFieldCount = sizeof kDriveFields / sizeof kDriveFields[0];

@implementation DriveInformationViewController

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithNibName: nil bundle: nil]) == nil)
    return nil;
  NSView *view = [[[NSView alloc] initWithFrame: frame] autorelease];
  CGFloat y = QXAddInformationFields(view, kDriveFields, kDriveFieldCount, NSHeight(frame) - 6);
  /* The maintenance panel. */
  NSString *switches[4] = {@"paneSwitch1", @"paneSwitch2", @"paneSwitch3", @"paneSwitch4"};
  for (int i = 0; i < 4; ++i)
    {
      GkCheckBox *box = [[[GkCheckBox alloc] initWithFrame: NSMakeRect(10 + 110 * i, y - 34, 105, 20)] autorelease];
      [box setTitle: QX_TEXT(switches[i])];
      [box setTag: 301 + i];
      [box setEnabled: NO];
      [view addSubview: box];
    }
  SerialTextField *serial = [[[SerialTextField alloc] initWithFrame: NSMakeRect(10, y - 64, 120, 22)] autorelease];
  [serial setFormatter: [[[NumberFormatter alloc] init] autorelease]];
  [serial setTag: 305];
  [serial setEnabled: NO];
  [view addSubview: serial];
  GkButton *apply = [[[GkButton alloc] initWithFrame: NSMakeRect(140, y - 66, 90, 26)] autorelease];
  [apply setTitle: QX_TEXT(@"apply")];
  [apply setTag: 306];
  [apply setEnabled: NO];
  [view addSubview: apply];
  [self setView: view];
  [self addFirmwareButton];
  return self;
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [m_spinnerTipWinCnt release];
  [testWin release];
  [super dealloc];
}

- (void) setMaintenanceHidden: (BOOL)hidden
{
  for (int tag = 301; tag <= 306; ++tag)
    [[[self view] viewWithTag: tag] setHidden: hidden];
}

- (void) setMaintenanceEnabled: (BOOL)enabled
{
  for (int tag = 301; tag <= 306; ++tag)
    [(NSControl *)[[self view] viewWithTag: tag] setEnabled: enabled];
}

- (void) showNode: (id)row
{
  QXShowInformationFields([self view], kDriveFields, kDriveFieldCount, row);
  NSString *serial = [row driverSerialNumber];
  if ([serial length] > 6)
    serial = [serial substringFromIndex: [serial length] - 6];
  [(NSTextField *)[[self view] viewWithTag: 305] setStringValue: serial ? serial : @""];
}

@end
