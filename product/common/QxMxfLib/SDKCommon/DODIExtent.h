// Byte ranges of a virtual file and their intersection.
#pragma once

#include <algorithm>
#include <cstdint>

namespace VFAMCORE {
namespace DODIExtent {

template <class T>
struct Extent {
    T offset;
    T length;

    Extent() : offset(0), length(0) {}
    Extent(T offset_, T length_) : offset(offset_), length(length_) {}

    bool empty() const { return length == 0; }
    T end() const { return offset + length; }
    bool contains(T position) const { return offset <= position && position < offset + length; }
    bool operator==(const Extent& o) const { return offset == o.offset && length == o.length; }
    bool operator!=(const Extent& o) const { return !(*this == o); }
};

typedef Extent<int64_t> LargeExtent;

// The overlap of a and b; an empty result keeps a's offset.
template <class E>
E trim(const E& a, const E& b)
{
    E r = a;
    if (a.length == 0 || b.length == 0 || a.offset + a.length <= b.offset || a.offset >= b.offset + b.length) {
        r.length = 0;
        return r;
    }
    auto start = std::max(a.offset, b.offset);
    auto end = std::min(a.offset + a.length, b.offset + b.length);
    r.offset = start;
    r.length = end - start;
    return r;
}

} // namespace DODIExtent
} // namespace VFAMCORE
