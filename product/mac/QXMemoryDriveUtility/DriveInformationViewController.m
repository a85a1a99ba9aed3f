#import "DriveInformationViewController.h"
#import "DriveInformationViewController+Firmware.h"
#import "UpdateDeviceWindowContr.h"
#import "InformationFields.h"
#import "Node.h"
#import "NumberFormatter.h"
#import "SpinnerTipWinCtn.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UtilityText.h"

#import "GlintKit.h"

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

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

@synthesize iconImage;
@synthesize iiconImage;
@synthesize driverImage;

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
      [box setTarget: self];
      [box setAction: @selector(textFieldDidChanged:)];
      [view addSubview: box];
    }
  SerialTextField *serial = [[[SerialTextField alloc] initWithFrame: NSMakeRect(10, y - 64, 120, 22)] autorelease];
  [serial setFormatter: [[[NumberFormatter alloc] init] autorelease]];
  [serial setTag: 305];
  [serial setEnabled: NO];
  [view addSubview: serial];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(textFieldDidChanged:)
                                               name: NSControlTextDidChangeNotification object: serial];
  GkButton *apply = [[[GkButton alloc] initWithFrame: NSMakeRect(140, y - 66, 90, 26)] autorelease];
  [apply setTitle: QX_TEXT(@"apply")];
  [apply setTag: 306];
  [apply setEnabled: NO];
  [view addSubview: apply];
  /* The pictures, right of the texts: the drive, its alarm image and its update image. */
  const CGFloat right = NSWidth(frame) - 10, top = NSHeight(frame) - 10;
  [self setDriverImage: [[[NSImageView alloc] initWithFrame: NSMakeRect(right - 64, top - 64, 64, 64)] autorelease]];
  [driverImage setImage: [NSImage imageNamed: @"icon_qxmemory_drive.png"]];
  [self setIiconImage: [[[NSImageView alloc] initWithFrame: NSMakeRect(right - 64 + 10, top - 120, 45, 45)] autorelease]];
  [self setIconImage: [[[NSImageView alloc] initWithFrame: NSMakeRect(right - 64 + 10, top - 172, 45, 45)] autorelease]];
  [view addSubview: driverImage];
  [view addSubview: iiconImage];
  [view addSubview: iconImage];
  [self setView: view];
  [self addFirmwareButton];
  return self;
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [m_spinnerTipWinCnt release];
  [iconImage release];
  [iiconImage release];
  [driverImage release];
  [m_shownSerial release];
  [testWin release];
  [super dealloc];
}

- (void) setIconImages: (NSInteger)code
{
  switch (code)
    {
    case 1: QXSetStatusImage(iiconImage, @"icon_Caution.png", @"alarmCautionTip"); break;
    case 2: QXSetStatusImage(iiconImage, @"icon_Error.png", @"alarmErrorTip"); break;
    case 3: QXSetStatusImage(iconImage, @"icon_Caution.png", @"updateAvailableTip"); break;
    case 4: QXSetStatusImage(iconImage, nil, nil); break;
    default: QXSetStatusImage(iiconImage, nil, nil); break;
    }
}

- (void) setMaintenanceHidden: (BOOL)hidden
{
  for (int tag = 301; tag <= 306; ++tag)
    [[[self view] viewWithTag: tag] setHidden: hidden];
}

- (void) setMaintenanceEnabled: (BOOL)enabled
{
  for (int tag = 301; tag <= 305; ++tag)
    [(NSControl *)[[self view] viewWithTag: tag] setEnabled: enabled];
  if (enabled)
    [self textFieldDidChanged: nil];
  else
    [(NSControl *)[[self view] viewWithTag: 306] setEnabled: NO];
}

- (BOOL) switchOn: (int)tag
{
  return [(NSButton *)[[self view] viewWithTag: tag] state] != 0;
}

- (void) clearSwitches
{
  for (int tag = 301; tag <= 304; ++tag)
    [(NSButton *)[[self view] viewWithTag: tag] setState: NSOffState];
  [self textFieldDidChanged: nil];
}

/* Field 305's text; while it is edited, its editor's (asking the field itself would validate the
   edit under way and lose the keys typed next). */
- (NSString *) serialText
{
  NSTextField *field = (NSTextField *)[[self view] viewWithTag: 305];
  NSText *editor = [field currentEditor];
  return editor ? [[[editor string] copy] autorelease] : [field stringValue];
}

- (void) textFieldDidChanged: (NSNotification *)notification
{
  (void)notification;
  BOOL wanted = [[self serialText] length] > 0;
  for (int tag = 301; tag <= 304 && !wanted; ++tag)
    wanted = [self switchOn: tag];
  Node *current = [(QXMemoryDriveUtilityAppDelegate *)[NSApp delegate] currentDriver];
  [(NSControl *)[[self view] viewWithTag: 306] setEnabled: wanted && [current driverSerialNumber] != nil];
}

- (NSString *) editedSerial
{
  NSString *text = [self serialText];
  return [text length] > 0 && ![text isEqualToString: m_shownSerial ? m_shownSerial : @""] ? text : nil;
}

- (void) showNode: (id)row
{
  QXShowInformationFields([self view], kDriveFields, kDriveFieldCount, row);
  NSString *serial = [row driverSerialNumber];
  if ([serial length] > 6)
    serial = [serial substringFromIndex: [serial length] - 6];
  /* The same drive shown again (a rebuilt list, a card read landing) keeps what the user typed. */
  if (![m_shownSerial isEqualToString: serial ? serial : @""])
    {
      [m_shownSerial release];
      m_shownSerial = [(serial ? serial : @"") copy];
      [(NSTextField *)[[self view] viewWithTag: 305] setStringValue: m_shownSerial];
    }
  [self textFieldDidChanged: nil];
}

@end
