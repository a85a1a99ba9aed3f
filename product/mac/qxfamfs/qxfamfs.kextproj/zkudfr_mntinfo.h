// The volume's control calls on its root (fsctl) and its mount status.
//
// The mount status (QXMEM_MOUNT_INFORMATION and its change permission) is kept per volume and
// pushed to the card's driver with SETMOUNTINFO; a non-zero status makes the card inaccessible.
// Every change and the send that follows it happen under the volume's `mntinfo_mutex`, so the
// driver receives the changes in the order they were made.
#pragma once

#include "qxmemctl.h"
#include "zkudfr_mount.h"

#include "kern_thread.h"

#include <cstddef>
#include <cstdint>

// Answers a control call on the volume root (the root's vnop_ioctl, with the root node locked):
// the four codes of qxmemctl.h (compared masked); anything else EINVAL. `data` holds the code's
// parameter length, which must cover its record (EINVAL). The two notifications come only from
// the volume's agent (EPERM).
int zkudfr_zkfsctrl(zkudfr_mount* zmp, unsigned long command, char* data, vfs_context_t ctx);

int zkudfr_zkfsctrl_notify_filter_mount_information(zkudfr_mount* zmp,
                                                    const QXMEM_FILTER_MOUNT_INFORMATION* record,
                                                    vfs_context_t ctx);
int qxmem_qxmemctrl_notify_host_info(zkudfr_mount* zmp, vfs_context_t ctx,
                                     const QXMEM_HOST_INFO* record);
int zkudfr_zkfsctrl_get_device_information(zkudfr_mount* zmp, vfs_context_t ctx,
                                           QXMEM_DEVICE_INFORMATION* record);
int zkudfr_zkfsctrl_get_volume_mount_information(zkudfr_mount* zmp,
                                                 QXMEM_MOUNT_INFORMATION* record,
                                                 vfs_context_t ctx);

// MEDIA_INFO page 0: the media status (0, blank or corrupted), used and free bytes, and the label
// (the buffer zeroed, then as much of the 64-byte label as it holds). On failure all 0 and the
// error.
int zkudfr_read_disc_information(zkudfr_mount* zmp, uint32_t* media_status, uint64_t* used_bytes,
                                 uint64_t* free_bytes, char* label, size_t label_size);

// The error a reader gets for `err` (0 stays 0): ENOTCONN when the volume's card went away (the
// driver no longer has its media) or the volume is being unmounted by force, as the host answers
// for a volume gone by force; else `err` itself. An interrupted call stays EINTR.
int zkudfr_card_gone_error(zkudfr_mount* zmp, int err);

// Mount status.
void zkudfr_init_mntinfo(zkudfr_mount* zmp);
// A status set without change permission stays; an error is replaced only while changeable.
void zkudfr_update_mntinfo_mntstatus(zkudfr_mount* zmp, uint32_t status, bool changeable);
// 0 good, EIO device error, EFBIG no change, anything else driver error; changeable.
void zkudfr_update_mntinfo_with_error(zkudfr_mount* zmp, int err);
void zkudfr_set_mntinfo_wrprot_reason(zkudfr_mount* zmp, uint32_t reasons, bool merge);
bool zkudfr_mntinfo_is_mountable(zkudfr_mount* zmp);
// SETMOUNTINFO to the driver (a new kernel context when `ctx` is null); a failure is logged only.
void zkudfr_send_mntinfo(zkudfr_mount* zmp, vfs_context_t ctx);
// Sets a fixed status and sends it, as one step under the lock.
void zkudfr_set_and_send_mntstatus(zkudfr_mount* zmp, uint32_t status, bool changeable,
                                   vfs_context_t ctx);
// A consistent copy of the volume's mount information.
QXMEM_MOUNT_INFORMATION zkudfr_get_mntinfo(zkudfr_mount* zmp);

// The user's result lines of mount (by its access mode) and unmount.
void zkudfr_log_mount_result(zkudfr_mount* zmp);
void zkudfr_log_unmount_result(zkudfr_mount* zmp, bool succeeded);
