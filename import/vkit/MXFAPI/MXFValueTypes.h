// Small MXF value records: time stamps and product versions.
#pragma once

#include <cstdint>

// The 8-byte MXF TimeStamp.
struct MXFTimestamp {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t quarterMilliseconds = 0;
};

struct MXFProductVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t tertiary = 0;
    std::uint16_t patch = 0;
    std::uint16_t release = 0;
};
