// The QX-T7 vendor command set: opcodes, the sense triples the drive answers, the sizes and bits
// of its data pages, and builders of its command blocks and parameter lists. One definition for
// the simulated drive, qxscsi and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::t7 {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Opcodes and sub-operations

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kFileOpen = 0xC0;
constexpr uint8_t kFileClose = 0xC1;
constexpr uint8_t kLogicalSeek = 0xC2;
constexpr uint8_t kFileRead = 0xC3;
constexpr uint8_t kGetLastError = 0xC6;
constexpr uint8_t kTimeOrMaintenance = 0xCF;   // byte 1: 0 TIME, 1..4 MAINTENANCE
constexpr uint8_t kListOpen = 0xE0;
constexpr uint8_t kListRead = 0xE2;
constexpr uint8_t kCardControl = 0xF1;
constexpr uint8_t kMediaInfo = 0xF2;
constexpr uint8_t kFormat = 0xF5;
constexpr uint8_t kHostInfo = 0xF7;

// CARD CONTROL (byte 1).
constexpr uint8_t kEject = 0, kSalvage = 1, kLock = 2, kUnlock = 3;
// FORMAT (byte 1).
constexpr uint8_t kFormatCard = 1, kEraseCard = 2;
// FILE_OPEN modes (byte 1).
constexpr uint8_t kOpenRead = 0x01, kOpenReadHidden = 0x81;
// LIST_READ modes (byte 1): one entry, the folder's block, both.
constexpr uint8_t kListEntry = 1, kListBlock = 2, kListEntryAndBlock = 3;
// WRITE BUFFER modes (byte 1, low five bits); the buffer id (byte 2) is always 1.
constexpr uint8_t kApplyFirmware = 1, kFirmwareData = 2, kStartFirmware = 4, kEndFirmware = 5;
// LOGICAL_SEEK whence (byte 2).
constexpr uint8_t kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2;

// ---------------------------------------------------------------------------------------------
// Sizes

constexpr uint32_t kMaxFileRead = 0xA00000;     // FILE_READ count
constexpr size_t kMaxPath = 1025;               // path parameter, bytes
constexpr size_t kMaxLabel = 64;                // volume label, bytes
constexpr size_t kListEntrySize = 100;
constexpr size_t kListNameSize = 64;            // name bytes of a listing entry (at byte 36)
constexpr size_t kListBlockSize = 56;
constexpr size_t kMediaInfoPage0Size = 108;
constexpr size_t kMediaInfoPage1Size = 32;
constexpr size_t kLastErrorSize = 12;
constexpr size_t kTimeParameterSize = 12;       // TIME and MAINTENANCE parameter lists

// MEDIA_INFO page 0 byte 13: media status bits.
constexpr uint8_t kNeedsFormat = 0x01;
constexpr uint8_t kFormatting = 0x02;
constexpr uint8_t kNeedsSalvage = 0x04;
constexpr uint8_t kSalvaging = 0x08;
constexpr uint8_t kVirtualVolume = 0x10;
constexpr uint8_t kPasswordLock = 0x20;
constexpr uint8_t kMountError = 0x80;
// Any of these: file and listing commands answer kNotMounted.
constexpr uint8_t kUnusable = kNeedsFormat | kFormatting | kNeedsSalvage | kSalvaging | kVirtualVolume |
                              kPasswordLock | kMountError;

// ---------------------------------------------------------------------------------------------
// Sense triples (key, additional sense code, qualifier) of fixed-format sense data

struct Sense {
    uint8_t key, asc, ascq;
    constexpr bool operator==(const Sense& o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
};

constexpr Sense kNotMounted{0x02, 0x04, 0x04};
constexpr Sense kInProgress{0x02, 0x04, 0x07};
constexpr Sense kNoCard{0x02, 0x3A, 0x00};
constexpr Sense kApplying{0x02, 0x80, 0x00};
constexpr Sense kUnsupportedCard{0x03, 0x31, 0x00};
constexpr Sense kInternalFailure{0x04, 0x44, 0x00};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};
constexpr Sense kInvalidParameter{0x05, 0x26, 0x00};
constexpr Sense kBadLabel{0x05, 0x26, 0x02};
constexpr Sense kSequenceError{0x05, 0x2C, 0x00};
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};
constexpr Sense kCompleted{0x09, 0x80, 0x00};        // with information: a handle or a count
constexpr Sense kFilesOpen{0x09, 0x80, 0x01};
constexpr Sense kPermissionDenied{0x09, 0x81, 0x00};
constexpr Sense kNotExist{0x09, 0x81, 0x02};
constexpr Sense kTooManyOpen{0x09, 0x81, 0x06};
constexpr Sense kReadFailed{0x09, 0x82, 0x00};
constexpr Sense kAskLastError{0x09, 0x8F, 0x00};

// What a sense triple means, as the drive's documentation words it; "" for others.
const char* senseText(const Sense& s);

// ---------------------------------------------------------------------------------------------
// Big-endian fields

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
inline void put32(uint8_t* p, uint32_t v)
{
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}
inline void put64(uint8_t* p, uint64_t v)
{
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

// ---------------------------------------------------------------------------------------------
// Command blocks: 12 bytes, except TEST UNIT READY (6), MODE SENSE(10) and TIME (10)

Bytes testUnitReady();
Bytes inquiry(bool evpd, uint8_t page, uint16_t allocation);
Bytes modeSense10(uint16_t allocation);
Bytes fileOpen(uint8_t mode, size_t parameterLength);
Bytes fileClose(uint8_t handle);
Bytes logicalSeek(uint8_t handle, uint64_t offset, uint8_t whence = kSeekSet);
Bytes fileRead(uint8_t handle, uint32_t count);
Bytes getLastError();
Bytes time();
Bytes maintenance(uint8_t sub);
Bytes listOpen(size_t parameterLength);
Bytes listRead(uint8_t mode, uint32_t allocation);
Bytes cardControl(uint8_t sub);
Bytes mediaInfo(uint8_t page);
Bytes format(uint8_t sub, size_t parameterLength);
Bytes hostInfo(uint8_t timeZoneCode, const uint8_t hardwareAddress[6]);
Bytes writeBuffer(uint8_t mode, uint32_t offset, uint32_t length);

// The bytes a data-in command asks for: MEDIA_INFO by page, INQUIRY by page.
size_t mediaInfoSize(uint8_t page);
size_t inquirySize(bool evpd, uint8_t page);

// ---------------------------------------------------------------------------------------------
// Parameter lists

// FILE_OPEN and LIST_OPEN: length (big-endian 16), the path, NUL, zeros to a multiple of 4.
Bytes pathParameter(const std::string& path);
// FORMAT: length (big-endian 16) and the label, zeros to a multiple of 4.
Bytes labelParameter(const std::string& label);
// TIME: seconds since 2003-01-01T00:00:00Z, then zeros.
Bytes timeParameter(uint32_t seconds);

// The card firmware version as the word of MEDIA_INFO page 0 byte 104: eight hexadecimal digits
// "XXXXXXXX", or the shown form "D.DDD" / "DD.DDD" (digits after the point padded); 0 for
// anything else. cardFirmwareText gives the shown form of a word.
uint32_t cardFirmwareWord(const std::string& text);
std::string cardFirmwareText(uint32_t word);

} // namespace qx::t7
