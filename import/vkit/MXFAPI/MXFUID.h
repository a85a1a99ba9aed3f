// 16-byte unique identifiers; all 16 bytes take part in comparisons.
#pragma once

#include <array>
#include <cstddef>

// Holds a 16-byte identifier that can be compared, ordered and used as a map key. Default
// construction generates a new identifier rather than an empty one, so it costs more than zeroing.
// Building from a byte array is constexpr, which lets createMXFUID() and the product helpers
// define compile-time constants.
class MXFUID {
public:
    using bytes_type = std::array<unsigned char, 16>;
    static constexpr std::size_t SIZE = 16;

    // A fresh identifier from the system's UUID service.
    MXFUID();
    constexpr explicit MXFUID(const bytes_type& bytes) : m_bytes(bytes) {}
    // Copies exactly 16 bytes, so the pointer must have that many readable.
    explicit MXFUID(const unsigned char* bytes);

    // The index is not range-checked; i must be below 16.
    constexpr unsigned char operator[](std::size_t i) const { return m_bytes[i]; }
    unsigned char& operator[](std::size_t i) { return m_bytes[i]; }
    constexpr const bytes_type& bytes() const { return m_bytes; }
    const unsigned char* data() const { return m_bytes.data(); }
    unsigned char* data() { return m_bytes.data(); }

    friend bool operator==(const MXFUID& a, const MXFUID& b) { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(const MXFUID& a, const MXFUID& b) { return !(a == b); }
    // Compares unsigned bytes from index 0 on, so the first differing byte decides the order.
    friend bool operator<(const MXFUID& a, const MXFUID& b) { return a.m_bytes < b.m_bytes; }

private:
    bytes_type m_bytes;
};

constexpr MXFUID createMXFUID(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                              unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7,
                              unsigned char b8, unsigned char b9, unsigned char b10, unsigned char b11,
                              unsigned char b12, unsigned char b13, unsigned char b14, unsigned char b15)
{
    return MXFUID(MXFUID::bytes_type{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15});
}

// Product UIDs of the recorder family: 4E.92.a.b.7D.35.11.E2.B6.48.0A.1C.5F.23.D7.90.
constexpr MXFUID createPLOVENIXProductUID(unsigned char a, unsigned char b)
{
    // Only bytes 2 and 3 vary: (1, 2) gives 4E.92.01.02.7D and so on.
    return createMXFUID(0x4E, 0x92, a, b, 0x7D, 0x35, 0x11, 0xE2, 0xB6, 0x48, 0x0A, 0x1C, 0x5F, 0x23, 0xD7, 0x90);
}

// Product UIDs of the drive-software family: 93.5B.a.b.C4.06.11.E1.A7.2D.0A.1C.5F.23.D7.90.
constexpr MXFUID createTRAVOProductUID(unsigned char a, unsigned char b)
{
    // The fixed first byte differs from the recorder family's, so the two families cannot produce
    // the same identifier.
    return createMXFUID(0x93, 0x5B, a, b, 0xC4, 0x06, 0x11, 0xE1, 0xA7, 0x2D, 0x0A, 0x1C, 0x5F, 0x23, 0xD7, 0x90);
}
