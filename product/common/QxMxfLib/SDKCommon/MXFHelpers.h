// Byte-level helpers of the renderers: big-endian values, BER lengths and KLV fill items.
#pragma once

#include <cstdint>

namespace VFAMCORE {

// Writes the low `count` bytes of `value`, most significant first; returns destination + count.
uint8_t* SetBigEndianValue(int64_t value, unsigned long count, uint8_t* destination);

namespace MXF {

struct MXFRational {
    int32_t numerator;
    int32_t denominator;
};

// KLV items as laid out in memory: 16-byte key, BER length from byte 16.
unsigned readMXFLSize(const uint8_t* item);
uint64_t readMXFLength(const uint8_t* item);
void setLength(int64_t length, unsigned long size, uint8_t* destination);
int64_t getFilledSize(int64_t size, int64_t alignment, int64_t minimum);
int64_t addFiller(int64_t size, uint8_t* destination, uint8_t version, int64_t alignment, int64_t minimum);
bool isAchievableFiller(int64_t from, int64_t to);
MXFRational normalizeMXFRational(const MXFRational& r);

} // namespace MXF
} // namespace VFAMCORE
