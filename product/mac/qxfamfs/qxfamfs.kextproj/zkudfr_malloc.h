// Allocation of the file system: every block comes from the one allocation tag, or, when
// "MallocTrace" was on at module start, from the tracing allocator, which keeps a header in front
// of each block (magic, list link, size, allocation site) and lists the blocks still live at
// module stop. Every free passes the block's size; a block is freed by the allocator that made
// it (the choice is fixed from start to stop).
#pragma once

#include "kern_malloc.h"

#include <cstdint>

// The convention of every allocation site: ZKUDFR_MALLOC(size), zkudfr_free(block, size).
void* zkudfr_malloc_site(uint32_t size, const char* function, int line);
void zkudfr_free(void* block, uint32_t size);
#define ZKUDFR_MALLOC(size) zkudfr_malloc_site(static_cast<uint32_t>(size), __func__, __LINE__)
// A zeroed block.
void* zkudfr_calloc_site(uint32_t size, const char* function, int line);
#define ZKUDFR_CALLOC(size) zkudfr_calloc_site(static_cast<uint32_t>(size), __func__, __LINE__)
// A copy of a text (NUL-terminated, `length` bytes and the NUL), freed with length + 1.
char* zkudfr_strndup_site(const char* text, uint32_t length, const char* function, int line);
#define ZKUDFR_STRNDUP(text, length) zkudfr_strndup_site(text, length, __func__, __LINE__)

// The tracing allocator. init: 0, or EBUSY when it exists. term writes the blocks still live
// when tracing was on.
void* zkudfr_debug_malloc(uint32_t size, OSMallocTag tag, const char* site_text);
void zkudfr_debug_free(void* block, uint32_t size, OSMallocTag tag);
int zkudfr_debug_malloc_init();
void zkudfr_debug_malloc_term();
// True when the tracing allocator serves the file system's allocations (MallocTrace at start).
bool zkudfr_malloc_traced();
