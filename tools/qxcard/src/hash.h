// FNV-1a, 64 bits: the manifest's fingerprint of recorded bytes (not a security hash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxcard {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;

inline uint64_t fnv1a64(const void* data, size_t n, uint64_t h = kFnvOffset)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

inline uint64_t fnv1a64Zeros(size_t n, uint64_t h)
{
    for (size_t i = 0; i < n; ++i)
        h *= 0x100000001b3ull; // h ^= 0 leaves h unchanged
    return h;
}

inline std::string hex64(uint64_t v)
{
    static const char d[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        s[size_t(i)] = d[v & 15];
    return s;
}

} // namespace qxcard
