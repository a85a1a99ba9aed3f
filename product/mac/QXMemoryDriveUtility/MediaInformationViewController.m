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

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static const QXInformationField kCardFields[] = {
  {@"paneVolume", @selector(volumeName)},
  {@"paneModel", @selector(mediaCapacity)},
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

@synthesize iconImage;
@synthesize iiconImage;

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
  /* The pictures, right of the texts: the card, its alarm image and its second image. */
  const CGFloat right = NSWidth(frame) - 10, top = NSHeight(frame) - 10;
  NSImageView *picture = [[[NSImageView alloc] initWithFrame: NSMakeRect(right - 64, top - 64, 64, 64)] autorelease];
  [picture setTag: 101];
  [self setIconImage: [[[NSImageView alloc] initWithFrame: NSMakeRect(right - 64 + 10, top - 120, 45, 45)] autorelease]];
  [self setIiconImage: [[[NSImageView alloc] initWithFrame: NSMakeRect(right - 64 + 10, top - 172, 45, 45)] autorelease]];
  [view addSubview: picture];
  [view addSubview: iconImage];
  [view addSubview: iiconImage];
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
  [iconImage release];
  [iiconImage release];
  [allRemoveOrFormatCnt release];
  [testWin release];
  [super dealloc];
}

- (void) showNode: (id)row
{
  QXShowInformationFields([self view], kCardFields, kCardFieldCount, row);
}

- (void) setIconImages: (NSInteger)code
{
  switch (code)
    {
    case 0: QXSetStatusImage(iconImage, nil, nil); break;
    case 1: QXSetStatusImage(iconImage, @"icon_Caution.png", @"alarmCautionTip"); break;
    case 2: QXSetStatusImage(iconImage, @"icon_Error.png", @"alarmErrorTip"); break;
    case 3: QXSetStatusImage(iiconImage, @"icon_Caution.png", @"updateAvailableTip"); break;
    default: QXSetStatusImage(iiconImage, nil, nil); break;
    }
}

- (void) setCardPictureFor: (NSString *)mediaCapacity
{
  if ([mediaCapacity length] < 2)
    return;
  NSString *tail = [mediaCapacity substringFromIndex: [mediaCapacity length] - 2];
  NSString *name = @"icon_qxmemory_media_black.png";
  if ([tail isEqualToString: @"15"])
    name = @"icon_qxmemory_media_orange.png";
  else if ([tail isEqualToString: @"25"])
    name = @"icon_qxmemory_media_blue.png";
  [(NSImageView *)[[self view] viewWithTag: 101] setImage: [NSImage imageNamed: name]];
}

@end
