#import "MediaInformationViewController.h"
#import "MediaInformationViewController+FirmwareAndFormat.h"
#import "AllRemoveOrFormatWinCnt.h"
#import "UpdateDeviceWindowContr.h"
#import "InformationFields.h"
#import "Node.h"
#import "PaneOperations.h"
#import "SpinnerTipWinCtn.h"
#import "BurnSettingWindowController.h"
#import "UtilityText.h"

#import "GlintKit.h"

static const QXInformationField kCardFields[] = {
  {@"paneVolume", @selector(volumeName)},
  {@"paneCard", @selector(mediaCapacity)},
  {@"paneSerial", @selector(mediaSerialNumber)},
  {@"paneMountState", @selector(mountState)},
  {@"paneWriteState", @selector(writeSituation)},
  {@"paneFiles", @selector(totalNumberOfFile)},
  {@"paneFreeSpace", @selector(freeSpace)},
  {@"paneFirmware", @selector(mediaCurrentVersion)},
  {@"paneUpdate", @selector(mediaUpdateVersion)},
  {@"paneAlarm", @selector(mediaCourt)},
  {@"paneDetail", @selector(mediaDetail)},
};
static const int kCardFieldCount = sizeof kCardFields / sizeof kCardFields[0];

@implementation MediaInformationViewController

- (id) initWithFrame: (NSRect)frame
{
  if ((self = [super initWithNibName: nil bundle: nil]) == nil)
    return nil;
  NSView *view = [[[NSView alloc] initWithFrame: frame] autorelease];
  CGFloat y = QXAddInformationFields(view, kCardFields, kCardFieldCount, NSHeight(frame) - 6);
  GkButton *protect = [[[GkButton alloc] initWithFrame: NSMakeRect(10, y - 36, 150, 26)] autorelease];
  [protect setTitle: QX_TEXT(@"writeProtectButton")];
  [protect setTarget: self];
  [protect setAction: @selector(burnSettingOperator:)];
  [view addSubview: protect];
  [self setView: view];
  [self addFirmwareAndFormatButtons];
  return self;
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [m_burnSettingWindowController release];
  [m_spinnerTipWinCnt release];
  [m_salvageBsdName release];
  [allRemoveOrFormatCnt release];
  [testWin release];
  [super dealloc];
}

- (void) showNode: (id)row
{
  QXShowInformationFields([self view], kCardFields, kCardFieldCount, row);
}

@end
