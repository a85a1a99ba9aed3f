// A byte vector that leaves new bytes unset when it grows: for buffers whose every byte is written
// (read from the recording, or rendered) before it is read, so growing them costs no zero fill.
// Large blocks come from a process-wide pool that keeps freed blocks for the next reader: a
// fresh block costs a page fault per page the first time it is written, far more than the copy
// into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace VFAMCORE {

namespace BlockPool {

// Blocks of at least this many bytes come from the pool; smaller ones from operator new.
constexpr size_t kMinBlock = size_t(128) << 10;

// A block of at least `bytes`; throws std::bad_alloc.
void* take(size_t bytes);
// Gives back a block from take(); kept for reuse while the pool holds less than its limit.
void give(void* block) noexcept;

// Bytes in free blocks kept for reuse, and their limit (0 keeps none).
size_t idleBytes();
size_t limit();
void setLimit(size_t bytes);
// Unmaps every idle block.
void trim();

} // namespace BlockPool

template <class T>
struct UninitAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes >= BlockPool::kMinBlock)
            return static_cast<T*>(BlockPool::take(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) >= BlockPool::kMinBlock)
            BlockPool::give(p);
        else
            ::operator delete(p);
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
    template <class U>
    bool operator==(const UninitAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const UninitAllocator<U>&) const noexcept
    {
        return false;
    }
};

using ByteBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

} // namespace VFAMCORE
