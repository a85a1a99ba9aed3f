// The file system "qxfamfs" as the kernel sees it: its volume operations, its vnode operation
// vector, and the module start and stop that register it.
//
// Mount and unmount hold the volume's mount mutex from start to end; the unmount counter keeps
// two unmounts of one volume apart without waiting (the second gets EBUSY and touches nothing).
// Every other operation runs on its caller's thread under the node locks of zkudfr_cache.h.
#pragma once

#include "kern_vfs.h"

#include <cstdint>

// Module start and stop: 0 (KERN_SUCCESS) or 5 (KERN_FAILURE). Stop fails while a volume is
// mounted, and the file system then stays registered.
#define QXFAMFS_KERN_SUCCESS 0
#define QXFAMFS_KERN_FAILURE 5
extern "C" int com_vonq_filesystems_qxfamfs_start(void* kmod_info, void* data);
extern "C" int com_vonq_filesystems_qxfamfs_stop(void* kmod_info, void* data);

// Volume operations.
int zkudfr_vfsop_mount(mount_t mp, vnode_t devvp, user_addr_t data, vfs_context_t ctx);
int zkudfr_vfsop_start(mount_t mp, int flags, vfs_context_t ctx);
int zkudfr_vfsop_unmount(mount_t mp, int mntflags, vfs_context_t ctx);
int zkudfr_vfsop_root(mount_t mp, vnode_t* vpp, vfs_context_t ctx);
int zkudfr_vfsop_getattr(mount_t mp, vfs_attr* attr, vfs_context_t ctx);
int zkudfr_vfsop_sync(mount_t mp, int waitfor, vfs_context_t ctx);
int zkudfr_vfsop_setattr(mount_t mp, vfs_attr* attr, vfs_context_t ctx);

// The vnode operation vector's description (registered by module start).
extern vnodeopv_desc zkudfr_vnodeop_opv_desc;
// True for a vnode of a file read from the card itself: its reads never wait for the agent.
bool zkudfr_vnode_reads_card(vnode_t vp);

// Used blocks of the volume statistics: blocks − free, 0 when the drive reports more free
// blocks than blocks.
uint64_t zkudfr_used_blocks(uint64_t blocks, uint64_t free_blocks);

// How long an unmount waits for the agent to close its device after the stop request before
// it sends SIGTERM (5000 ms; tests shorten it). 0 restores the default.
void zkudfr_vfsop_set_agent_close_wait(int milliseconds);
