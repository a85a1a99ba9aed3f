/*
 * Reads and writes the length fields of KLV items and sizes the fill that pads data to an
 * alignment. setLength and addFiller both write their lengths through SetBigEndianValue, and
 * addFiller takes its total from getFilledSize, so the two agree on where the padded data ends.
 * There is no shared state and no bounds check: the caller provides the room.
 */
#include "MXFHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace VFAMCORE {

uint8_t* SetBigEndianValue(int64_t value, unsigned long count, uint8_t* destination)
{
    uint64_t v = static_cast<uint64_t>(value);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long shift = (count - 1 - i) * 8;
        // Beyond 8 bytes the leading ones are 0, because shifting a 64-bit value by 64 or more is
        // undefined.
        destination[i] = shift < 64 ? static_cast<uint8_t>(v >> shift) : 0;
    }
    return destination + count;
}

namespace MXF {

namespace {
const uint8_t kFillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                              0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
const int64_t kSmallestFill = 20;
} // namespace

unsigned readMXFLSize(const uint8_t* item)
{
    return (item[16] & 0x80) ? (item[16] & 0x7F) + 1u : 1u;
}

uint64_t readMXFLength(const uint8_t* item)
{
    if (item[16] <= 0x80)
        return item[16];
    // Long form: 83 00 01 00 has n = 3 and gives 256.
    unsigned n = item[16] & 0x7F;
    uint64_t length = 0;
    for (unsigned i = 0; i < n; ++i)
        length = (length << 8) | item[17 + i];
    return length;
}

void setLength(int64_t length, unsigned long size, uint8_t* destination)
{
    // size includes this lead byte, so size 4 writes 0x83 and three value bytes.
    destination[0] = static_cast<uint8_t>(0x80 + (size - 1));
    SetBigEndianValue(length, size - 1, destination + 1);
}

int64_t getFilledSize(int64_t size, int64_t alignment, int64_t minimum)
{
    if (alignment <= 0)
        alignment = 1;
    if (size % alignment == 0 && size >= minimum)
        return size;
    // A gap below 20 bytes cannot hold a fill item, so the padding moves on a block: with
    // alignment 512, size 100 gives 512 but size 500 gives 1024.
    int64_t least = std::max(minimum, size + kSmallestFill);
    return (least + alignment - 1) / alignment * alignment;
}

int64_t addFiller(int64_t size, uint8_t* destination, uint8_t version, int64_t alignment, int64_t minimum)
{
    int64_t filled = getFilledSize(size, alignment, minimum);
    if (filled == size)
        return 0;
    int64_t total = filled - size;
    std::memcpy(destination, kFillKey, 16);
    destination[7] = version;
    destination[16] = 0x83;
    SetBigEndianValue(total - kSmallestFill, 3, destination + 17);
    std::memset(destination + kSmallestFill, 0, static_cast<size_t>(total - kSmallestFill));
    return total;
}

bool isAchievableFiller(int64_t from, int64_t to)
{
    return to == from || to >= from + kSmallestFill;
}

MXFRational normalizeMXFRational(const MXFRational& r)
{
    // Here the gcd would be 0 and the divisions undefined.
    if (r.numerator == 0 && r.denominator == 0)
        return {0, 0};
    int64_t g = std::gcd(std::llabs(r.numerator), std::llabs(r.denominator));
    return {static_cast<int32_t>(r.numerator / g), static_cast<int32_t>(r.denominator / g)};
}

} // namespace MXF
} // namespace VFAMCORE
