// A rational number: numerator, then denominator.
#pragma once

#include <cstdint>

// Holds a fraction as two signed 32-bit integers and names common frame rates. Equality compares
// the fields without reducing them, so 50/2 differs from RATE_25; a default value is 0/0.
struct MXFRational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    constexpr MXFRational() = default;
    constexpr MXFRational(std::int32_t n, std::int32_t d) : numerator(n), denominator(d) {}

    friend constexpr bool operator==(const MXFRational& a, const MXFRational& b)
    {
        return a.numerator == b.numerator && a.denominator == b.denominator;
    }
    friend constexpr bool operator!=(const MXFRational& a, const MXFRational& b) { return !(a == b); }
};

// The 1001 denominators keep fractional rates exact: 24000/1001 is about 23.976, which no short
// decimal can hold.
inline constexpr MXFRational RATE_23_98(24000, 1001);
inline constexpr MXFRational RATE_24(24, 1);
inline constexpr MXFRational RATE_25(25, 1);
inline constexpr MXFRational RATE_29_97(30000, 1001);
inline constexpr MXFRational RATE_30(30, 1);
inline constexpr MXFRational RATE_50(50, 1);
inline constexpr MXFRational RATE_59_94(60000, 1001);
inline constexpr MXFRational RATE_60(60, 1);
