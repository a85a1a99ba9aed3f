// The library's short public operations: the state checks, the unit status and last-error
// words, maintenance and the software write protect.
#include "QxMemDriveInternal.h"

#include "DODIMacros.h"
#include "qxcf.h"
#include "qxroot.h"

namespace {

constexpr int kPage0Length = 108;

// Unit ready and MEDIA_INFO page 0 read: byte 13 tested against `bit`.
bool page0Bit(const std::string& path, io_service_t service, uint8_t bit)
{
    QxMemDrive drive(path, service);
    if (!drive.IsUnitReady())
        return false;
    uint8_t page[kPage0Length] = {};
    QX_SF_SENSE_DATA sense{};
    const int r = drive.ExecuteMediaInfo(page, kPage0Length, 0, &sense);
    return r != -1 && sense.senseKey == 0 && (page[13] & bit);
}

} // namespace

int SettingSeconds(const char* key, int fallback)
{
    const qx::cf::PropertyList settings = qx::cf::PropertyList::readFile(qx::rootPath(QX_SETTINGS_LIST_PATH));
    const std::optional<int64_t> v = settings.isDictionary() ? settings.getInteger(key) : std::nullopt;
    return v && *v > 0 && *v <= 0x7FFFFFFF ? int(*v) : fallback;
}

namespace QX_MEMORY_DRIVE_UTILITY_LIB {

bool IsQXMemoryDevice(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsQXMemoryDevice");
    QxMemDrive drive(path, service);
    return drive.IsQXT7Drive();
}

bool IsMediaInjected(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsMediaInjected");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    return drive.ExecuteTestUnitReady(&sense) != -1 && sense.senseKey == 0;
}

bool IsNeedFormat(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsNeedFormat");
    return page0Bit(path, service, 0x01);
}

bool IsNeedSalvage(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsNeedSalvage");
    return page0Bit(path, service, 0x04);
}

bool IsMountErr(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsMountErr");
    return page0Bit(path, service, 0x80);
}

bool IsVirtVol(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsVirtVol");
    return page0Bit(path, service, 0x10);
}

bool IsPLock(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsPLock");
    return page0Bit(path, service, 0x20);
}

bool IsMediaWriteProtected(const std::string& path, bool& writeProtected, io_service_t service)
{
    QXMEM_OPERATION(L"IsMediaWriteProtected");
    QxMemDrive drive(path, service);
    if (!drive.IsUnitReady())
        return false;
    writeProtected = drive.IsMediaWP();
    return true;
}

uint32_t QueryUnitStatus(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"QueryUnitStatus");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    if (drive.ExecuteTestUnitReady(&sense) == -1)
        return 0xFFFFFFFF;
    return uint32_t(SenseErrorCode(sense));
}

uint32_t GetLastErrorCode(const std::string& path, int which, io_service_t service)
{
    QXMEM_OPERATION(L"GetLastErrorCode");
    QxMemDrive drive(path, service);
    return uint32_t(drive.ExecuteLastError(which));
}

bool Mainte(const std::string& path, int subOperation, int value, io_service_t service)
{
    QXMEM_OPERATION(L"Mainte");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    return drive.ExecuteMainte(subOperation, uint32_t(value), &sense);
}

bool MainteSetConfig(const std::string& path, bool a, bool b, bool c, bool d, bool e, io_service_t service)
{
    QXMEM_OPERATION(L"MainteSetConfig");
    return Mainte(path, 1, (a ? 0x80 : 0) + (b ? 0x08 : 0) + (c ? 0x04 : 0) + (d ? 0x02 : 0) + (e ? 0x01 : 0),
                  service);
}

bool MainteSetSerial(const std::string& path, const std::string& serial, io_service_t service)
{
    QXMEM_OPERATION(L"MainteSetSerial");
    if (serial.size() > 8)
        return false;
    uint32_t value = 0;
    for (char ch : serial) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return false;
        value = value * 16 + uint32_t(digit);
    }
    return Mainte(path, 2, int(value), service);
}

bool MainteSetDevType(const std::string& path, uint8_t a, uint8_t b, io_service_t service)
{
    QXMEM_OPERATION(L"MainteSetDevType");
    return Mainte(path, 3, int(uint32_t(a) << 24 | uint32_t(b) << 16), service);
}

bool MainteSetHupLimit(const std::string& path, uint8_t limit, io_service_t service)
{
    QXMEM_OPERATION(L"MainteSetHupLimit");
    return Mainte(path, 4, limit, service);
}

bool FsLcok(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"FsLcok");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    return drive.ExecuteFsLock(&sense) != -1 && SenseErrorCode(sense) == 0;
}

bool FsUnLcok(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"FsUnLcok");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    return drive.ExecuteFsUnLock(&sense) != -1 && SenseErrorCode(sense) == 0;
}

} // namespace QX_MEMORY_DRIVE_UTILITY_LIB
