#import "Data_Delegate.h"
#import "CustomWindowManage.h"
#import "DeviceListValueTransformer.h"
#import "DriveInformationViewController.h"
#import "MediaInformationViewController.h"
#import "Node.h"
#import "PaneOperations.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "SubNode.h"
#import "UtilityText.h"
#import "ZNBOutlineView.h"
#import "driverMediaFunction.h"

#include "UtilityLog.h"

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

#include <string>

namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

static NSString *const kNoAlarm = @"00-0000";

static std::string ImagePath(bool forCard)
{
  char buffer[1024];
  return getUpdateFile(buffer, sizeof buffer, forCard) ? std::string(buffer) : std::string();
}

/* "%07d" of an all-digit serial number, else the serial text itself. */
static std::string SerialForLog(NSString *serial)
{
  NSString *text = serial ? serial : @"";
  BOOL digits = [text length] > 0 && [text length] <= 9;
  for (NSUInteger i = 0; digits && i < [text length]; ++i)
    digits = [[NSCharacterSet decimalDigitCharacterSet] characterIsMember: [text characterAtIndex: i]];
  if (!digits)
    return [text UTF8String];
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%07d", [text intValue]);
  return buffer;
}

/* The operation line of an alarm that came up (level 7) or cleared (level 5). */
static void LogAlarm(Node *row, NSString *code)
{
  const std::string serial = SerialForLog([row driverSerialNumber]);
  const char *model = [row modelName] ? [[row modelName] UTF8String] : "";
  if ([code isEqualToString: kNoAlarm])
    {
      QXUtilityLogLine(QXUtilityLogSucceeded, NULL, "Alarm status Model Name:%s Drive Serial No:%s Alarm Code:%s",
                       model, serial.c_str(), [code UTF8String]);
      return;
    }
  NSMutableString *digits = [NSMutableString stringWithString: code];
  if ([digits length] > 2)
    [digits deleteCharactersInRange: NSMakeRange(2, 1)];
  QXUtilityLogLine(QXUtilityLogFailed, NULL, "Alarm status Model Name:%s Drive Serial No:%s Alarm Code:%s:%s", model,
                   serial.c_str(), [code UTF8String], [getEngMessageConvert(digits) UTF8String]);
}

/* The panes' image code of an alarm code: none, error ("00-..."), caution. */
static NSInteger AlarmImageCode(NSString *code)
{
  if ([code length] == 0 || [code isEqualToString: kNoAlarm])
    return 0;
  return [code hasPrefix: @"00"] ? 2 : 1;
}

static BOOL IsNoAlarm(NSString *code)
{
  return [[code stringByReplacingOccurrencesOfString: @"-" withString: @""] isEqualToString: @"000000"];
}

static NSInteger BySerial(id a, id b, void *context)
{
  (void)context;
  NSString *sa = [a driverSerialNumber] ? [a driverSerialNumber] : @"";
  NSString *sb = [b driverSerialNumber] ? [b driverSerialNumber] : @"";
  return [sa compare: sb];
}

static QXMemoryDriveUtilityAppDelegate *AppDelegate(void)
{
  return (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
}

/* A card read in detail off the main thread, for the row that listed it quickly. */
@interface DetailedCardRead : NSObject
{
@public
  NSString *bsdName;
  NSString *cardSerial;
  QXMediaInformation record;
  BOOL read;
}
@end

@implementation DetailedCardRead
- (void) dealloc
{
  [bsdName release];
  [cardSerial release];
  [super dealloc];
}
@end

@interface Data_Delegate (Private)
- (Node *) rowWithSerial: (NSString *)serial;
- (Node *) rowWithBsdName: (NSString *)bsdName;
- (void) checkCard: (Node *)row bsdName: (NSString *)bsdName drive: (io_service_t)drive listing: (BOOL)listing;
- (void) startDetailedCardRead: (Node *)row;
- (void) readCardInDetail: (DetailedCardRead *)job;
- (void) applyDetailedCardRead: (DetailedCardRead *)job;
@end

@implementation Data_Delegate

@synthesize deviceArray;
@synthesize mSourceListView;
@synthesize m_layoutView;
@synthesize driveInformationViewController;
@synthesize mediaInformationViewController;
@synthesize driveButtonEnabled;
@synthesize mediaButtonEnabled;

- (id) init
{
  if ((self = [super init]))
    {
      m_cards = [[NSMutableDictionary alloc] init];
      m_detailReads = [[NSMutableSet alloc] init];
    }
  return self;
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [deviceArray release];
  [mSourceListView release];
  [m_layoutView release];
  [driveInformationViewController release];
  [mediaInformationViewController release];
  [driveButtonEnabled release];
  [mediaButtonEnabled release];
  [m_rows release];
  [m_cards release];
  [m_detailReads release];
  [super dealloc];
}

- (void) awakeFromNib
{
  QX_ENTER();
  NSNotificationCenter *centre = [NSNotificationCenter defaultCenter];
  [centre addObserver: self selector: @selector(didDriverInjectNotication:) name: @"storageDeviceInjectNotication" object: nil];
  [centre addObserver: self selector: @selector(didDriverEjectNotication:) name: @"storageDeviceEjectNotication" object: nil];
  [centre addObserver: self selector: @selector(didMediaInjectNotication:) name: @"deviceInjectNotication1" object: nil];
  [centre addObserver: self selector: @selector(didMediaEjectNotication:) name: @"deviceEjectNotication1" object: nil];
  [centre addObserver: self selector: @selector(didUpdateNotication:) name: @"updateNotication" object: nil];
  [centre addObserver: self selector: @selector(outlineViewSelectionDidChange:)
                 name: ZNBOutlineViewSelectionDidChangeNotification object: mSourceListView];
  [mSourceListView setDataSource: (id)self];
  [mSourceListView setEjectTarget: self action: @selector(unlockMedia:)];
  QX_LEAVE();
}

- (Node *) rowWithSerial: (NSString *)serial
{
  for (NSUInteger i = 0; i < [deviceArray count]; ++i)
    if ([[[deviceArray objectAtIndex: i] driverSerialNumber] isEqualToString: serial])
      return [deviceArray objectAtIndex: i];
  return nil;
}

- (Node *) rowWithBsdName: (NSString *)bsdName
{
  for (NSUInteger i = 0; i < [deviceArray count]; ++i)
    if ([[[deviceArray objectAtIndex: i] m_driveBsdName] isEqualToString: bsdName])
      return [deviceArray objectAtIndex: i];
  return nil;
}

- (BOOL) isDevExist: (Node *)node
{
  return [self rowWithSerial: [node driverSerialNumber]] != nil;
}

- (void) didDriverInjectNotication: (NSNotification *)notification
{
  QX_ENTER();
  NSNumber *handle = [[notification userInfo] objectForKey: @"ServiceHandle"];
  if (handle == nil)
    {
      QX_LEAVE();
      return;
    }
  const io_service_t drive = [handle unsignedLongLongValue];
  Node *row = [[[Node alloc] init] autorelease];
  [row setM_HaveMedia: NO];
  if (deviceArray == nil)
    [self setDeviceArray: [NSMutableArray array]];
  QXDriveInformation info;
  info.alarmCode = [kNoAlarm UTF8String];
  _QXMEM_ERROR_INFO error = {};
  if (!UIUsed_GetQXDriveInformation("", info, ImagePath(false), &error, drive))
    {
      QX_WARN("can not get driver information ,when driver inject notification arrived");
      QX_LEAVE();
      return;
    }
  SetDriverInfoToNode(info, row);
  if (![[row driverCourt] isEqualToString: kNoAlarm])
    LogAlarm(row, [row driverCourt]);
  [row setSzOldAlarmCode: [row driverCourt]];
  [self setDriveButtonEnabled: [NSNumber numberWithBool: QXFirmwareIsNewer([row driverCurrentVersion], [row driverUpdateVersion]) ||
                                                         ![[AppDelegate() mainteModeFlag] boolValue]]];
  if (![self isDevExist: row])
    [deviceArray addObject: row];
  else
    for (NSUInteger i = 0; i < [deviceArray count]; ++i)
      if ([[[deviceArray objectAtIndex: i] driverSerialNumber] isEqualToString: [row driverSerialNumber]])
        [deviceArray replaceObjectAtIndex: i withObject: row];
  if ([deviceArray count] == 1)
    [AppDelegate() setCurrentDriver: row];
  if ([deviceArray count] > 0)
    {
      [AppDelegate() setDriveIconHide: [NSNumber numberWithBool: NO]];
      [driveInformationViewController setMaintenanceEnabled: YES];
    }
  [self setTreeControllerContent];
  QX_LEAVE();
}

- (void) didDriverEjectNotication: (NSNotification *)notification
{
  QX_ENTER();
  (void)notification;
  NSMutableArray *gone = [NSMutableArray array];
  for (NSUInteger i = 0; i < [deviceArray count]; ++i)
    if (!IsDriverExisting([[deviceArray objectAtIndex: i] driverSerialNumber]))
      [gone addObject: [deviceArray objectAtIndex: i]];
  [deviceArray removeObjectsInArray: gone];
  if ([deviceArray count] == 0)
    {
      [AppDelegate() setCurrentDriver: nil];
      [AppDelegate() setDriveIconHide: [NSNumber numberWithBool: YES]];
      [self setDriveButtonEnabled: [NSNumber numberWithBool: NO]];
      [driveInformationViewController setMaintenanceEnabled: NO];
    }
  [self setTreeControllerContent];
  QX_LEAVE();
}

- (void) didMediaInjectNotication: (NSNotification *)notification
{
  QX_ENTER();
  NSString *bsdName = [[notification userInfo] objectForKey: @"bsdName1"];
  io_service_t drive = 0;
  if (bsdName == nil)
    {
      QX_LEAVE();
      return;
    }
  if (!IsQXDMediaFromBsdname(bsdName, &drive))
    {
      QX_WARN("inject media is not reqyured.");
      QX_LEAVE();
      return;
    }
  QXDriveInformation info;
  _QXMEM_ERROR_INFO error = {};
  if (!UIUsed_GetQXDriveInformation("", info, ImagePath(false), &error, drive))
    {
      QX_WARN("can not get driver information.");
      QX_LEAVE();
      return;
    }
  Node *row = nil;
  for (NSUInteger i = 0; i < [deviceArray count] && row == nil; ++i)
    if (nsStrIsEqualStdStr([[deviceArray objectAtIndex: i] driverSerialNumber], info.serialNumber))
      row = [deviceArray objectAtIndex: i];
  if (row)
    {
      [row setM_driveBsdName: bsdName];
      [self checkCard: row bsdName: bsdName drive: drive listing: YES];
    }
  QX_LEAVE();
}

/* The card check: a card that needs attention raises its question and stays unlisted (what
   follows an answer, eject, salvage or format, belongs to the panes); any other is listed. */
- (void) checkCard: (Node *)row bsdName: (NSString *)bsdName drive: (io_service_t)drive listing: (BOOL)listing
{
  NSString *text = nil;
  NSString *defaultTitle = QX_TEXT(@"testBoxWindowDefaultButtonTitle");
  NSString *alternateTitle = nil;
  if (lib::IsMountErr("", drive))
    text = QX_TEXT(@"mountError");
  else if (lib::IsVirtVol("", drive))
    text = QX_TEXT(@"virtualVolume");
  else if (lib::IsPLock("", drive))
    text = QX_TEXT(@"passworkLockText");
  else if (lib::IsNeedSalvage("", drive))
    {
      [row setM_HaveMedia: NO];
      [self setTreeControllerContent];
      [AppDelegate() setHandleDriver: row];
      [mediaInformationViewController mediaSalvage: bsdName];
      return;
    }
  else if (lib::IsNeedFormat("", drive))
    {
      text = QXNeedFormatQuestion([row driverSerialNumber]);
      defaultTitle = QX_TEXT(@"testBoxWindowAlterButtonTitle");
      alternateTitle = QX_TEXT(@"testBoxWindowDefaultButtonTitle");
    }
  if (text == nil)
    {
      if (listing)
        [self addMediaToTree: bsdName];
      return;
    }
  [row setM_HaveMedia: NO];
  [self setTreeControllerContent];
  /* After the list's refresh, which points handleDriver at the selected row: the answer acts on
     this card's drive. */
  [AppDelegate() setHandleDriver: row];
  CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"testBoxWindowTitle")
                                                       textContext: text
                                                     defaultButton: defaultTitle
                                                    altButtonTitle: alternateTitle
                                                       otherButton: nil
                                                        windowType: 0];
  const NSInteger answer = [alert runModal];
  [alert release];
  if (alternateTitle != nil && answer == 1)
    QXOpenFormatDialog(mediaInformationViewController);
  else if (alternateTitle != nil || answer == 1)
    [driveInformationViewController unlockDriver: nil];
}

- (void) addMediaToTree: (NSString *)bsdName
{
  QX_ENTER();
  const std::string cardPath = std::string("/dev/") + [bsdName UTF8String];
  QXMediaInformation card;
  _QXMEM_ERROR_INFO error = {};
  /* Listed at once from the quick read (the detailed read waits for the card's volume). */
  if (!UIUsed_GetQXMediaInformation(cardPath, card, ImagePath(true), &error, false, 0))
    {
      QX_WARN("can not get media information, when add a meidi to tree.");
      QX_LEAVE();
      return;
    }
  QXDriveInformation drive;
  if (!UIUsed_GetQXDriveInformation(cardPath, drive, ImagePath(false), &error, 0))
    {
      QX_LEAVE();
      return;
    }
  Node *row = nil;
  for (NSUInteger i = 0; i < [deviceArray count] && row == nil; ++i)
    if (nsStrIsEqualStdStr([[deviceArray objectAtIndex: i] driverSerialNumber], drive.serialNumber))
      row = [deviceArray objectAtIndex: i];
  if (row == nil)
    {
      QX_LEAVE();
      return;
    }
  SetMediaInfoToNode(card, row, bsdName);
  [self setMediaButtonEnabled: [NSNumber numberWithBool: QXFirmwareIsNewer([row mediaCurrentVersion], [row mediaUpdateVersion])]];
  [self setTreeControllerContent];
  [self startDetailedCardRead: row];
  QX_LEAVE();
}

/* The detailed read waits for the card's volume: off the main thread, one at a time per card. */
- (void) startDetailedCardRead: (Node *)row
{
  NSString *key = [NSString stringWithFormat: @"%@ %@", [row m_driveBsdName], [row mediaSerialNumber]];
  if ([row m_driveBsdName] == nil || [m_detailReads containsObject: key])
    return;
  [m_detailReads addObject: key];
  DetailedCardRead *job = [[[DetailedCardRead alloc] init] autorelease];
  job->bsdName = [[row m_driveBsdName] copy];
  job->cardSerial = [[row mediaSerialNumber] copy];
  [NSThread detachNewThreadSelector: @selector(readCardInDetail:) toTarget: self withObject: job];
}

- (void) readCardInDetail: (DetailedCardRead *)job
{
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  _QXMEM_ERROR_INFO error = {};
  const std::string cardPath = std::string("/dev/") + [job->bsdName UTF8String];
  job->read = UIUsed_GetQXMediaInformation(cardPath, job->record, ImagePath(true), &error, true, 0);
  [self performSelectorOnMainThread: @selector(applyDetailedCardRead:) withObject: job waitUntilDone: NO];
  [pool release];
}

/* Only for the same card still in the same row. */
- (void) applyDetailedCardRead: (DetailedCardRead *)job
{
  [m_detailReads removeObject: [NSString stringWithFormat: @"%@ %@", job->bsdName, job->cardSerial]];
  Node *row = [self rowWithBsdName: job->bsdName];
  if (!job->read || row == nil || ![row m_HaveMedia] || ![[row mediaSerialNumber] isEqualToString: job->cardSerial])
    return;
  SetMediaInfoToNode(job->record, row, job->bsdName);
  [self setTreeControllerContent];
}

- (void) didMediaEjectNotication: (NSNotification *)notification
{
  QX_ENTER();
  NSString *bsdName = [[notification userInfo] objectForKey: @"volueName1"];
  Node *row = bsdName ? [self rowWithBsdName: bsdName] : nil;
  if (row == nil)
    {
      QX_LEAVE();
      return;
    }
  [row setM_HaveMedia: NO];
  [row setM_driveBsdName: nil];
  QXDriveInformation info;
  if (GetDriverInfoFromSerial([row driverSerialNumber], info))
    SetDriverInfoToNode(info, row);
  [self setTreeControllerContent];
  QX_LEAVE();
}

- (void) didUpdateNotication: (NSNotification *)notification
{
  QX_ENTER();
  isNomalUpdate = [[[notification userInfo] objectForKey: @"isMenuUpdate"] boolValue];
  [self updateGuiInfo];
  QX_LEAVE();
}

- (void) updateGuiInfo
{
  QX_ENTER();
  /* The alarm codes compared last, by serial number (as many drives as are listed). */
  NSMutableDictionary *previous = [NSMutableDictionary dictionary];
  for (NSUInteger i = 0; i < [deviceArray count]; ++i)
    {
      Node *row = [deviceArray objectAtIndex: i];
      if ([row driverSerialNumber] && [previous objectForKey: [row driverSerialNumber]] == nil)
        [previous setObject: [row szOldAlarmCode] ? [row szOldAlarmCode] : @"" forKey: [row driverSerialNumber]];
    }
  NSMutableArray *rows = nil;
  getAllInfoToArray(&rows, false);
  [self setDeviceArray: rows ? rows : [NSMutableArray array]];
  [rows release];
  for (NSUInteger i = 0; i < [deviceArray count]; ++i)
    {
      Node *row = [deviceArray objectAtIndex: i];
      NSString *old = [row driverSerialNumber] ? [previous objectForKey: [row driverSerialNumber]] : nil;
      if (old && ![[row driverCourt] isEqualToString: old])
        LogAlarm(row, [row driverCourt]);
      [row setSzOldAlarmCode: [row driverCourt]];
      io_service_t drive = 0;
      if ([row m_driveBsdName] && IsQXDMediaFromBsdname([row m_driveBsdName], &drive) &&
          (lib::IsMountErr("", drive) || lib::IsNeedFormat("", drive) || lib::IsPLock("", drive) ||
           lib::IsVirtVol("", drive) || lib::IsNeedSalvage("", drive)))
        [row setM_HaveMedia: NO];
    }
  [self setTreeControllerContent];
  for (NSUInteger i = 0; i < [deviceArray count]; ++i)
    {
      Node *row = [deviceArray objectAtIndex: i];
      if ([row m_HaveMedia])
        [self startDetailedCardRead: row];
    }
  /* A card that needs attention asks its question again. */
  NSArray *checked = [NSArray arrayWithArray: deviceArray];
  for (NSUInteger i = 0; i < [checked count]; ++i)
    {
      Node *row = [checked objectAtIndex: i];
      io_service_t drive = 0;
      if ([row m_driveBsdName] && IsQXDMediaFromBsdname([row m_driveBsdName], &drive))
        [self checkCard: row bsdName: [row m_driveBsdName] drive: drive listing: NO];
    }
  [driveInformationViewController clearSwitches];
  QX_LEAVE();
}

- (void) unlockMedia: (id)sender
{
  QX_ENTER();
  (void)sender;
  [driveInformationViewController unlockDriver: nil];
  QX_LEAVE();
}

- (void) updateControllerView
{
  QX_ENTER();
  [self updateGuiInfo];
  QX_LEAVE();
}

/* The periodic alarm query: each drive's fresh record; an alarm that came up or cleared is
   logged. A drive whose record cannot be read now keeps its row as it is. */
- (void) getLastErrorCalled
{
  QX_ENTER();
  NSArray *rows = [NSArray arrayWithArray: deviceArray ? deviceArray : [NSMutableArray array]];
  for (NSUInteger i = 0; i < [rows count]; ++i)
    {
      Node *row = [rows objectAtIndex: i];
      NSString *before = [[[row driverCourt] retain] autorelease];
      QXDriveInformation info;
      if ([row driverSerialNumber] == nil || !GetDriverInfoFromSerial([row driverSerialNumber], info))
        {
          QX_WARN("can not get driver information.");
          continue;
        }
      NSString *now = [NSString stringWithUTF8String: info.alarmCode.c_str()];
      SetDriverInfoToNode(info, row);
      if ([before isEqualToString: kNoAlarm] && !IsNoAlarm(now))
        LogAlarm(row, now);
      else if (before && ![before isEqualToString: kNoAlarm] && IsNoAlarm(now))
        LogAlarm(row, now);
      if ([row m_HaveMedia] && [row m_driveBsdName])
        [self startDetailedCardRead: row];
    }
  /* The panes show the selected row again, images included. */
  [self setTreeControllerContent];
  QX_LEAVE();
}

/* The maintenance panel's apply: the serial number (only when the user changed field 305) and
   the four switches, then the outcome and a rebuilt list. */
- (void) mainteModeSet: (id)sender
{
  QX_ENTER();
  (void)sender;
  Node *current = [AppDelegate() currentDriver];
  if ([current driverSerialNumber] == nil)
    {
      QX_LEAVE();
      return;
    }
  DriveInformationViewController *pane = driveInformationViewController;
  NSString *serial = [pane editedSerial];
  const io_service_t drive = getDriverHandleFormSerial([current driverSerialNumber]);
  const BOOL box1 = [pane switchOn: 301], box2 = [pane switchOn: 302], box3 = [pane switchOn: 303],
             box4 = [pane switchOn: 304];
  const BOOL config = box1 || box2 || box3 || box4;
  const BOOL serialDone = serial ? lib::MainteSetSerial("", [serial UTF8String], drive) : NO;
  const BOOL configDone = config ? lib::MainteSetConfig("", false, box4, box3, box2, box1, drive) : NO;
  NSString *key = nil;
  if (serial && config && !serialDone && !configDone)
    key = @"mainteModeAllFailedDialog";
  else if (serial && !serialDone)
    key = @"mainteMode2FailedDialog";
  else if (config && !configDone)
    key = @"mainteMode1FailedDialog";
  else if (serial || config)
    key = @"mainteSetSuccessDialog";
  CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: @"Drive Setting"
                                                       textContext: key ? QX_TEXT(key) : @""
                                                     defaultButton: @"OK"
                                                    altButtonTitle: nil
                                                       otherButton: nil
                                                        windowType: 0];
  [alert runModal];
  [alert release];
  [[NSNotificationCenter defaultCenter]
    postNotificationName: @"updateNotication"
                  object: nil
                userInfo: [NSDictionary dictionaryWithObject: [NSNumber numberWithBool: NO] forKey: @"isMenuUpdate"]];
  QX_LEAVE();
}

/* The list shows deviceArray again, keeping the selected row (a drive by its serial number, a
   card by its drive's). */
- (void) setTreeControllerContent
{
  id selected = [self selectedObject];
  NSString *serial = [selected isMedia] ? [[selected drive] driverSerialNumber] : [selected driverSerialNumber];
  BOOL card = [selected isMedia];
  NSArray *sorted = [deviceArray sortedArrayUsingFunction: BySerial context: NULL];
  [m_rows release];
  m_rows = [sorted retain];
  [m_cards removeAllObjects];
  [mSourceListView reloadData];
  for (NSInteger r = 0; serial && r < [mSourceListView numberOfRows]; ++r)
    {
      id item = [mSourceListView itemAtRow: r];
      NSString *s = [item isMedia] ? [[item drive] driverSerialNumber] : [item driverSerialNumber];
      if ([s isEqualToString: serial] && [item isMedia] == card)
        {
          [mSourceListView selectRowIndexes: [NSIndexSet indexSetWithIndex: (NSUInteger)r] byExtendingSelection: NO];
          break;
        }
    }
  [mSourceListView setNeedsDisplay: YES];
  [self outlineViewSelectionDidChange: nil];
}

- (void) outlineViewSelectionDidChange: (NSNotification *)notification
{
  (void)notification;
  id selected = [self selectedObject];
  NSView *drivePane = [driveInformationViewController view];
  NSView *cardPane = [mediaInformationViewController view];
  BOOL card = [selected isMedia];
  [mediaInformationViewController setIconImages: 0];
  [driveInformationViewController setIconImages: 4];
  if (selected)
    {
      Node *drive = card ? [selected drive] : selected;
      [AppDelegate() setCurrentDriver: drive];
      [AppDelegate() setHandleDriver: drive];
      [AppDelegate() setLockFlag: [NSNumber numberWithInt: card ? 1 : 0]];
      if (card)
        {
          [mediaInformationViewController setIconImages: AlarmImageCode([drive mediaCourt])];
          [mediaInformationViewController setCardPictureFor: [drive mediaCapacity]];
          const BOOL newer = QXFirmwareIsNewer([drive mediaCurrentVersion], [drive mediaUpdateVersion]);
          [self setMediaButtonEnabled: [NSNumber numberWithBool: newer || ![[AppDelegate() mainteModeFlag] boolValue]]];
        }
      else
        {
          const BOOL update = QXFirmwareIsNewer([drive driverCurrentVersion], [drive driverUpdateVersion]);
          [driveInformationViewController setIconImages: AlarmImageCode([drive driverCourt])];
          [driveInformationViewController setIconImages: update ? 3 : 4];
          [self setDriveButtonEnabled: [NSNumber numberWithBool: update || ![[AppDelegate() mainteModeFlag] boolValue]]];
        }
    }
  else if ([deviceArray count] == 0)
    {
      [AppDelegate() setCurrentDriver: nil];
      [AppDelegate() setLockFlag: [NSNumber numberWithInt: 0]];
      [driveInformationViewController setIconImages: 0];
    }
  NSView *shown = card ? cardPane : drivePane;
  NSView *hidden = card ? drivePane : cardPane;
  [hidden removeFromSuperview];
  if (shown && [shown superview] != m_layoutView)
    [m_layoutView addSubview: shown];
  if (card)
    [mediaInformationViewController showNode: selected];
  else
    [driveInformationViewController showNode: selected];
  [m_layoutView setNeedsDisplay: YES];
}

- (id) selectedObject
{
  NSInteger row = [mSourceListView selectedRow];
  id item = row >= 0 ? [mSourceListView itemAtRow: row] : nil;
  return [item isKindOfClass: [Node class]] ? item : nil;
}

/* ---- the list's data source ---- */

- (NSArray *) childrenOf: (id)item
{
  if (item == nil)
    return m_rows;
  NSValue *key = [NSValue valueWithNonretainedObject: item];
  NSArray *children = [m_cards objectForKey: key];
  if (children == nil && [item media])
    {
      children = [item media];
      [m_cards setObject: children forKey: key];
    }
  return children;
}

- (NSInteger) outlineView: (NSOutlineView *)view numberOfChildrenOfItem: (id)item
{
  (void)view;
  return (NSInteger)[[self childrenOf: item] count];
}

- (id) outlineView: (NSOutlineView *)view child: (NSInteger)index ofItem: (id)item
{
  (void)view;
  return [[self childrenOf: item] objectAtIndex: (NSUInteger)index];
}

- (BOOL) outlineView: (NSOutlineView *)view isItemExpandable: (id)item
{
  (void)view;
  return ![item isMedia] && [item m_HaveMedia];
}

- (id) outlineView: (NSOutlineView *)view objectValueForTableColumn: (NSTableColumn *)column byItem: (id)item
{
  (void)view;
  if ([[column identifier] isEqual: @"eject"])
    return [NSNumber numberWithInt: [item isMedia] ? 1 : 0];
  return [[[[DeviceListValueTransformer alloc] init] autorelease] transformedValue: item];
}

@end
