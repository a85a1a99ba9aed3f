// The library's short public operations: the state checks, the unit status and last-error
// words, maintenance and the software write protect.
#include "QxMemDriveInternal.h"

#include "DODIMacros.h"
#include "qxcf.h"
#include "qxroot.h"

namespace {

// Internal linkage lets QxMemDriveLong.cpp keep its own constant of the same name. The length must
// stay above 13, because byte 13 is the one tested below.
constexpr int kPage0Length = 108;

// Unit ready and MEDIA_INFO page 0 read: byte 13 tested against `bit`.
bool page0Bit(const std::string& path, io_service_t service, uint8_t bit)
{
    QxMemDrive drive(path, service);
    // A drive that is not ready, a refused command and a clear bit all give false, so callers of
    // the checks built on this cannot tell "no" from "could not ask".
    if (!drive.IsUnitReady())
        return false;
    // Zeroed so that bytes the answer does not fill read as clear bits.
    uint8_t page[kPage0Length] = {};
    QX_SF_SENSE_DATA sense{};
    const int r = drive.ExecuteMediaInfo(page, kPage0Length, 0, &sense);
    return r != -1 && sense.senseKey == 0 && (page[13] & bit);
}

} // namespace

// The list is read again on every call, so an edited bound applies from the next wait that starts.
int SettingSeconds(const char* key, int fallback)
{
    const qx::cf::PropertyList settings = qx::cf::PropertyList::readFile(qx::rootPath(QX_SETTINGS_LIST_PATH));
    const std::optional<int64_t> v = settings.isDictionary() ? settings.getInteger(key) : std::nullopt;
    // The upper limit keeps the cast to int from overflowing: 3600 is returned as is, while
    // 0x80000000 gives the fallback.
    return v && *v > 0 && *v <= 0x7FFFFFFF ? int(*v) : fallback;
}

namespace QX_MEMORY_DRIVE_UTILITY_LIB {

bool IsQXMemoryDevice(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsQXMemoryDevice");
    // Declared after the scope object and so destroyed before it: the "Leave" line is logged once
    // the drive object is gone.
    QxMemDrive drive(path, service);
    return drive.IsQXT7Drive();
}

bool IsMediaInjected(const std::string& path, io_service_t service)
{
    QXMEM_OPERATION(L"IsMediaInjected");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    // Having an answer is not enough: a sense key other than 0 counts as no usable card.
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
    // formatCard reads this bit too: while it is set, bit 0x02 of byte 12 does not block a format.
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
    // On false the caller's writeProtected is left untouched, so it may be used only after a true
    // result.
    if (!drive.IsUnitReady())
        return false;
    writeProtected = drive.IsMediaWP();
    return true;
}

uint32_t QueryUnitStatus(const std::string& path, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"QueryUnitStatus");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    const bool answered = drive.ExecuteTestUnitReady(&sense) != -1;
    // A sense reported by the drive is the result here, not a failure, so `error` gets a code only
    // when no answer came.
    translateError(answered ? 0 : drive.CommandErrorCode(), error);
    // Key, ASC and ASCQ are packed into one word: key 2, ASC 0x3A, ASCQ 0 returns 0x023A00.
    return answered ? uint32_t(SenseErrorCode(sense)) : 0xFFFFFFFF;
}

uint32_t GetLastErrorCode(const std::string& path, int which, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"GetLastErrorCode");
    // Checked before the drive object exists, so a bad selector sends no command.
    if (which != 0 && which != 1) {
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return 0xFFFFFFFF;
    }
    QxMemDrive drive(path, service);
    const int word = drive.ExecuteLastError(which);
    // A word of all ones is also what a failure gives: the command's code tells them apart.
    const int code = drive.CommandErrorCode();
    translateError(word == -1 ? (code ? code : QXMEM_ERR_NOT_REACHABLE) : 0, error);
    return uint32_t(word);
}

bool Mainte(const std::string& path, int subOperation, int value, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"Mainte");
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    const bool ok = drive.ExecuteMainte(subOperation, uint32_t(value), &sense);
    const int code = drive.CommandErrorCode();
    // A failure that left no code is reported as not reachable, so `error` never reads as success
    // when false is returned.
    translateError(ok ? 0 : (code ? code : QXMEM_ERR_NOT_REACHABLE), error);
    return ok;
}

bool MainteSetConfig(const std::string& path, bool a, bool b, bool c, bool d, bool e, io_service_t service,
                     _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"MainteSetConfig");
    // Each flag has its own bit, so the sum equals an OR: a and d alone give 0x80 + 0x02 = 0x82.
    return Mainte(path, 1, (a ? 0x80 : 0) + (b ? 0x08 : 0) + (c ? 0x04 : 0) + (d ? 0x02 : 0) + (e ? 0x01 : 0),
                  service, error);
}

bool MainteSetSerial(const std::string& path, const std::string& serial, io_service_t service,
                     _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"MainteSetSerial");
    uint32_t value = 0;
    // Eight hex digits fill the 32 bits exactly; a ninth would push the first one out.
    bool valid = serial.size() <= 8; // an empty serial sends 0
    for (char ch : serial) {
        int digit = -1;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        valid = valid && digit >= 0;
        // Builds the value from the left: "1A2b" goes 0x1, 0x1A, 0x1A2, 0x1A2B. A bad character
        // adds 0 here and is rejected after the loop through `valid`.
        value = value * 16 + uint32_t(digit < 0 ? 0 : digit);
    }
    if (!valid) {
        QXMEM_LIB_ERROR(L"Invalid Parameters!\n");
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return false;
    }
    // From 0x80000000 up the int is negative, but Mainte casts it back to uint32_t, so all 32 bits
    // arrive unchanged.
    return Mainte(path, 2, int(value), service, error);
}

bool MainteSetDevType(const std::string& path, uint8_t a, uint8_t b, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"MainteSetDevType");
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int. 0x12 and 0x34 give 0x12340000.
    return Mainte(path, 3, int(uint32_t(a) << 24 | uint32_t(b) << 16), service, error);
}

bool MainteSetHupLimit(const std::string& path, uint8_t limit, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"MainteSetHupLimit");
    return Mainte(path, 4, limit, service, error);
}

namespace {

// FS LOCK or FS UNLOCK; the drive's refusal (hardware protect, no card) or the channel's failure.
bool softwareProtect(const std::string& path, io_service_t service, bool on, _QXMEM_ERROR_INFO* error)
{
    QxMemDrive drive(path, service);
    QX_SF_SENSE_DATA sense{};
    const int r = on ? drive.ExecuteFsLock(&sense) : drive.ExecuteFsUnLock(&sense);
    // The whole sense code must be 0, not just the key as in page0Bit.
    const bool ok = r != -1 && SenseErrorCode(sense) == 0;
    const int code = drive.CommandErrorCode();
    translateError(ok ? 0 : (code ? code : QXMEM_ERR_NOT_REACHABLE), error);
    return ok;
}

} // namespace

bool FsLcok(const std::string& path, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"FsLcok");
    return softwareProtect(path, service, true, error);
}

bool FsUnLcok(const std::string& path, io_service_t service, _QXMEM_ERROR_INFO* error)
{
    QXMEM_OPERATION(L"FsUnLcok");
    return softwareProtect(path, service, false, error);
}

} // namespace QX_MEMORY_DRIVE_UTILITY_LIB
