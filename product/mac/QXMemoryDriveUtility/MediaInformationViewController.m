#import "MediaInformationViewController.h"
#import "MediaInformationViewController+FirmwareAndFormat.h"
#import "AllRemoveOrFormatWinCnt.h"
#import "UpdateDeviceWindowContr.h"
#import "InformationFields.h"
#import "Node.h"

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
  QXAddInformationFields(view, kCardFields, kCardFieldCount, NSHeight(frame) - 6);
  [self setView: view];
  [self addFirmwareAndFormatButtons];
  return self;
}

- (void) dealloc
{
  [allRemoveOrFormatCnt release];
  [testWin release];
  [super dealloc];
}

- (void) showNode: (id)row
{
  QXShowInformationFields([self view], kCardFields, kCardFieldCount, row);
}

@end
