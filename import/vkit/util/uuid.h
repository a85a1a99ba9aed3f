// A 16-byte identity laid out as the RFC 4122 fields in network order.
#pragma once

#include <array>
#include <cstdint>

namespace util {

// Keeps an identity as sixteen plain bytes, taken as they are by the explicit constructor or
// packed by create() from integer fields, high byte first. Equality and ordering look at those
// bytes alone, so values made either way are equal when their bytes match. Version and variant
// bits are neither checked nor set.
class uuid {
public:
    using bytes_type = std::array<unsigned char, 16>;

    constexpr uuid() : m_bytes{} {}
    constexpr explicit uuid(const bytes_type& bytes) : m_bytes(bytes) {}

    static constexpr uuid create(std::uint32_t timeLow, std::uint16_t timeMid, std::uint16_t timeHiAndVersion,
                                 unsigned char clockSeqHi, unsigned char clockSeqLow, unsigned char n0,
                                 unsigned char n1, unsigned char n2, unsigned char n3, unsigned char n4,
                                 unsigned char n5)
    {
        // Shifting keeps the order the same on any host: timeLow 0x01020304 becomes 01 02 03 04.
        return uuid(bytes_type{
            static_cast<unsigned char>(timeLow >> 24), static_cast<unsigned char>(timeLow >> 16),
            static_cast<unsigned char>(timeLow >> 8), static_cast<unsigned char>(timeLow),
            static_cast<unsigned char>(timeMid >> 8), static_cast<unsigned char>(timeMid),
            static_cast<unsigned char>(timeHiAndVersion >> 8), static_cast<unsigned char>(timeHiAndVersion),
            clockSeqHi, clockSeqLow, n0, n1, n2, n3, n4, n5});
    }

    constexpr const bytes_type& bytes() const { return m_bytes; }
    const unsigned char* data() const { return m_bytes.data(); }
    // The index is not checked and must be below 16.
    constexpr unsigned char operator[](std::size_t i) const { return m_bytes[i]; }

    friend bool operator==(const uuid& a, const uuid& b) { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(const uuid& a, const uuid& b) { return !(a == b); }
    // Byte 0 decides first, so values from create() sort by timeLow, then timeMid.
    friend bool operator<(const uuid& a, const uuid& b) { return a.m_bytes < b.m_bytes; }

private:
    bytes_type m_bytes;
};

} // namespace util
