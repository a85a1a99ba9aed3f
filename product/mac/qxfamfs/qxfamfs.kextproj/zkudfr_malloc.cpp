/*
 * Serves the file system's allocations, either straight from the allocation tag or through a
 * tracing layer that can name leaked blocks. When tracing is on, zkudfr_malloc_site builds a site
 * text and zkudfr_debug_malloc puts a header in front of the block and links it into one of 256
 * lists; zkudfr_free goes back from the block to that header, checks it and unlinks it.
 * zkudfr_debug_malloc_init must run before the first traced allocation, and
 * zkudfr_debug_malloc_term walks whatever is still linked.
 */
#include "zkudfr_malloc.h"

#include "zkudfr_kext.h"
#include "zkudfr_logger.h"

#include "kern_log.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kLiveMagic = 0xEFBEADDEBEBAFECAull;
constexpr uint64_t kFreedMagic = 0xFEFEFEFEFEFEFEFEull;
constexpr size_t kSiteTextSize = 60;
constexpr int kLists = 256;

struct zkudfr_debug_header {
    uint64_t magic;
    zkudfr_debug_header* next;
    // Pointing at the link, not at the previous header, lets a block be unlinked without knowing
    // its list, even when it is the first one.
    zkudfr_debug_header** prev;  // the link that points here
    uint32_t size;
    char site[kSiteTextSize];
};
// The block handed out follows the header at a 16-byte boundary.
constexpr size_t kHeaderSize = (sizeof(zkudfr_debug_header) + 15) & ~size_t(15);

lck_spin_t* g_lists_lock = nullptr;
zkudfr_debug_header* g_lists[kLists];
bool g_traced = false;

// Spreads the headers by address: 0x1010 is 4112, / 8 is 514, and % 256 gives list 2.
int listOf(const zkudfr_debug_header* h)
{
    return static_cast<int>((reinterpret_cast<uintptr_t>(h) / 8) % kLists);
}

zkudfr_debug_header* headerOf(void* block)
{
    // With 8-byte pointers the header takes 88 bytes, rounded up to 96, so the header lies 96
    // bytes before the block.
    return reinterpret_cast<zkudfr_debug_header*>(static_cast<char*>(block) - kHeaderSize);
}

}  // namespace

bool zkudfr_malloc_traced()
{
    return g_traced;
}

void* zkudfr_debug_malloc(uint32_t size, OSMallocTag tag, const char* site_text)
{
    if (size == 0) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_DEBUG_MALLOC, "size");
        return nullptr;
    }
    if (!g_lists_lock)
        return nullptr;
    auto* h = static_cast<zkudfr_debug_header*>(OSMalloc(uint32_t(kHeaderSize + size), tag));
    if (!h)
        return nullptr;
    h->magic = kLiveMagic;
    h->size = size;
    // A site text longer than 59 characters is cut, which can lose the size at its end.
    std::snprintf(h->site, sizeof h->site, "%s", site_text ? site_text : "");
    lck_spin_lock(g_lists_lock);
    zkudfr_debug_header** head = &g_lists[listOf(h)];
    zkudfr_debug_header** tail = head;
    // Walks to the last link, so a list stays in order of allocation; the cost grows with the
    // number of live blocks in it.
    while (*tail)
        tail = &(*tail)->next;
    h->next = nullptr;
    h->prev = tail;
    *tail = h;
    lck_spin_unlock(g_lists_lock);
    return reinterpret_cast<char*>(h) + kHeaderSize;
}

void zkudfr_debug_free(void* block, uint32_t size, OSMallocTag tag)
{
    if (!block)
        return;
    zkudfr_debug_header* h = headerOf(block);
    // A second free usually finds kFreedMagic here, and a write before the block's start finds
    // some other value; both stop the system before the links are used.
    if (h->magic != kLiveMagic)
        panic("zkudfr_free_debug:block header is invalid.%llx",
              static_cast<unsigned long long>(h->magic));
    // The total handed to OSFree is computed from the caller's size, so it must equal the size
    // allocated.
    if (h->size != size)
        panic("zkudfr_free_debug:invalid size %d.shuld be %d.:%s", static_cast<int>(size),
              static_cast<int>(h->size), h->site);
    h->magic = kFreedMagic;
    lck_spin_lock(g_lists_lock);
    *h->prev = h->next;
    if (h->next)
        h->next->prev = h->prev;
    lck_spin_unlock(g_lists_lock);
    OSFree(h, uint32_t(kHeaderSize + size), tag);
}

int zkudfr_debug_malloc_init()
{
    if (g_lists_lock)
        return EBUSY;
    g_lists_lock = lck_spin_alloc_init(zkudfr_lck_grp, nullptr);
    if (!g_lists_lock)
        return ENOMEM;
    std::memset(g_lists, 0, sizeof g_lists);
    // Sampled once: if the choice could change later, zkudfr_free would look for a header in front
    // of a plain block.
    g_traced = zkudfr_tunable.MallocTrace.load() != 0;
    return 0;
}

void zkudfr_debug_malloc_term()
{
    if (!g_lists_lock)
        return;
    if (g_traced) {
        zkudfr_logger_printf("---------Memory block trace----------\n");
        int unfreed = 0;
        lck_spin_lock(g_lists_lock);
        for (auto& list : g_lists) {
            while (zkudfr_debug_header* h = list) {
                zkudfr_logger_printf("%p %d %s[%s]\n", static_cast<void*>(reinterpret_cast<char*>(h) + kHeaderSize),
                                     static_cast<int>(h->size), h->site,
                                     h->magic == kLiveMagic ? "OK " : "BAD");
                list = h->next;
                // The new first header must point back at the list head, since its old predecessor
                // is about to be released.
                if (list)
                    list->prev = &list;
                // Nothing of the module runs after its stop: a sound block is released too.
                if (h->magic == kLiveMagic)
                    OSFree(h, uint32_t(kHeaderSize + h->size), zkudfr_malloc_tag);
                ++unfreed;
            }
        }
        lck_spin_unlock(g_lists_lock);
        zkudfr_logger_printf("---------%d blocks is unfreed----------\n", unfreed);
    }
    lck_spin_free(g_lists_lock, zkudfr_lck_grp);
    g_lists_lock = nullptr;
    g_traced = false;
}

void* zkudfr_malloc_site(uint32_t size, const char* function, int line)
{
    // Size 0 yields null on both paths; the tracing path also logs it.
    if (!g_traced)
        return size ? OSMalloc(size, zkudfr_malloc_tag) : nullptr;
    char site[64];
    std::snprintf(site, sizeof site, "%s(%d) size=%d", function, line, static_cast<int>(size));
    return zkudfr_debug_malloc(size, zkudfr_malloc_tag, site);
}

void zkudfr_free(void* block, uint32_t size)
{
    if (!block)
        return;
    if (g_traced)
        zkudfr_debug_free(block, size, zkudfr_malloc_tag);
    else
        OSFree(block, size, zkudfr_malloc_tag);
}

void* zkudfr_calloc_site(uint32_t size, const char* function, int line)
{
    void* p = zkudfr_malloc_site(size, function, line);
    if (p)
        std::memset(p, 0, size);
    return p;
}

char* zkudfr_strndup_site(const char* text, uint32_t length, const char* function, int line)
{
    char* p = static_cast<char*>(zkudfr_malloc_site(length + 1, function, line));
    if (p) {
        std::memcpy(p, text, length);
        p[length] = '\0';
    }
    return p;
}
