/*
 * Provides tagged kernel-style allocation over malloc, with checks on each free. Every block is
 * preceded by a header naming its tag and size; allocate fills it in, and release compares it with
 * what the caller passes and panics on a mismatch. Tags count their live blocks and bytes under
 * g_mallocMutex, and a tag freed early is kept until its last block is released. The kalloc calls
 * take the same route with one built-in tag.
 */
#include "kern_malloc.h"

#include "kern_log.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>

struct OSMallocTag_s {
    std::string name;
    uint64_t blocks = 0;
    uint64_t bytes = 0;
    // Countdown to one forced failure; negative means off.
    int failAfter = -1;
    bool freed = false;
};

namespace {

const uint64_t kLive = 0x4B414C4C4F434C56ull;  // "KALLOCLV"
const uint64_t kDead = 0x4B414C4C4F434444ull;

// Four 8-byte fields make 32 bytes, a multiple of 16, so the address after the header keeps the
// 16-byte alignment of the malloc result.
struct alignas(16) Header {
    uint64_t magic;
    OSMallocTag_s* tag;  // null: kalloc
    uint64_t size;
    uint64_t pad;
};

std::mutex g_mallocMutex;  // guards every tag's counters and the kalloc counters

// Its address goes into the header of each kalloc block, so freeing such a block with OSFree and
// another tag panics.
OSMallocTag_s g_kallocTag;

// A kernel maps its own memory in large pages. Blocks of two large pages or more, which always
// hold a whole aligned one (the agents' answer pool), ask the system for them: the answers are
// copied in and out of the pool whole, and large pages spare each copy the walk over many small
// ones.
constexpr size_t kLargePage = size_t(2) << 20;

void adviseLargePages(void* raw, size_t bytes)
{
    if (bytes < 2 * kLargePage)
        return;
    const uintptr_t page = 4096;
    // The start is rounded up and the end down to 4096, because madvise needs an aligned start and
    // must not reach memory outside the block. A start of 0x10010 becomes 0x11000.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(raw) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(raw) + bytes) & ~(page - 1);
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Called with g_mallocMutex held.
bool shouldFail(OSMallocTag_s* tag)
{
    if (tag->failAfter < 0)
        return false;
    // With failAfter at 2, two allocations succeed (2 to 1, 1 to 0), the third fails and resets it
    // to -1, and later ones succeed again.
    if (tag->failAfter == 0) {
        tag->failAfter = -1;
        return true;
    }
    --tag->failAfter;
    return false;
}

void* allocate(size_t size, OSMallocTag_s* tag)
{
    // Returns before shouldFail, so a zero-size request does not use up a step of the countdown.
    if (size == 0 || !tag)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mallocMutex);
        if (tag->freed)
            panic("OSMalloc: tag \"%s\" used after OSMalloc_Tagfree", tag->name.c_str());
        if (shouldFail(tag))
            return nullptr;
    }
    void* raw = std::malloc(sizeof(Header) + size);
    if (!raw)
        return nullptr;
    adviseLargePages(raw, sizeof(Header) + size);
    Header* h = static_cast<Header*>(raw);
    h->magic = kLive;
    h->tag = tag;
    h->size = size;
    std::lock_guard<std::mutex> lock(g_mallocMutex);
    ++tag->blocks;
    tag->bytes += size;
    // The caller gets the address just past the header; release steps back by one Header to find
    // it again.
    return h + 1;
}

void release(void* addr, size_t size, OSMallocTag_s* tag, const char* who)
{
    if (!addr)
        return;
    Header* h = static_cast<Header*>(addr) - 1;
    if (h->magic != kLive)
        panic("%s: %p is not a live block", who, addr);
    if (h->tag != tag)
        panic("%s: %p was allocated with another tag", who, addr);
    // The caller must pass the exact size it asked for: a block of 100 bytes freed as 96 panics,
    // even though malloc would not mind.
    if (h->size != size)
        panic("%s: %p freed with size %zu, allocated with %llu", who, addr, size,
              static_cast<unsigned long long>(h->size));
    h->magic = kDead;
    bool last;
    {
        std::lock_guard<std::mutex> lock(g_mallocMutex);
        --tag->blocks;
        tag->bytes -= size;
        // Read under the mutex and used after it: the last block of an already freed tag takes the
        // tag with it.
        last = tag->freed && tag->blocks == 0;
    }
    std::free(h);
    if (last)
        delete tag;
}

} // namespace

OSMallocTag OSMalloc_Tagalloc(const char* name, uint32_t)
{
    OSMallocTag_s* tag = new (std::nothrow) OSMallocTag_s;
    if (tag)
        tag->name = name ? name : "";
    return tag;
}

void OSMalloc_Tagfree(OSMallocTag tag)
{
    if (!tag)
        return;
    bool now;
    {
        std::lock_guard<std::mutex> lock(g_mallocMutex);
        if (tag->freed)
            panic("OSMalloc_Tagfree: tag \"%s\" freed twice", tag->name.c_str());
        tag->freed = true;
        now = tag->blocks == 0;
        // The message is logged with g_mallocMutex held, so the logging path must not allocate
        // through this allocator, or it would block on itself.
        if (!now)
            IOLog("OSMalloc_Tagfree: tag \"%s\" still has %llu blocks (%llu bytes); kept until they are freed\n",
                  tag->name.c_str(), static_cast<unsigned long long>(tag->blocks),
                  static_cast<unsigned long long>(tag->bytes));
    }
    if (now)
        delete tag;
}

void* OSMalloc(uint32_t size, OSMallocTag tag)
{
    return allocate(size, tag);
}

void* OSMalloc_nowait(uint32_t size, OSMallocTag tag)
{
    return allocate(size, tag);
}

void* OSMalloc_noblock(uint32_t size, OSMallocTag tag)
{
    return allocate(size, tag);
}

void OSFree(void* addr, uint32_t size, OSMallocTag tag)
{
    release(addr, size, tag, "OSFree");
}

void OSMalloc_Tagstats(OSMallocTag tag, uint64_t* blocks, uint64_t* bytes)
{
    std::lock_guard<std::mutex> lock(g_mallocMutex);
    if (blocks)
        *blocks = tag->blocks;
    if (bytes)
        *bytes = tag->bytes;
}

void OSMalloc_Tagfail(OSMallocTag tag, int after)
{
    std::lock_guard<std::mutex> lock(g_mallocMutex);
    // A negative value switches the forced failure off, and 0 makes the very next allocation fail.
    tag->failAfter = after;
}

void* kalloc(size_t size)
{
    return allocate(size, &g_kallocTag);
}

void kfree(void* addr, size_t size)
{
    release(addr, size, &g_kallocTag, "kfree");
}

void kalloc_fail(int after)
{
    OSMalloc_Tagfail(&g_kallocTag, after);
}

uint64_t kalloc_live_blocks()
{
    uint64_t blocks;
    OSMalloc_Tagstats(&g_kallocTag, &blocks, nullptr);
    return blocks;
}
