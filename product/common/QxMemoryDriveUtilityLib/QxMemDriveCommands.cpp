// The drive and card commands of the library, byte by byte, and the checks built on them.
#include "QxMemDrive.h"
#include "QxMemLibLog.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace {

// Every command here is sent as 12 bytes, including those whose standard form is shorter; the
// bytes left over stay zero.
constexpr int kCdbLength = 12;
constexpr int kStandardInquiryLength = 36;
constexpr int kMediaInfoPage0Length = 108;
constexpr int kLastErrorLength = 12;
constexpr int kMainteParameterLength = 12;
constexpr int kModeSenseLength = 32;
constexpr size_t kMaxLabel = 64;

// The zero initialiser matters: the builders below set only the bytes they need, and TEST UNIT
// READY, whose opcode is 0x00, sets none.
struct Cdb {
    uint8_t b[kCdbLength] = {};
};

// ExecuteDriveCommand returns a count even for a refused command, so both conditions are needed:
// an answer, and sense key 0. `sense` must be the structure that was passed to that same command.
bool answered(int result, const QX_SF_SENSE_DATA& sense)
{
    return result != -1 && sense.senseKey == 0;
}

} // namespace

int QxMemDrive::ExecuteTestUnitReady(QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    Cdb c;
    return ExecuteDriveCommand(c.b, kCdbLength, nullptr, 0, SCCMD_READ, sense);
}

int QxMemDrive::ExecuteInquary(void* data, int length, int evpd, int page, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    Cdb c;
    c.b[0] = 0x12;
    c.b[1] = static_cast<uint8_t>(evpd);
    c.b[2] = static_cast<uint8_t>(page);
    // The allocation length has one byte here, so `length` must not exceed 255 if it is to agree
    // with the transfer length.
    c.b[4] = static_cast<uint8_t>(length);
    return ExecuteDriveCommand(c.b, kCdbLength, data, length, SCCMD_READ, sense);
}

int QxMemDrive::ExecuteModeSense10(void* data, int allocationLength, int page, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    Cdb c;
    c.b[0] = 0x5A;
    c.b[2] = static_cast<uint8_t>(page);
    c.b[7] = static_cast<uint8_t>(allocationLength >> 8);
    c.b[8] = static_cast<uint8_t>(allocationLength);
    // The transfer length is fixed at 32 bytes and does not follow allocationLength, so `data`
    // needs room for 32 bytes in any case.
    return ExecuteDriveCommand(c.b, kCdbLength, data, kModeSenseLength, SCCMD_READ, sense);
}

int QxMemDrive::ExecuteWriteBuffer(int mode, int bufferId, uint32_t offset, const void* data, uint32_t length,
                                   bool vendor, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    Cdb c;
    c.b[0] = 0x3B;
    c.b[1] = static_cast<uint8_t>(mode);
    c.b[2] = static_cast<uint8_t>(bufferId);
    // Offset and length are 24-bit big-endian fields: offset 0x012345 goes out as 01 23 45. Bits
    // above the 24th are dropped, so both values must stay below 0x1000000.
    c.b[3] = static_cast<uint8_t>(offset >> 16);
    c.b[4] = static_cast<uint8_t>(offset >> 8);
    c.b[5] = static_cast<uint8_t>(offset);
    c.b[6] = static_cast<uint8_t>(length >> 16);
    c.b[7] = static_cast<uint8_t>(length >> 8);
    c.b[8] = static_cast<uint8_t>(length);
    c.b[9] = vendor ? 0x80 : 0;
    // The const_cast only fits the shared signature; SCCMD_WRITE makes the buffer a source, sent
    // to the device.
    return ExecuteDriveCommand(c.b, kCdbLength, const_cast<void*>(data), static_cast<int>(length), SCCMD_WRITE,
                               sense);
}

int QxMemDrive::ExecuteMediaInfo(void* data, int length, int page, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    Cdb c;
    c.b[0] = 0xF2;
    c.b[1] = static_cast<uint8_t>(page);
    // The command block names the page but has no length field; `length` goes into the request
    // alone.
    return ExecuteDriveCommand(c.b, kCdbLength, data, length, SCCMD_READ, sense);
}

namespace {

int vendorF1(QxMemDrive& drive, uint8_t sub, QX_SF_SENSE_DATA* sense)
{
    // The four commands built on this differ only in the sub-code: 0 ejects, 1 salvages, 2 locks
    // and 3 unlocks. They move no data, which SCCMD_READ also covers.
    Cdb c;
    c.b[0] = 0xF1;
    c.b[1] = sub;
    return drive.ExecuteDriveCommand(c.b, kCdbLength, nullptr, 0, SCCMD_READ, sense);
}

} // namespace

int QxMemDrive::ExecuteEject(QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    return vendorF1(*this, 0, sense);
}

int QxMemDrive::ExecuteSalvage(QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    return vendorF1(*this, 1, sense);
}

int QxMemDrive::ExecuteFsLock(QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    return vendorF1(*this, 2, sense);
}

int QxMemDrive::ExecuteFsUnLock(QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    return vendorF1(*this, 3, sense);
}

// FORMAT (1) and ERASE (2): the label's length (big-endian 16) and at most 64 bytes of it (whole
// UTF-8 characters), sent as
// 2 + n rounded up to a multiple of 4.
int QxMemDrive::ExecuteFormatOrErase(uint8_t subOperation, const std::string& label, QX_SF_SENSE_DATA* sense)
{
    // Sized for the longest case: 2 length bytes, 64 of label and 2 of padding make 68. The zero
    // fill supplies the padding.
    uint8_t parameters[2 + kMaxLabel + 2] = {};
    // With 63 ASCII bytes followed by a two-byte character, n starts at 64 and label[64] is a
    // continuation byte. The loop steps back to 63, where the lead byte stands, and that character
    // is left out whole.
    size_t n = std::min(label.size(), kMaxLabel);
    // A cut label ends before a UTF-8 character that does not fit whole.
    if (n < label.size())
        while (n > 0 && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80)
            --n;
    parameters[0] = static_cast<uint8_t>(n >> 8);
    parameters[1] = static_cast<uint8_t>(n);
    std::memcpy(parameters + 2, label.data(), n);
    // Adding 5 is the 2 length bytes plus 3 for rounding up. An empty label gives 4, n = 3 gives 8
    // and n = 64 gives 68, so the result also fits the single byte c.b[3].
    const int length = static_cast<int>((n + 5) & 0xFC);
    Cdb c;
    c.b[0] = 0xF5;
    c.b[1] = subOperation;
    c.b[3] = static_cast<uint8_t>(length);
    return ExecuteDriveCommand(c.b, kCdbLength, parameters, length, SCCMD_WRITE, sense);
}

int QxMemDrive::ExecuteFormat(const std::string& label, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    return ExecuteFormatOrErase(1, label, sense);
}

int QxMemDrive::ExecuteErase(const std::string& label, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    return ExecuteFormatOrErase(2, label, sense);
}

int QxMemDrive::ExecuteLastError(int which)
{
    QXMEM_LIB_SCOPE();
    uint8_t data[kLastErrorLength] = {};
    QX_SF_SENSE_DATA sense{};
    Cdb c;
    c.b[0] = 0xC6;
    c.b[1] = 1;
    const int result = ExecuteDriveCommand(c.b, kCdbLength, data, kLastErrorLength, SCCMD_READ, &sense);
    // `which` is checked after the command because one answer holds both words. Any value but 0 or
    // 1 must stop here, before it is used as an offset.
    if (!answered(result, sense) || (which != 0 && which != 1))
        return -1;
    const uint8_t* w = data + 4 * which;
    // These words are little-endian, unlike the fields of the command blocks: bytes 01 02 03 00
    // give 0x00030201.
    return static_cast<int>(uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24);
}

bool QxMemDrive::ExecuteMainte(int subOperation, uint32_t value, QX_SF_SENSE_DATA* sense)
{
    QXMEM_LIB_SCOPE();
    uint8_t parameters[kMainteParameterLength] = {};
    // The parameter block is 12 bytes for each sub-operation, but the value is laid out
    // differently. For 0x12345678, sub-operations 1 and 4 send 78, 2 sends 12 34 56 78, and 3
    // sends 12 34 and drops the low half. Sub-operation 0 ignores the value.
    switch (subOperation) {
    case 0: break;
    case 1:
    case 4: parameters[0] = static_cast<uint8_t>(value); break;
    case 2:
        parameters[0] = static_cast<uint8_t>(value >> 24);
        parameters[1] = static_cast<uint8_t>(value >> 16);
        parameters[2] = static_cast<uint8_t>(value >> 8);
        parameters[3] = static_cast<uint8_t>(value);
        break;
    case 3:
        parameters[0] = static_cast<uint8_t>(value >> 24);
        parameters[1] = static_cast<uint8_t>(value >> 16);
        break;
    // An unknown sub-operation is turned away before anything is sent, so `sense` and
    // CommandErrorCode keep what they held before.
    default: QXMEM_LIB_ERROR(L"Mainte error!\n"); return false;
    }
    Cdb c;
    c.b[0] = 0xCF;
    c.b[1] = static_cast<uint8_t>(subOperation);
    c.b[8] = kMainteParameterLength;
    QX_SF_SENSE_DATA own{};
    // The check below needs the sense key even when the caller did not ask for it.
    QX_SF_SENSE_DATA* s = sense ? sense : &own;
    const int result = ExecuteDriveCommand(c.b, kCdbLength, parameters, kMainteParameterLength, SCCMD_WRITE, s);
    if (!answered(result, *s)) {
        QXMEM_LIB_ERROR(L"Mainte error!\n");
        return false;
    }
    return true;
}

bool QxMemDrive::IsUnitReady()
{
    QXMEM_LIB_SCOPE();
    QX_SF_SENSE_DATA sense{};
    // No answer and a refusal both give false, but only the refusal is logged here.
    // CommandErrorCode tells them apart afterwards.
    if (ExecuteTestUnitReady(&sense) == -1)
        return false;
    if (sense.senseKey != 0) {
        QXMEM_LIB_ERROR(L"Execute TestUnitReady fail!(KEY=%02x,ASC=%02x,ASCQ=%02x)\n", sense.senseKey, sense.asc,
                        sense.ascq);
        return false;
    }
    return true;
}

bool QxMemDrive::IsQXT7Drive()
{
    QXMEM_LIB_SCOPE();
    uint8_t data[kStandardInquiryLength] = {};
    QX_SF_SENSE_DATA sense{};
    const int result = ExecuteInquary(data, kStandardInquiryLength, 0, 0, &sense);
    // Byte 16 is where the product name starts in standard INQUIRY data. Three characters are
    // compared, ignoring case, so any model beginning with "QX-" passes.
    return answered(result, sense) && strncasecmp(reinterpret_cast<const char*>(data + 16), "QX-", 3) == 0;
}

namespace {

// `page` must have room for 108 bytes, since the length is fixed here and not passed in.
bool mediaInfoPage0(QxMemDrive& drive, uint8_t* page)
{
    QX_SF_SENSE_DATA sense{};
    const int result = drive.ExecuteMediaInfo(page, kMediaInfoPage0Length, 0, &sense);
    return answered(result, sense);
}

} // namespace

bool QxMemDrive::IsMediaWP()
{
    QXMEM_LIB_SCOPE();
    uint8_t page[kMediaInfoPage0Length] = {};
    // False also results when the page could not be read, so it is no proof that the card can be
    // written.
    return mediaInfoPage0(*this, page) && (page[12] & 0x01);
}

bool QxMemDrive::IsSalvagePossible()
{
    QXMEM_LIB_SCOPE();
    uint8_t page[kMediaInfoPage0Length] = {};
    // The card must report the salvage flag and must not be write-protected: byte 13 = 0x04 with
    // byte 12 = 0x00 gives true, but with byte 12 = 0x01 it gives false.
    return mediaInfoPage0(*this, page) && (page[13] & 0x04) && !(page[12] & 0x01);
}
