// The kernel record of one mounted card volume. Mount creates it and unmount frees it; every
// other part of the file system reaches the volume's state through it.
//
// Locking: `device_mutex` serialises every drive command of the volume (qxmem_device.h);
// `handles` guards itself (qxmem_handles.h); `mount_mutex` is held through mount and through unmount. The counters of the node tree are
// changed with atomic operations and read without a lock. The rest is written while the volume
// is mounted or unmounted (mount mutex held, no other access) and read without a lock afterwards.
#pragma once

#include "qxfamfs_mount_args.h"  // the extension flags (QXFAMFS_EXT_NOVFAM: no virtual files)
#include "qxmem_handles.h"
#include "qxmemctl.h"

#include "kern_locks.h"
#include "kern_vfs.h"

#include <cstdint>

struct zkudfr_cache_node;


// The volume figures of the getattr volume operation.
struct zkudfr_statistics {
    uint64_t objects, files, directories;
    uint32_t block_size, io_size;  // 2048 each
    uint64_t blocks, free_blocks, used_blocks;
    vfs_fsid fsid;
    vol_capabilities_attr_t capabilities;
    vol_attributes_attr_t attributes;
    struct timespec creation_time;
};

struct zkudfr_mount {
    mount_t mount;
    int32_t gmt_offset;             // minutes east of UTC
    volatile uint32_t ext_flags;    // QXFAMFS_EXT_*; NOVFAM changes while mounted
    dev_t device;                   // the card's block node
    vnode_t devvp;                  // its vnode, with a use reference while mounted
    uint32_t logical_sector_size;   // 2048 once the media information was read
    zkudfr_statistics statistics;
    pid_t mounting_pid;
    volatile uint32_t acknowledged;  // the agent's mount information arrived
    lck_mtx_t* device_mutex;
    qxmem_handle_pool handles;       // the drive's file handles of the card vnodes
    char volume_label[128];
    void* vfamdev;                   // the agent slot; null when virtual files are off

    // Node tree.
    zkudfr_cache_node* root_node;
    volatile int32_t file_count;      // card files
    volatile int32_t dir_count;       // card directories, the root included
    volatile int32_t virtual_count;   // virtual files
    volatile int32_t object_count;    // card nodes in existence but the root
    uint32_t object_limit;            // of the card's medium type

    // Changed and sent to the driver under `mntinfo_mutex` (zkudfr_mntinfo.h).
    QXMEM_MOUNT_INFORMATION mount_info;
    uint32_t mount_info_changeable;
    lck_mtx_t* mntinfo_mutex;
    volatile uint32_t vfam_stopped;   // virtual files were switched off: they stay off
    volatile uint32_t dodi_waiters;   // threads in the acknowledgement wait
    volatile uint32_t dodi_wait_done;
    lck_mtx_t* mount_mutex;
    volatile int32_t unmount_count;
    uint32_t setLock;
    uint32_t setModifiedPermission;

    // The drive of this volume, for its alarm and result lines (a mount's, so that two drives
    // never overwrite each other's).
    char drive_serial[17];
    char medium_text[15];
};

// A zeroed record with its two mutexes; null when memory is short.
zkudfr_mount* zkudfr_mount_create(mount_t mount, vnode_t devvp);
void zkudfr_mount_destroy(zkudfr_mount* zmp);
// The record of a mounted volume.
inline zkudfr_mount* zkudfr_mount_of(mount_t mp)
{
    return mp ? static_cast<zkudfr_mount*>(vfs_fsprivate(mp)) : nullptr;
}
