// Tagged kernel allocation (OSMalloc) and plain kernel allocation (kalloc).
//
// Every block carries a small header with its tag and size; OSFree and kfree check both and
// panic on a mismatch or a block that is not live (a real kernel would corrupt its heap). Each
// tag counts its live blocks and bytes. A tag freed while blocks of it live stays until the last
// one goes. Tests can make a later allocation fail, to exercise the callers' ENOMEM paths.
// Left out: wired versus pageable memory and the blocking distinctions (every variant may block).
#pragma once

#include "kern_types.h"

struct OSMallocTag_s;
typedef OSMallocTag_s* OSMallocTag;
#define OSMT_DEFAULT 0x00
#define OSMT_PAGEABLE 0x01

OSMallocTag OSMalloc_Tagalloc(const char* name, uint32_t flags);
void OSMalloc_Tagfree(OSMallocTag tag);
void* OSMalloc(uint32_t size, OSMallocTag tag);
void* OSMalloc_nowait(uint32_t size, OSMallocTag tag);
void* OSMalloc_noblock(uint32_t size, OSMallocTag tag);
void OSFree(void* addr, uint32_t size, OSMallocTag tag);

// Live blocks and bytes of a tag.
void OSMalloc_Tagstats(OSMallocTag tag, uint64_t* blocks, uint64_t* bytes);
// Test hook: after `after` more successful allocations with this tag, the next one fails (once).
// A negative value turns it off.
void OSMalloc_Tagfail(OSMallocTag tag, int after);

// Untagged allocation, for the kernel's own buffers (log lines, contexts).
void* kalloc(size_t size);
void kfree(void* addr, size_t size);
void kalloc_fail(int after);  // test hook, as OSMalloc_Tagfail
uint64_t kalloc_live_blocks();
