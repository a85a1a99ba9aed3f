// Reading card files: per vnode, the drive file stays open from the first read on and the file
// is read in aligned windows of the cache size ("ReadCacheSize") into the vnode's buffer, from
// which callers are served. A window keeps the length the drive really delivered and is never
// served beyond it. Reads in the first 2048 bytes of a file of listing type 1 are split at byte
// 1024.
#pragma once

#include "zkudfr_cache.h"

// Copies up to `length` bytes of the card file from `offset` into `uio`; `count` gets the bytes
// copied, also on failure. The caller holds the node lock and has clamped the range to the file.
int qxmem_device_read(zkudfr_cache_node* node, uint64_t offset, uint64_t length, uio_t uio,
                      uint64_t* count, vnode_t vp);
// Reads the part of [offset, offset + length) below byte 2048 from the drive's position (which
// is `offset`) in at most two FILE_READs split at byte 1024; `count` gets the bytes delivered.
int qxmem_device_header_fileread(zkudfr_mount* zmp, uint8_t handle, uint64_t offset, void* buffer,
                                 uint64_t length, uint32_t* count);
// The window size of the tunable: a multiple of 4, 1 MiB for 0.
uint64_t qxmem_read_window_size();
