// The drive and card information records: the raw records read from the drive, the card's detail
// wait for its volume's catalogue file, and the display records built from them.
#include "QxMemDriveInternal.h"
#include "qxbsd_mount.h"
#include "qxroot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// With one second of sleep per try, the wait for the catalogue file lasts about 20 minutes, plus
// the time the drive takes to answer the checks in between.
constexpr int kDetailTries = 1200;
constexpr const char* kCatalogueFile = "VADEZUDA.xml";

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t be64(const uint8_t* p)
{
    // The high word comes first: 00 00 00 01 00 00 00 02 gives 0x100000002.
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

void logInquiryError(const QX_SF_SENSE_DATA& s)
{
    QXMEM_LIB_ERROR(L"Execute Inquery error!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", s.senseKey, s.asc, s.ascq);
}

void logMediaInfoError(const QX_SF_SENSE_DATA& s)
{
    QXMEM_LIB_ERROR(L"Inquery MeidaInfo Error!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", s.senseKey, s.asc, s.ascq);
}

// Text of `length` bytes at `p`, up to the first NUL.
std::string fieldText(const uint8_t* p, size_t length)
{
    const char* c = reinterpret_cast<const char*>(p);
    // The fields need not end in a NUL, so the search is bounded by the field's length.
    return std::string(c, strnlen(c, length));
}

std::string trimmed(std::string s)
{
    const size_t first = s.find_first_not_of(' ');
    // Text of nothing but spaces must return here; after that a last non-space character is sure
    // to exist for the erase below.
    if (first == std::string::npos)
        return "";
    s.erase(0, first);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string alarmText(uint32_t word)
{
    char text[16];
    // The lowest byte comes first: 0x00030201 prints as "01-0203". The top byte is not shown.
    std::snprintf(text, sizeof text, "%02x-%02x%02x", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
    return text;
}

// Where the card's device is mounted below this system's root; "" when it is not. (Systems of
// other roots on the same machine name their own cards' devices alike.)
std::string mountPointOf(const std::string& bsdName)
{
    // If several entries match, the last one in the table wins. A table that cannot be read gives
    // "", the same as a card that is not mounted.
    std::vector<qx::bsd::MountEntry> table;
    std::string on;
    const std::string below = qx::rootPath("/");
    if (!bsdName.empty() && qx::bsd::mountTable(&table))
        for (const auto& e : table)
            if (e.from == bsdName && e.on.rfind(below, 0) == 0)
                on = e.on;
    return on;
}

enum class Catalogue { Waiting, Found, Absent };

// One look at the card volume's catalogue file. A mounted volume without it (or one that cannot
// be read) ends the wait: the file will not come.
Catalogue lookForCatalogue(const std::string& bsdName)
{
    const std::string on = mountPointOf(bsdName);
    // Not mounted yet is no reason to give up, because the volume may still appear.
    if (on.empty())
        return Catalogue::Waiting;
    const int fd = ::open((on + "/" + kCatalogueFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return Catalogue::Absent;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (size < 0)
        return Catalogue::Absent;
    // An empty file keeps the wait going, as its contents may still be written.
    return size > 0 ? Catalogue::Found : Catalogue::Waiting;
}

} // namespace

void trimString(char* end, char* start)
{
    // `end` is the last character of the field, not one past it, and comes first in the argument
    // list. Fields of a single character are left alone.
    if (!end || !start || end <= start)
        return;
    // Works backwards in place and stops at the first character that is not a space, so inner
    // spaces survive. A field of spaces alone becomes all NUL.
    for (char* p = end; p >= start && *p == ' '; --p)
        *p = '\0';
}

namespace QX_MEMORY_DRIVE_UTILITY_LIB {

bool GetDriveInformation(const std::string& path, DRIVE_INFORMATION* info, _QXMEM_ERROR_INFO* error,
                         io_service_t service)
{
    QXMEM_OP_LOG(L"GetDriveInfo Enter");
    // The caller must set `size` before the call. The test comes before the drive is opened, so a
    // bad argument causes no traffic to the device.
    if (!info || info->size < sizeof(DRIVE_INFORMATION)) {
        QXMEM_OP_LOG(L"GetDriveInfo Leave");
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return false;
    }
    // The channel is open for exactly this operation: the constructor opens it and the destructor
    // closes it on return.
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    QX_SF_SENSE_DATA sense{};
    bool ok = code.answered(drive.ExecuteInquary(info->inquiry, 36, 0, 0, &sense), sense);
    if (!ok) {
        logInquiryError(sense);
    } else {
        char* record = reinterpret_cast<char*>(info);
        // These offsets count from the start of the whole record, not from the INQUIRY data, so a
        // change to the layout of DRIVE_INFORMATION means changing them too.
        trimString(record + 19, record + 12);
        trimString(record + 35, record + 20);
        // Page 0x80 is the unit serial number page: a 4-byte header, then the 16 characters that
        // are trimmed next.
        ok = code.answered(drive.ExecuteInquary(info->serialPage, 20, 1, 0x80, &sense), sense);
        if (!ok) {
            logInquiryError(sense);
        } else {
            trimString(record + 59, record + 44);
            // The counters are optional. They get their own sense structure, and a failure is
            // logged without changing `ok`, so the drive's names and serial number are still
            // delivered.
            QX_SF_SENSE_DATA counters{};
            const int r = drive.ExecuteInquary(info->countersPage, 24, 1, 0xC2, &counters);
            if (r == -1 || counters.senseKey != 0)
                QXMEM_OP_WARN(L"Query Power Time NG!");
        }
    }
    QXMEM_OP_LOG(L"GetDriveInfo Leave");
    code.finish(ok, error);
    return ok;
}

bool GetMediaInformation(const std::string& path, MEDIA_INFORMATION* info, _QXMEM_ERROR_INFO* error, bool detail,
                         io_service_t service)
{
    QXMEM_OP_LOG(L"GetMediaInfo Enter");
    if (!info || info->size < sizeof(MEDIA_INFORMATION)) {
        QXMEM_LIB_ERROR(L"Invalid Parameters!\n");
        translateError(QXMEM_ERR_INVALID_ARGUMENT, error);
        return false;
    }
    QxMemDrive drive(path, service);
    OperationCode code(drive);
    QX_SF_SENSE_DATA sense{};
    // The steps form a chain: unit ready, then the identifier page, then page 0. The first failure
    // skips the rest and becomes the result of the operation.
    bool ok = drive.IsUnitReady();
    if (ok) {
        ok = code.answered(drive.ExecuteInquary(info->uniqueIdPage, 18, 1, 0xC1, &sense), sense);
        if (!ok)
            logInquiryError(sense);
    }
    if (ok) {
        char* record = reinterpret_cast<char*>(info);
        trimString(record + 21, record + 8);
        ok = code.answered(drive.ExecuteMediaInfo(info->page0, 108, 0, &sense), sense);
        if (!ok)
            logMediaInfoError(sense);
    }
    if (ok) {
        // Page 1 may not be read at all, so its first 12 bytes are cleared; the entry count taken
        // later from bytes 8 to 11 is then 0 and not leftover data.
        std::memset(info->page1, 0, 12);
        // A card that reports the salvage flag is not waited for; its information is returned
        // without page 1.
        if (detail && !(info->page0[13] & 0x04)) {
            Catalogue found = Catalogue::Waiting;
            for (int i = 0; i < kDetailTries; ++i) {
                found = lookForCatalogue(drive.BsdName());
                if (found != Catalogue::Waiting)
                    break;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                // Checked after each sleep so that a card removed or gone unready ends the wait at
                // once, with the operation failing.
                if (!drive.IsUnitReady()) {
                    QXMEM_LIB_ERROR(L"Query File Counts Error!\n");
                    ok = false;
                    break;
                }
            }
            // Running out of tries, or a volume without the file, is not an error: `ok` stays true
            // and page 1 stays cleared. A failed read of page 1 is likewise only logged.
            if (ok && found == Catalogue::Found) {
                QX_SF_SENSE_DATA page1{};
                const int r = drive.ExecuteMediaInfo(info->page1, 32, 1, &page1);
                if (r == -1 || page1.senseKey != 0)
                    logMediaInfoError(page1);
            }
        }
    }
    QXMEM_OP_LOG(L"GetMediaInfo Leave");
    code.finish(ok, error);
    return ok;
}

} // namespace QX_MEMORY_DRIVE_UTILITY_LIB

// ---- display records ----

std::string ImageVersionText(uint32_t version)
{
    std::string text;
    // Each 4-bit group is one decimal digit, highest first. 0x1234 first gives "00001234"; being
    // below 0x10000 it loses the four leading zeros and ends as "1.234".
    for (int shift = 28; shift >= 0; shift -= 4)
        text += char('0' + ((version >> shift) & 0xF));
    if (version < 0x10000)
        text = text.substr(4);
    return text.insert(1, ".");
}

bool ReadImageVersion(const std::string& imagePath, uint32_t* version)
{
    FILE* f = std::fopen(imagePath.c_str(), "rb");
    if (!f)
        return false;
    uint8_t head[32];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // The version is in bytes 16 to 19, yet a file must have at least 21 bytes to be accepted. On
    // failure `*version` is left unchanged.
    if (n < 21)
        return false;
    *version = uint32_t(head[16]) | uint32_t(head[17]) << 8 | uint32_t(head[18]) << 16 | uint32_t(head[19]) << 24;
    return true;
}

uint32_t DriveVersionNumber(const char revision[4])
{
    uint32_t v = 0;
    // "1234" becomes 0x1234, the same digit packing that ImageVersionText prints, so it can be
    // compared directly with an image's number.
    for (int i = 0; i < 4; ++i)
        v = v << 4 | (uint32_t(revision[i] - '0') & 0xF);
    return v;
}

std::string CardVersionText(const uint8_t bytes[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += char('0' + (bytes[i] >> 4));
        text += char('0' + (bytes[i] & 0xF));
    }
    text.insert(2, ".");
    // Bytes 12 34 56 78 give "12.345678", cut to "12.345". Bytes 01 23 45 67 give "01.234567", and
    // without the leading zero that is "1.234".
    return text[0] == '0' ? text.substr(1, 5) : text.substr(0, 6);
}

uint32_t CardVersionNumber(const uint8_t bytes[4])
{
    // Packs the digits that CardVersionText shows: 12 34 56 gives 0x12345, and 01 23 45 gives
    // 0x1234. The low half of the third byte and the whole fourth byte take no part.
    return uint32_t(bytes[0]) << 12 | uint32_t(bytes[1]) << 4 | uint32_t(bytes[2]) >> 4;
}

namespace {

// The shipped image's version against the current one.
void compareImage(const std::string& imagePath, uint32_t current, std::string& updateVersion, bool& updateAvailable)
{
    uint32_t image = 0;
    // An unreadable image leaves both outputs untouched, which is why the callers set
    // updateAvailable to false beforehand.
    if (!ReadImageVersion(imagePath, &image))
        return;
    updateVersion = ImageVersionText(image);
    // Equal versions count as well: 0x1234 on the device and in the image gives true.
    updateAvailable = current <= image;
}

void lastErrorOf(const std::string& path, int which, io_service_t service, uint32_t& category, std::string& alarm)
{
    const uint32_t word = QX_MEMORY_DRIVE_UTILITY_LIB::GetLastErrorCode(path, which, service);
    // The category is the lowest byte, the same one that alarmText prints before the dash.
    category = word & 0xFF;
    alarm = alarmText(word);
}

} // namespace

bool UIUsed_GetQXDriveInformation(const std::string& path, QXDriveInformation& info, const std::string& imagePath,
                                  _QXMEM_ERROR_INFO* error, io_service_t service)
{
    QXMEM_LIB_SCOPE();
    // -1 means unknown. It is set before the first return and stays when no card information can
    // be read.
    info.dipSwitch = -1;
    DRIVE_INFORMATION raw{};
    raw.size = sizeof raw;
    if (!QX_MEMORY_DRIVE_UTILITY_LIB::GetDriveInformation(path, &raw, error, service))
        return false;
    info.modelName = trimmed(fieldText(raw.inquiry + 16, 16));
    info.serialNumber = trimmed(fieldText(raw.serialPage + 4, 16));
    info.updateAvailable = false;
    const char* revision = reinterpret_cast<const char*>(raw.inquiry + 32);
    // Revision "1234" is shown as "1.234", the form that ImageVersionText gives for four digits.
    info.currentVersion = std::string(revision, 1) + "." + std::string(revision + 1, 3);
    compareImage(imagePath, DriveVersionNumber(revision), info.updateVersion, info.updateAvailable);
    // Integer division drops the remainder, so a counter of 150 gives "2".
    info.powerOnHours = std::to_string(be32(raw.countersPage + 8) / 60);
    lastErrorOf(path, 0, service, info.lastErrorCategory, info.alarmCode);
    info.lockCounter = std::to_string(be32(raw.countersPage + 16));
    MEDIA_INFORMATION media{};
    media.size = sizeof media;
    // The card is a side question here: its error is not passed to the caller, `detail` is false
    // so there is no wait for the catalogue, and a failure leaves the function's result true.
    if (QX_MEMORY_DRIVE_UTILITY_LIB::GetMediaInformation(path, &media, nullptr, false, service))
        info.dipSwitch = media.page0[15] & 1;
    return true;
}

bool UIUsed_GetQXMediaInformation(const std::string& path, QXMediaInformation& info, const std::string& imagePath,
                                  _QXMEM_ERROR_INFO* error, bool detail, io_service_t service)
{
    QXMEM_LIB_SCOPE();
    MEDIA_INFORMATION raw{};
    raw.size = sizeof raw;
    const bool ok = QX_MEMORY_DRIVE_UTILITY_LIB::GetMediaInformation(path, &raw, error, detail, service);
    if (ok) {
        const uint8_t* page0 = raw.page0;
        info.volumeName = fieldText(page0 + 40, 64);
        const std::string id = fieldText(raw.uniqueIdPage + 4, 14);
        // The capacity text runs through two characters past the first 'S', and the rest is the
        // serial number: "48SXYZ123" gives "QX-48SXY" and "Z123". Without an 'S' only the first
        // two characters are used and the serial number is not set.
        const size_t s = id.find('S');
        if (s == std::string::npos) {
            info.mediaCapacity = "QX-" + id.substr(0, 2);
        } else {
            info.mediaCapacity = "QX-" + id.substr(0, s + 3);
            info.mediaSerialNumber = s + 3 < id.size() ? id.substr(s + 3) : "";
        }
        info.writeStatus = QXWriteStatus(page0[12] & 3);
        const uint32_t entries = be32(raw.page1 + 8);
        info.totalNumberOfFile = entries - 1; // 0 - 1 when page 1 was not read
        // The free space is the sum of two 64-bit big-endian values, at bytes 4 and 16 of page 0.
        info.freeSpace = be64(page0 + 4) + be64(page0 + 16);
        info.updateAvailable = false;
        info.currentVersion = CardVersionText(page0 + 104);
        compareImage(imagePath, CardVersionNumber(page0 + 104), info.updateVersion, info.updateAvailable);
        lastErrorOf(path, 1, service, info.lastErrorCategory, info.alarmCode);
        info.needFormat = page0[13] & 0x01;
        info.needSalvage = page0[13] & 0x04;
        info.softWriteProtect = page0[12] & 0x02;
        info.virtualVolume = page0[13] & 0x10;
        info.passwordLock = page0[13] & 0x20;
        info.mountError = page0[13] & 0x80;
    }
    // The unit's state through the same target the information came from.
    const uint32_t status = QX_MEMORY_DRIVE_UTILITY_LIB::QueryUnitStatus(path, service);
    // Without card information the flags are 0, so only "no error", "unsupported media" or
    // "unknown" can come out below.
    const uint8_t flags = ok ? raw.page0[13] : 0;
    // The order sets the priority: the unit's status goes first, then the salvage flag before the
    // others, so flags 0x05 report salvage and not an inconsistent volume. In the packing of
    // SenseErrorCode, 0x033100 is key 3, ASC 31, ASCQ 00.
    if (status == 0)
        info.mountStatus = QXMountStatusNoError;
    else if (status == 0x033100)
        info.mountStatus = QXMountStatusUnsupportedMedia;
    else if (flags & 0x04)
        info.mountStatus = QXMountStatusSalvage;
    else if (flags & 0x08)
        info.mountStatus = QXMountStatusSalvageInProcess;
    else if (flags & 0x02)
        info.mountStatus = QXMountStatusFormatInProcess;
    else if (flags & 0x01)
        info.mountStatus = QXMountStatusInconsistedVolume;
    else {
        // Reached when the unit reports some other error and none of the four flag bits tested
        // above explains it.
        info.mountStatus = QXMountStatusUnknown;
        QXMEM_OP_WARN(L"Unknowned Mount Status!");
    }
    // mountStatus is set on this path whether or not the information could be read, so it can be
    // used even after false.
    return ok;
}
