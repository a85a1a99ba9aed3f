// A byte vector that leaves new bytes unset when it grows: for buffers whose every byte is written
// (read from the recording, or rendered) before it is read, so growing them costs no zero fill.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace VFAMCORE {

template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    // resize(n) default-initialises: plain bytes stay as they are.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

using ByteBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

} // namespace VFAMCORE
