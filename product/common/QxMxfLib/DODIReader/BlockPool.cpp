#include "ByteBuffer.h"

#include <sys/mman.h>

#include <map>
#include <mutex>
#include <unordered_map>

namespace VFAMCORE {
namespace BlockPool {

namespace {

// Blocks of a huge page or more are whole, aligned huge pages, so that the kernel may back them
// with huge pages; smaller ones are whole 64 KiB units.
constexpr size_t kAlign = size_t(2) << 20;
constexpr size_t kUnit = size_t(64) << 10;

size_t blockSize(size_t bytes)
{
    const size_t unit = bytes >= kAlign ? kAlign : kUnit;
    return (bytes + unit - 1) & ~(unit - 1);
}

struct Pool {
    std::mutex mutex;
    std::unordered_map<void*, size_t> inUse; // block -> its mapped size
    std::multimap<size_t, void*> idle;       // by size
    size_t idleBytes = 0;
    size_t limit = size_t(1024) << 20;
    // Idle bytes beyond this are handed to the kernel to take back under memory pressure
    // (their pages stay in place, and cost nothing to reuse, until it does).
    size_t resident = size_t(128) << 20;
};

// Never destroyed: buffers may be given back from other objects' destructors at exit.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

void* mapBlock(size_t size)
{
    if (size < kAlign) {
        void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
    void* raw = ::mmap(nullptr, size + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kAlign - 1) & ~uintptr_t(kAlign - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const uintptr_t end = start + size + kAlign;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void unmapIdle(Pool& p, std::multimap<size_t, void*>::iterator it)
{
    ::munmap(it->second, it->first);
    p.idleBytes -= it->first;
    p.idle.erase(it);
}

} // namespace

void* take(size_t bytes)
{
    if (bytes > size_t(-1) - kAlign * 2)
        throw std::bad_alloc();
    const size_t size = blockSize(bytes);
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    // An idle block of the same size, or one at most twice as large.
    auto it = p.idle.lower_bound(size);
    if (it != p.idle.end() && it->first / 2 <= size) {
        void* block = it->second;
        const size_t have = it->first;
        p.idleBytes -= have;
        p.idle.erase(it);
        p.inUse.emplace(block, have);
        return block;
    }
    void* block = mapBlock(size);
    while (!block && !p.idle.empty()) {
        unmapIdle(p, std::prev(p.idle.end()));
        block = mapBlock(size);
    }
    if (!block)
        throw std::bad_alloc();
    try {
        p.inUse.emplace(block, size);
    } catch (...) {
        ::munmap(block, size);
        throw std::bad_alloc();
    }
    return block;
}

void give(void* block) noexcept
{
    if (!block)
        return;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.inUse.find(block);
    if (it == p.inUse.end())
        return;
    const size_t size = it->second;
    p.inUse.erase(it);
    if (p.idleBytes + size <= p.limit) {
        try {
            p.idle.emplace(size, block);
        } catch (...) {
            ::munmap(block, size);
            return;
        }
        p.idleBytes += size;
#ifdef MADV_FREE
        if (p.idleBytes > p.resident)
            (void)::madvise(block, size, MADV_FREE);
#endif
        return;
    }
    ::munmap(block, size);
}

size_t idleBytes()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.idleBytes;
}

size_t limit()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.limit;
}

void setLimit(size_t bytes)
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.limit = bytes;
    while (p.idleBytes > p.limit)
        unmapIdle(p, std::prev(p.idle.end()));
}

void trim()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    while (!p.idle.empty())
        unmapIdle(p, std::prev(p.idle.end()));
}

} // namespace BlockPool
} // namespace VFAMCORE
