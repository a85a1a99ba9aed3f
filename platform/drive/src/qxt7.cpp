/*
 * Turns typed arguments into the raw command blocks and parameter lists the drive takes, and
 * supplies the message texts and answer sizes that go with them. A block starts zero-filled, gets
 * its opcode and leading bytes, then its wider fields at fixed offsets. A command with parameter
 * data takes two calls: one builds the list, the other builds the block that carries the list's
 * size. Nothing is kept between calls.
 */
#include "qxt7.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qx::t7 {

namespace {

Bytes block(size_t size, std::initializer_list<uint8_t> head)
{
    // Bytes not named in `head` stay 0. `head` must not be longer than `size`, or the copy runs
    // past the end.
    Bytes b(size, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

// A 12-byte block whose parameter list length is bytes 7 and 8.
Bytes withParameterLength(uint8_t opcode, uint8_t sub, size_t length)
{
    Bytes b = block(12, {opcode, sub});
    // The field has 16 bits, so a list of 65536 bytes or more would lose its upper bits.
    put16(&b[7], uint16_t(length));
    return b;
}

} // namespace

const char* senseText(const Sense& s)
{
    static const struct {
        Sense sense;
        const char* text;
    } rows[] = {
        {kNotMounted, "No memory card is mounted."},
        {kInProgress, "NOT READY OPERATION IN PROGRESS."},
        {kNoCard, "No Memory card is inserted to the drive."},
        {kApplying, "Not ready."},
        {kUnsupportedCard, "Medium format corrupted (unsupported card)."},
        {kInternalFailure, "Internal Target Failure."},
        {kInvalidOpcode, "Invalid command operation code."},
        {kInvalidField, "Invalid field in command block."},
        {kInvalidParameter, "Invalid field in parameter list."},
        {kBadLabel, "The volume label includes unavailable characters."},
        {kSequenceError, "Comand Sequence Error."},
        {kWriteProtected, "The memory card is write protected."},
        {kCompleted, "Completed with information."},
        {kFilesOpen, "The memory card has files that are opened already."},
        {kPermissionDenied, "Permission Denied."},
        {kNotExist, "The file or directory is not exist."},
        {kTooManyOpen, "The number of opened files reached the maximam."},
        {kReadFailed, "Drive Internal Error."},
        {kAskLastError, "Drive Internal Error (ask for the last error)."},
    };
    for (const auto& r : rows)
        if (r.sense == s)
            return r.text;
    // An unlisted sense gives an empty text, not a null pointer, so the result can be printed as
    // it is.
    return "";
}

// The opcode is 0 as well, so six zero bytes are the complete command.
Bytes testUnitReady() { return Bytes(6, 0); }

Bytes inquiry(bool evpd, uint8_t page, uint16_t allocation)
{
    Bytes b = block(12, {kInquiry, uint8_t(evpd), page});
    put16(&b[3], allocation);
    return b;
}

Bytes modeSense10(uint16_t allocation)
{
    Bytes b = block(10, {kModeSense10});
    put16(&b[7], allocation);
    return b;
}

Bytes fileOpen(uint8_t mode, size_t parameterLength) { return withParameterLength(kFileOpen, mode, parameterLength); }

Bytes fileClose(uint8_t handle) { return block(12, {kFileClose, handle}); }

Bytes logicalSeek(uint8_t handle, uint64_t offset, uint8_t whence)
{
    Bytes b = block(12, {kLogicalSeek, handle, whence});
    // The offset fills bytes 4 to 11, the whole rest of the block; byte 3 stays 0.
    put64(&b[4], offset);
    return b;
}

Bytes fileRead(uint8_t handle, uint32_t count)
{
    Bytes b = block(12, {kFileRead, handle});
    put32(&b[4], count);
    return b;
}

Bytes getLastError() { return block(12, {kGetLastError, 1}); }

Bytes time()
{
    Bytes b = block(10, {kTimeOrMaintenance, 0});
    // Only byte 8 is set, so the size has to fit in one byte.
    b[8] = uint8_t(kTimeParameterSize);
    return b;
}

Bytes maintenance(uint8_t sub) { return withParameterLength(kTimeOrMaintenance, sub, kTimeParameterSize); }

Bytes listOpen(size_t parameterLength) { return withParameterLength(kListOpen, 0, parameterLength); }

Bytes listRead(uint8_t mode, uint32_t allocation)
{
    Bytes b = block(12, {kListRead, mode});
    put32(&b[4], allocation);
    return b;
}

Bytes cardControl(uint8_t sub) { return block(12, {kCardControl, sub}); }

Bytes mediaInfo(uint8_t page) { return block(12, {kMediaInfo, page}); }

// The length has a single byte here, not the two of withParameterLength, so the list must stay
// below 256 bytes.
Bytes format(uint8_t sub, size_t parameterLength) { return block(12, {kFormat, sub, 0, uint8_t(parameterLength)}); }

Bytes hostInfo(uint8_t timeZoneCode, const uint8_t hardwareAddress[6])
{
    Bytes b = block(12, {kHostInfo, timeZoneCode});
    // The array parameter is really a pointer: the caller must supply six readable bytes.
    std::copy(hardwareAddress, hardwareAddress + 6, b.begin() + 2);
    return b;
}

Bytes writeBuffer(uint8_t mode, uint32_t offset, uint32_t length)
{
    Bytes b = block(12, {kWriteBuffer, mode, 1});
    // Offset and length are 24-bit fields, so values from 0x1000000 up do not fit and larger data
    // has to go in several commands.
    put24(&b[3], offset);
    put24(&b[6], length);
    b[9] = 0x80;
    return b;
}

size_t mediaInfoSize(uint8_t page) { return page == 1 ? kMediaInfoPage1Size : kMediaInfoPage0Size; }

size_t inquirySize(bool evpd, uint8_t page)
{
    if (!evpd)
        return 36;
    switch (page) {
    case 0x80: return 20;
    case 0xC1: return 18;
    case 0xC2: return 24;
    default: return 255;
    }
}

Bytes pathParameter(const std::string& path)
{
    Bytes p(2 + path.size() + 1, 0);
    put16(p.data(), uint16_t(path.size()));
    std::copy(path.begin(), path.end(), p.begin() + 2);
    // Pads with zeros to a multiple of four. The path "/a" needs 2 + 2 + 1 = 5 bytes and becomes
    // 8, while its length field stays 2, counting neither the final zero nor the padding.
    p.resize((p.size() + 3) & ~size_t(3), 0);
    return p;
}

Bytes labelParameter(const std::string& label)
{
    Bytes p(2 + label.size(), 0);
    put16(p.data(), uint16_t(label.size()));
    std::copy(label.begin(), label.end(), p.begin() + 2);
    // Same rounding but without a final zero: a label of 2 characters fills 4 bytes exactly, so a
    // reader must go by the length field.
    p.resize((p.size() + 3) & ~size_t(3), 0);
    return p;
}

Bytes timeParameter(uint32_t seconds)
{
    Bytes p(kTimeParameterSize, 0);
    put32(p.data(), seconds);
    return p;
}

// Packs a version text into 32 bits as two hex digits before the dot and six after it. 0 is also
// the answer for text that cannot be read.
uint32_t cardFirmwareWord(const std::string& text)
{
    auto hex = [](const std::string& s, uint32_t& out) {
        // Eight hex digits are the most that fit in 32 bits, so `out` cannot overflow.
        if (s.empty() || s.size() > 8)
            return false;
        out = 0;
        for (char c : s) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            out = out * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        return true;
    };
    uint32_t word = 0;
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        return text.size() == 8 && hex(text, word) ? word : 0;
    std::string high = text.substr(0, dot), low = text.substr(dot + 1);
    if (high.empty() || high.size() > 2 || low.size() > 6)
        return 0;
    // Pads the high part on the left and the low part on the right: "1.02" becomes "01020000",
    // hence 0x01020000. A second dot ends up in `low` and fails the digit check.
    std::string digits = std::string(2 - high.size(), '0') + high + low + std::string(6 - low.size(), '0');
    return hex(digits, word) ? word : 0;
}

std::string cardFirmwareText(uint32_t word)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", word);
    std::string s = std::string(digits, 2) + "." + std::string(digits + 2, 6);
    // Keeps three digits after the dot and drops one leading zero: 0x01020000 gives "1.020" and
    // 0x12034000 gives "12.034". The last three digits are lost, so the text does not always
    // convert back to the same word.
    return digits[0] == '0' ? s.substr(1, 5) : s.substr(0, 6);
}

} // namespace qx::t7
