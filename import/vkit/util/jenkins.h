// Bob Jenkins' lookup3 hash (hashlittle2), reading its input byte by byte.
#pragma once

#include <cstdint>
#include <utility>

namespace util {
namespace jenkins {

// Hashes a byte sequence into two 32-bit values, starting from two initial ones. hashlittle2 seeds
// three words from the length and the initial values, adds the input in blocks of 12 bytes with
// mix() between them, and closes the last block with final(). All arithmetic wraps modulo 2^32,
// and the shift counts passed to rot() must be 1 to 31, since a shift by 32 is undefined.
inline std::uint32_t rot(std::uint32_t x, int k)
{
    return (x << k) | (x >> (32 - k));
}

inline void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c)
{
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

inline void final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c)
{
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

// values: (first, second) initial values in, (c, b) out.
template <class It>
void hashlittle2(std::pair<std::uint32_t, std::uint32_t>& values, It first, It last)
{
    // The input is walked once to count and again to read, so the iterators must allow two passes.
    std::uint32_t length = 0;
    for (It i = first; i != last; ++i)
        ++length;
    std::uint32_t a = 0xDEADBEEFu + length + values.first;
    std::uint32_t b = a;
    std::uint32_t c = a + values.second;

    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended when the input
    // is plain char.
    auto next = [&first]() { return static_cast<std::uint32_t>(static_cast<unsigned char>(*first++)); };
    // The test is > and not >=, so a last full block goes to the tail and final(): 24 bytes make
    // one mix() and a tail of 12.
    while (length > 12) {
        a += next(); a += next() << 8; a += next() << 16; a += next() << 24;
        b += next(); b += next() << 8; b += next() << 16; b += next() << 24;
        c += next(); c += next() << 8; c += next() << 16; c += next() << 24;
        mix(a, b, c);
        length -= 12;
    }
    // Only empty input gets here, as the loop leaves 1 to 12 bytes of any other. final() is
    // skipped.
    if (length == 0) {
        values = {c, b};
        return;
    }
    unsigned char k[12] = {};
    for (std::uint32_t i = 0; i < length; ++i)
        k[i] = static_cast<unsigned char>(next());
    // lookup3's tail: only the bytes present are added.
    switch (length) {
    // The cases fall through on purpose: length 6 adds k[5] and k[4] to b, then k[3] to k[0] to a.
    case 12: c += static_cast<std::uint32_t>(k[11]) << 24; [[fallthrough]];
    case 11: c += static_cast<std::uint32_t>(k[10]) << 16; [[fallthrough]];
    case 10: c += static_cast<std::uint32_t>(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += static_cast<std::uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<std::uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<std::uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<std::uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<std::uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<std::uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    }
    final(a, b, c);
    // c comes first in the pair.
    values = {c, b};
}

} // namespace jenkins
} // namespace util
