// The drive library's public operations: one complete operation per call on the drive or card
// named by a path ("/dev/diskN", "/dev/rdiskN" or a mount point of the card's volume) or by an
// empty path and the drive's storage-services object. Nothing is kept between calls.
#pragma once

#include "IOKitUser.h"
#include "QxMemError.h"

#include <cstdint>
#include <string>

typedef QXMEM_ERROR_INFO _QXMEM_ERROR_INFO;

// Raw drive record (84 bytes): standard INQUIRY, page 0x80, page 0xC2.
typedef struct _DRIVE_INFORMATION {
    uint32_t size; // declared by the caller; at least 84
    uint8_t inquiry[36];
    uint8_t serialPage[20];
    uint8_t countersPage[24];
} DRIVE_INFORMATION;
static_assert(sizeof(DRIVE_INFORMATION) == 84, "the drive record is 84 bytes");

// Raw card record (164 bytes): page 0xC1, MEDIA_INFO pages 0 and 1.
typedef struct _MEDIA_INFORMATION {
    uint32_t size; // declared by the caller; at least 164
    uint8_t uniqueIdPage[18];
    uint8_t padding[2];
    uint8_t page0[108];
    uint8_t page1[32];
} MEDIA_INFORMATION;
static_assert(sizeof(MEDIA_INFORMATION) == 164, "the card record is 164 bytes");

// A firmware download: the image file and a progress function (0 to 100), or null.
typedef struct _DRIVE_UPDATE_INFORMATION {
    const char* imagePath;
    void (*progress)(int percent);
} DRIVE_UPDATE_INFORMATION;

enum QXWriteStatus : int32_t {
    QXWriteStatusReadWrite = 0,
    QXWriteStatusReadOnlyHard = 1,
    QXWriteStatusReadOnlySoft = 2,
    QXWriteStatusReadOnlyHardSoft = 3,
};

enum QXMountStatus : int32_t {
    QXMountStatusUnknown = 0,
    QXMountStatusUnsupportedMedia = 1,
    QXMountStatusNoError = 2,
    QXMountStatusSalvage = 3,
    QXMountStatusSalvageInProcess = 4,
    QXMountStatusFormatInProcess = 5,
    QXMountStatusInconsistedVolume = 6,
};

// Display record of one drive.
struct QXDriveInformation {
    std::string modelName;
    std::string serialNumber;
    bool updateAvailable = false;
    std::string currentVersion;
    std::string updateVersion;
    std::string powerOnHours;
    uint32_t lastErrorCategory = 0;
    std::string alarmCode;
    std::string lockCounter;
    int dipSwitch = 0;
};

// Display record of one card.
struct QXMediaInformation {
    std::string volumeName;
    std::string mediaCapacity;
    QXMountStatus mountStatus = QXMountStatusUnknown;
    QXWriteStatus writeStatus = QXWriteStatusReadWrite;
    uint32_t totalNumberOfFile = 0;
    uint64_t freeSpace = 0;
    std::string mediaSerialNumber;
    bool updateAvailable = false;
    std::string currentVersion;
    std::string updateVersion;
    uint32_t lastErrorCategory = 0;
    std::string alarmCode;
    bool needFormat = false;
    bool needSalvage = false;
    bool softWriteProtect = false;
    bool virtualVolume = false;
    bool passwordLock = false;
    bool mountError = false;
};

// Keys of the shared settings list that bound the long operations' waits, in seconds.
#define QXMEM_KEY_OPERATION_WAIT "MaxDriveOperationSeconds" // format, salvage, firmware apply: 3600
#define QXMEM_KEY_REMOVAL_WAIT "MaxCardRemovalSeconds"      // unlock's wait for the card to go: 600

namespace QX_MEMORY_DRIVE_UTILITY_LIB {

bool IsQXMemoryDevice(const std::string& path, io_service_t service);
bool IsMediaInjected(const std::string& path, io_service_t service);
bool IsNeedFormat(const std::string& path, io_service_t service);
bool IsNeedSalvage(const std::string& path, io_service_t service);
bool IsMountErr(const std::string& path, io_service_t service);
bool IsVirtVol(const std::string& path, io_service_t service);
bool IsPLock(const std::string& path, io_service_t service);
bool IsMediaWriteProtected(const std::string& path, bool& writeProtected, io_service_t service);
// The calls below store, when `error` is given, the code and text of what happened (0 on success).
// The unit status is 0xFFFFFFFF when the drive could not be asked.
uint32_t QueryUnitStatus(const std::string& path, io_service_t service, _QXMEM_ERROR_INFO* error = nullptr);
// The drive's (0) or card's (1) last-error word; 0xFFFFFFFF on any failure.
uint32_t GetLastErrorCode(const std::string& path, int which, io_service_t service,
                          _QXMEM_ERROR_INFO* error = nullptr);
bool Mainte(const std::string& path, int subOperation, int value, io_service_t service,
            _QXMEM_ERROR_INFO* error = nullptr);
bool MainteSetConfig(const std::string& path, bool a, bool b, bool c, bool d, bool e, io_service_t service,
                     _QXMEM_ERROR_INFO* error = nullptr);
// `serial`: at most eight hexadecimal digits (none sends 0); anything else is refused before any command.
bool MainteSetSerial(const std::string& path, const std::string& serial, io_service_t service,
                     _QXMEM_ERROR_INFO* error = nullptr);
bool MainteSetDevType(const std::string& path, uint8_t a, uint8_t b, io_service_t service,
                      _QXMEM_ERROR_INFO* error = nullptr);
bool MainteSetHupLimit(const std::string& path, uint8_t limit, io_service_t service,
                       _QXMEM_ERROR_INFO* error = nullptr);
bool FsLcok(const std::string& path, io_service_t service, _QXMEM_ERROR_INFO* error = nullptr);
bool FsUnLcok(const std::string& path, io_service_t service, _QXMEM_ERROR_INFO* error = nullptr);
bool GetDriveInformation(const std::string& path, DRIVE_INFORMATION* info, _QXMEM_ERROR_INFO* error,
                         io_service_t service);
bool GetMediaInformation(const std::string& path, MEDIA_INFORMATION* info, _QXMEM_ERROR_INFO* error, bool detail,
                         io_service_t service);
bool Format(const std::string& path, const char* label, _QXMEM_ERROR_INFO* error, io_service_t service);
// Format's twin with the drive's erase (ERASE instead of FORMAT).
bool Erase(const std::string& path, const char* label, _QXMEM_ERROR_INFO* error, io_service_t service);
bool Salvage(const std::string& path, _QXMEM_ERROR_INFO* error, io_service_t service);
bool Unlock(const std::string& path, _QXMEM_ERROR_INFO* error, io_service_t service);
bool MediaFirmwareUpdate(const std::string& path, DRIVE_UPDATE_INFORMATION* update, _QXMEM_ERROR_INFO* error,
                         io_service_t service);
bool DriveFirmwareUpdate(const std::string& path, DRIVE_UPDATE_INFORMATION* update, _QXMEM_ERROR_INFO* error,
                         io_service_t service);

} // namespace QX_MEMORY_DRIVE_UTILITY_LIB

bool UIUsed_GetQXDriveInformation(const std::string& path, QXDriveInformation& info, const std::string& imagePath,
                                  _QXMEM_ERROR_INFO* error, io_service_t service);
bool UIUsed_GetQXMediaInformation(const std::string& path, QXMediaInformation& info, const std::string& imagePath,
                                  _QXMEM_ERROR_INFO* error, bool detail, io_service_t service);

// From `end` down to `start`, blanks become NUL bytes until a non-blank byte.
void trimString(char* end, char* start);

// The version texts and numbers of the display records.
std::string ImageVersionText(uint32_t version);
bool ReadImageVersion(const std::string& imagePath, uint32_t* version);
uint32_t DriveVersionNumber(const char revision[4]);
std::string CardVersionText(const uint8_t bytes[4]);
uint32_t CardVersionNumber(const uint8_t bytes[4]);
