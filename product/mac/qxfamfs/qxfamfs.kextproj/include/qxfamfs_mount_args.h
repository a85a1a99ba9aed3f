// The mount argument record of a card volume: filled by the mount helper, read by the kernel file
// system at mount, which writes the agent device name back into it. Native byte order.
//
// The helper hands mount(2) a block that starts with a pointer to the device path followed by this
// record; the platform takes the pointer off, so the kernel receives the 292 bytes alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

// "QXME" read as a big-endian number, compared as a number in host order.
#define QXFAMFS_MOUNT_MAGIC 0x51584D45U

// Extension flags (ext_flags).
#define QXFAMFS_EXT_NOVFAM 0x2U               // no virtual files, no agent
#define QXFAMFS_EXT_REDIRECT 0x4U             // default; carried
#define QXFAMFS_EXT_MOUNTED 0x8U              // set by the kernel during the mount
#define QXFAMFS_EXT_RECOVER 0x10U             // carried
#define QXFAMFS_EXT_IGNORE_LVID 0x10000U      // carried
#define QXFAMFS_EXT_IGNORE_ISOLATION 0x20000U // carried

#define QXFAMFS_VFAMDEV_NAME_SIZE 256

struct qxfamfs_mount_args {
    uint32_t magic;
    uint32_t uid;  // carried, not read by the kernel
    uint32_t gid;  // carried, not read by the kernel
    uint16_t mode; // carried, not read by the kernel
    uint8_t pad[2];
    int32_t gmt_offset; // minutes east of UTC at mount time
    int32_t log_level;
    uint32_t ext_flags;
    char vfamdev_name[QXFAMFS_VFAMDEV_NAME_SIZE]; // written back by the kernel
    uint32_t setLock;
    uint32_t setModifiedPermission;
};

#define QXFAMFS_MOUNT_ARGS_SIZE 292

#ifdef __cplusplus
static_assert(sizeof(qxfamfs_mount_args) == QXFAMFS_MOUNT_ARGS_SIZE, "record size");
static_assert(offsetof(qxfamfs_mount_args, gmt_offset) == 16, "gmt_offset");
static_assert(offsetof(qxfamfs_mount_args, ext_flags) == 24, "ext_flags");
static_assert(offsetof(qxfamfs_mount_args, vfamdev_name) == 28, "vfamdev_name");
static_assert(offsetof(qxfamfs_mount_args, setLock) == 284, "setLock");
static_assert(offsetof(qxfamfs_mount_args, setModifiedPermission) == 288, "setModifiedPermission");
#endif
