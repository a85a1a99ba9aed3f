#import "driverMediaFunction.h"
#import "Node.h"

#import "UtilityText.h"

#include "UtilityLog.h"
#include "qxbsd_gestalt.h"

#include <cstring>
#include <vector>

namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

static NSString *const kDriveImage = @"/Contents/Resources/accessory/QX-T7PKG.bin";
static NSString *const kCardImage = @"/Contents/Resources/accessory/QX-T7PKG_TOLVEN.bin";
static const uint32_t kFileCountNotRead = 0xFFFFFFFF;

namespace {

// Drive and card texts are UTF-8 (a label may hold any character).
NSString *text(const std::string &s)
{
  return [[[NSString alloc] initWithBytes: s.data() length: s.size() encoding: NSUTF8StringEncoding] autorelease];
}

// The first child's first child in the service plane: a drive's card media object, or 0.
io_registry_entry_t cardMediaOf(io_service_t drive)
{
  std::vector<io_registry_entry_t> children;
  if (IORegistryEntryGetChildEntries(drive, kIOServicePlane, &children) != kIOReturnSuccess || children.empty())
    return 0;
  std::vector<io_registry_entry_t> grandchildren;
  if (IORegistryEntryGetChildEntries(children[0], kIOServicePlane, &grandchildren) != kIOReturnSuccess ||
      grandchildren.empty())
    return 0;
  return grandchildren[0];
}

// The "BSD Name" of a drive's card, nil without one.
NSString *bsdNameOf(io_service_t drive)
{
  const io_registry_entry_t media = cardMediaOf(drive);
  if (!media)
    return nil;
  const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
  return name.getString() ? text(*name.getString()) : nil;
}

bool blockStorageDevices(std::vector<io_service_t> &services)
{
  return IOServiceGetMatchingServices(IOServiceMatching("IOBlockStorageDevice"), &services) == kIOReturnSuccess;
}

// The image path for the drive library; empty (no image, so no update) when it does not fit.
std::string imagePath(bool forCard)
{
  char buffer[1024];
  return getUpdateFile(buffer, sizeof buffer, forCard) ? std::string(buffer) : std::string();
}

// The alarm code without its dash, looked up.
NSString *alarmDetail(NSString *code)
{
  NSMutableString *digits = [NSMutableString stringWithString: code];
  [digits deleteCharactersInRange: NSMakeRange(2, 1)];
  return getMessageConvert(digits);
}

} // namespace

bool isEqualCFString(NSString *a, NSString *b)
{
  QX_ENTER();
  if ([a isEqualToString: b])
    return true;
  QX_LEAVE();
  return false;
}

bool isSupportQXStorage(io_service_t service)
{
  QX_ENTER();
  std::string className;
  const bool ours = IOObjectGetClass(service, &className) == kIOReturnSuccess &&
                    isEqualCFString(text(className), @"IOStorageServices4QX");
  QX_LEAVE();
  return ours;
}

bool IsQXDMediaFromBsdname(NSString *name, io_service_t *service)
{
  QX_ENTER();
  std::vector<io_service_t> drives;
  if (!blockStorageDevices(drives))
    {
      QX_LEAVE();
      return false;
    }
  for (io_service_t drive : drives)
    {
      if (isSupportQXStorage(drive) && [bsdNameOf(drive) isEqualToString: name])
        {
          if (service)
            *service = drive;
          QX_LEAVE();
          return true;
        }
    }
  QX_LEAVE();
  return false;
}

bool getDriverHandleAndInfoAndBsdNameFormSerial(NSString *serial, io_service_t *service, QXDriveInformation *info,
                                                NSString **bsdName)
{
  QX_ENTER();
  std::vector<io_service_t> drives;
  if (!blockStorageDevices(drives))
    {
      QX_LEAVE();
      return false;
    }
  const std::string image = imagePath(false);
  for (io_service_t drive : drives)
    {
      if (!isSupportQXStorage(drive))
        continue;
      QXDriveInformation record;
      _QXMEM_ERROR_INFO error = {};
      if (!UIUsed_GetQXDriveInformation("", record, image, &error, drive) ||
          ![text(record.serialNumber) isEqualToString: serial])
        continue;
      if (bsdName)
        *bsdName = [bsdNameOf(drive) retain];
      if (service)
        *service = drive;
      if (info)
        *info = record;
      QX_LEAVE();
      return true;
    }
  QX_LEAVE();
  return false;
}

io_service_t getDriverHandleFormSerial(NSString *serial)
{
  QX_ENTER();
  io_service_t service = 0;
  if (!getDriverHandleAndInfoAndBsdNameFormSerial(serial, &service, nullptr, nullptr))
    service = 0;
  QX_LEAVE();
  return service;
}

bool GetDriverInfoFromSerial(NSString *serial, QXDriveInformation &info)
{
  QX_ENTER();
  return getDriverHandleAndInfoAndBsdNameFormSerial(serial, nullptr, &info, nullptr);
}

NSString *getMediaBsdnameForDriverSerial(NSString *serial)
{
  QX_ENTER();
  NSString *name = nil;
  if (!getDriverHandleAndInfoAndBsdNameFormSerial(serial, nullptr, nullptr, &name))
    name = nil;
  QX_LEAVE();
  return [name autorelease];
}

bool IsDriverExisting(NSString *serial)
{
  QX_ENTER();
  QX_LEAVE();
  QXDriveInformation unused;
  return GetDriverInfoFromSerial(serial, unused);
}

void getAllInfoToArray(NSMutableArray **array, bool detailedCardRead)
{
  QX_ENTER();
  std::vector<io_service_t> drives;
  if (!array || !blockStorageDevices(drives))
    {
      QX_LEAVE();
      return;
    }
  if (*array == nil)
    *array = [[NSMutableArray alloc] init];
  const std::string driveImage = imagePath(false);
  const std::string cardImage = imagePath(true);
  for (io_service_t drive : drives)
    {
      if (!isSupportQXStorage(drive) || !lib::IsQXMemoryDevice("", drive))
        continue;
      Node *row = [[Node alloc] init];
      [row setM_HaveMedia: NO];
      QXDriveInformation driveRecord;
      _QXMEM_ERROR_INFO error = {};
      if (UIUsed_GetQXDriveInformation("", driveRecord, driveImage, &error, drive))
        SetDriverInfoToNode(driveRecord, row);
      if (cardMediaOf(drive))
        {
          NSString *name = bsdNameOf(drive);
          if (name != nil)
            {
              const std::string cardPath = std::string("/dev/") + [name UTF8String];
              // All five are asked, whatever the first answers.
              const bool format = lib::IsNeedFormat(cardPath, drive);
              const bool salvage = lib::IsNeedSalvage(cardPath, drive);
              const bool mountError = lib::IsMountErr(cardPath, drive);
              const bool virtualVolume = lib::IsVirtVol(cardPath, drive);
              const bool passwordLock = lib::IsPLock(cardPath, drive);
              const bool attention = format || salvage || mountError || virtualVolume || passwordLock;
              QXMediaInformation cardRecord;
              _QXMEM_ERROR_INFO cardError = {};
              const bool detail = !attention && detailedCardRead;
              const bool read = UIUsed_GetQXMediaInformation(cardPath, cardRecord, cardImage, &cardError, detail, drive);
              [row setM_HaveMedia: !attention];
              if (read)
                SetMediaInfoToNode(cardRecord, row, name);
              else
                QX_WARN("warning:can not get media information");
            }
        }
      [*array addObject: row];
      [row release];
    }
  QX_LEAVE();
}

void SetDriverInfoToNode(QXDriveInformation info, Node *node)
{
  QX_ENTER();
  [node setDipSw: info.dipSwitch == 0 ? @"OK" : info.dipSwitch == 1 ? @"NG" : @"---"];
  [node setModelName: text(info.modelName)];
  [node setDriverSerialNumber: text(info.serialNumber)];
  [node setDriverCurrentVersion: text(info.currentVersion)];
  [node setDriverUpdateVersion: text(info.updateVersion)];
  [node setM_batteryTime: [NSString stringWithFormat: @"%@ h", text(info.powerOnHours)]];
  [node setLockCounter: text(info.lockCounter)];
  NSString *code = text(info.alarmCode);
  [node setDriverCourt: code];
  if ([code length] > 2)
    [node setDriverDetail: alarmDetail(code)];
  QX_LEAVE();
}

void SetMediaInfoToNode(QXMediaInformation info, Node *node, NSString *bsdName)
{
  QX_ENTER();
  [node setM_HaveMedia: YES];
  [node setIsNeedSalvage: info.needSalvage];
  [node setIsWp: info.writeStatus == QXWriteStatusReadOnlyHard];
  [node setM_driveBsdName: bsdName];
  [node setMediaCurrentVersion: text(info.currentVersion)];
  [node setMediaUpdateVersion: text(info.updateVersion)];
  [node setMediaSerialNumber: text(info.mediaSerialNumber)];
  NSString *code = text(info.alarmCode);
  [node setMediaCourt: code];
  if ([code length] > 2)
    [node setMediaDetail: alarmDetail(code)];
  [node setVolumeName: text(info.volumeName)];
  [node setMediaCapacity: text(info.mediaCapacity)];
  // A count that was not read (quick read, or a card that needs attention) shows "---".
  if (info.totalNumberOfFile == kFileCountNotRead)
    [node setTotalNumberOfFile: @"---"];
  else
    [node setTotalNumberOfFile: [NSString stringWithFormat: @"%lu", (unsigned long)info.totalNumberOfFile]];
  double gigabytes = double(info.freeSpace) / 1e9;
  if (gigabytes > 4294967295.0)
    gigabytes = 4294967295.0;
  [node setFreeSpace: [NSString stringWithFormat: @"%u GByte", (unsigned)gigabytes]];
  [node setMountState: QXMountStatusToString(info.mountStatus)];
  [node setWriteSituation: QXWriteStatusToString(info.writeStatus)];
  [node setBMountState: info.writeStatus != QXWriteStatusReadWrite ? 1 : 0];
  QX_LEAVE();
}

bool QXFirmwareIsNewer(NSString *current, NSString *image)
{
  if ([current length] == 0 || [image length] == 0)
    return false;
  return [current compare: image options: NSNumericSearch] == NSOrderedAscending;
}

bool getUpdateFileInBundle(NSString *bundlePath, char *buffer, size_t size, bool forCard)
{
  QX_ENTER();
  if (!buffer || size == 0)
    {
      QX_LEAVE();
      return false;
    }
  const char *path = [[bundlePath stringByAppendingString: forCard ? kCardImage : kDriveImage] UTF8String];
  // A path cut to the buffer would name another file.
  if (!path || std::strlen(path) + 1 > size)
    {
      buffer[0] = '\0';
      QX_LEAVE();
      return false;
    }
  std::memcpy(buffer, path, std::strlen(path) + 1);
  QX_LEAVE();
  return true;
}

bool getUpdateFile(char *buffer, size_t size, bool forCard)
{
  return getUpdateFileInBundle([[NSBundle mainBundle] bundlePath], buffer, size, forCard);
}

NSString *QXWriteStatusToString(QXWriteStatus status)
{
  QX_ENTER();
  NSString *result = @"unknown";
  switch (status)
    {
    case QXWriteStatusReadWrite: result = QX_TEXT(@"TEXT_WRITESTATUS_READWRITE"); break;
    case QXWriteStatusReadOnlyHard: result = QX_TEXT(@"TEXT_WRITESTATUS_READONLY_HARD"); break;
    case QXWriteStatusReadOnlySoft: result = QX_TEXT(@"TEXT_WRITESTATUS_READONLY_SOFT"); break;
    case QXWriteStatusReadOnlyHardSoft: result = QX_TEXT(@"TEXT_WRITESTATUS_READONLY_HARDSOFT"); break;
    }
  QX_LEAVE();
  return result;
}

NSString *QXMountStatusToString(QXMountStatus status)
{
  QX_ENTER();
  NSString *result = @"";
  switch (status)
    {
    case QXMountStatusUnsupportedMedia: result = QX_TEXT(@"TEXT_MOUNTSTATUS_UNSUPPORTED_MEDIA"); break;
    case QXMountStatusNoError: result = QX_TEXT(@"TEXT_MOUNTSTATUS_NO_ERROR"); break;
    case QXMountStatusSalvage: result = QX_TEXT(@"TEXT_MOUNTSTATUS_SALVAGE"); break;
    case QXMountStatusSalvageInProcess: result = QX_TEXT(@"TEXT_MOUNTSTATUS_SALVAGE_IN_PROCESS"); break;
    case QXMountStatusFormatInProcess: result = QX_TEXT(@"TEXT_MOUNTSTATUS_FORMAT_IN_PROCESS"); break;
    case QXMountStatusInconsistedVolume: result = QX_TEXT(@"TEXT_MOUNTSTATUS_INCONSISTED_VOLUME_UNRECOVERABLE"); break;
    default: break;
    }
  QX_LEAVE();
  return result;
}

NSString *QXAlarmTypeToString(int type)
{
  QX_ENTER();
  NSString *result = type == 0 ? QX_TEXT(@"TEXT_LOGTYPE_INF")
                   : type == 1 ? QX_TEXT(@"TEXT_LOGTYPE_WAR")
                   : type == 2 ? QX_TEXT(@"TEXT_LOGTYPE_ERR")
                               : @"unknown";
  QX_LEAVE();
  return result;
}

NSString *getMessageConvert(NSString *key)
{
  QX_ENTER();
  NSString *found = QX_TEXT(key);
  return (found == nil || [found length] == 0 || [found isEqualToString: key]) ? @"---" : found;
}

NSString *getEngMessageConvert(NSString *key)
{
  QX_ENTER();
  // The English table itself, whatever language the user reads.
  NSString *folder = [[NSBundle mainBundle] pathForResource: @"English" ofType: @"lproj"];
  NSString *table = [NSString stringWithContentsOfFile: [folder stringByAppendingPathComponent: @"Localizable.strings"]];
  NSDictionary *texts = table ? [table propertyListFromStringsFileFormat] : nil;
  NSString *found = [texts isKindOfClass: [NSDictionary class]] ? [texts objectForKey: key] : nil;
  QX_LEAVE();
  return (found == nil || [found length] == 0 || [found isEqualToString: key]) ? @"---" : found;
}

NSString *getMonthFromString(NSString *month)
{
  QX_ENTER();
  static NSString *const names[] = {@"Jan", @"Feb", @"Mar", @"Apr", @"May", @"Jun",
                                    @"Jul", @"Aug", @"Sep", @"Oct", @"Nov"};
  NSString *result = @"12";
  for (int i = 0; i < 11; ++i)
    if ([month isEqualToString: names[i]])
      result = [NSString stringWithFormat: @"%02d", i + 1];
  QX_LEAVE();
  return result;
}

bool nsStrIsEqualStdStr(NSString *ns, const std::string &s)
{
  QX_ENTER();
  return [ns isEqualToString: [NSString stringWithCString: s.c_str() encoding: NSUTF8StringEncoding]];
}

io_connect_t OpenService(io_service_t service)
{
  QX_ENTER();
  io_connect_t connect = 0;
  if (IOServiceOpen(service, 0, &connect) != kIOReturnSuccess)
    connect = 0;
  QX_LEAVE();
  return connect;
}

void CloseService(io_connect_t connect)
{
  QX_ENTER();
  IOServiceClose(connect);
  QX_LEAVE();
}

bool isSnowLeopard(void)
{
  QX_ENTER();
  SInt32 major = 0, minor = 0, bugFix = 0;
  Gestalt(gestaltSystemVersionMajor, &major);
  Gestalt(gestaltSystemVersionMinor, &minor);
  Gestalt(gestaltSystemVersionBugFix, &bugFix);
  QX_LEAVE();
  return minor < 7;
}
