/*
 * Mounts and unmounts a card volume for the platform, answers its volume-level questions and
 * registers the file system with the kernel. Loading brings up the common services, then the agent
 * devices, and only then the operations table; unloading goes the other way. A mount builds one
 * zkudfr_mount record and hangs it on the mount_t, where the later operations find it; the unmount
 * takes it off again and destroys it. Mounting and unmounting hold the record's mount mutex, and a
 * mount that fails after the record exists is undone by calling the forced unmount. A volume with
 * virtual files also has a slot with a user agent, which has to be stopped before the record can
 * go.
 */
#include "zkudfr_vfsops.h"

#include "QXMemIoctl.h"
#include "qxfamfs_mount_args.h"
#include "zkudfr_cache.h"
#include "zkudfr_cache_build.h"
#include "zkudfr_kext.h"
#include "zkudfr_logger.h"
#include "zkudfr_mntinfo.h"
#include "zkudfr_mount.h"
#include "zkudfr_vfamdev.h"

#include "kern_proc.h"
#include "kern_time.h"
#include "kern_uio.h"

#include <signal.h>

#include <cstddef>
#include <cstring>

#define M ZKUDFR_MOD_VFSOPS

namespace {

constexpr uint32_t kSectorSize = 2048;
constexpr int kAgentCloseWaitMs = 5000;
// How long stop_agent waits for the agent's close; a variable so that
// zkudfr_vfsop_set_agent_close_wait can shorten it.
int agent_close_wait_ms = kAgentCloseWaitMs;
// The kernel's handle for the registered file system: null until vfs_fsadd succeeded and again
// after vfs_fsremove, so it tells the stop routine whether there is anything to remove.
vfstable_t zkudfr_vfstable = nullptr;

// Lines that are always written, whatever the trace levels.
#define ZKUDFR_ALWAYS(fmt, ...)                                                                   \
    zkudfr_logger_printf("QX{INFO}(tid=%08x)[%s:%d]" fmt, zkudfr_tid(), __func__, __LINE__,       \
                         ##__VA_ARGS__)
#define QX_ERR(fmt, ...)                                                                          \
    ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, M, "QX{ERR }(tid=%08x)[%s:%d]" fmt, zkudfr_tid(), __func__, \
               __LINE__, ##__VA_ARGS__)
#define QX_WARN(fmt, ...)                                                                         \
    ZKUDFR_LOG(ZKUDFR_TRACE_WARNING, 0, M, "QX{WARN}(tid=%08x)[%s:%d]" fmt, zkudfr_tid(),         \
               __func__, __LINE__, ##__VA_ARGS__)
#define QX_INFO(fmt, ...)                                                                         \
    ZKUDFR_LOG(ZKUDFR_TRACE_INFO, 0, M, "QX{INFO}(tid=%08x)[%s:%d]" fmt, zkudfr_tid(), __func__,  \
               __LINE__, ##__VA_ARGS__)

// What the driver is told when a mount fails before its record exists.
void send_default_mntinfo(vnode_t devvp, vfs_context_t ctx)
{
    QXMEM_MOUNT_INFORMATION info = {};
    info.MountStatus = QXMEM_MOUNT_STATUS_DRIVER_ERROR;
    info.WriteProtectReasonFlags = 0x200;
    info.AccessMode = QXMEM_ACCESS_MODE_NOT_ACCESSIBLE;
    info.InformationVersion = 1;
    // A failed report is only logged: the caller returns the error that made the mount fail, not
    // this one.
    const int err = VNOP_IOCTL(devvp, SETMOUNTINFO, reinterpret_cast<char*>(&info), 0, ctx);
    if (err)
        QX_ERR("Fail to VNOP_IOCTL(SETMOUNTINFO) err=%d\n", err);
}

// Each `valid` mask says which bits mean anything, the matching `capabilities` mask which of those
// are on, so a bit set in the second must also be set in the first (0x380 lies within 0x13FF). In
// the same way the native attributes are a subset of the valid ones: 0x362E is 0x362F without its
// lowest bit. Keep both pairs in step when changing a mask.
void fill_capabilities(zkudfr_statistics* st)
{
    vol_capabilities_attr_t& c = st->capabilities;
    c = {};
    c.capabilities[VOL_CAPABILITIES_FORMAT] = 0x2E80;
    c.valid[VOL_CAPABILITIES_FORMAT] = 0x3FFF;
    c.capabilities[VOL_CAPABILITIES_INTERFACES] = 0x380;
    c.valid[VOL_CAPABILITIES_INTERFACES] = 0x13FF;
    vol_attributes_attr_t& a = st->attributes;
    a.validattr = {0x279EBF, 0x4002FFFD, 0x5, 0x362F, 0};
    a.nativeattr = {0x2796BF, 0x4002FFFD, 0x0, 0x362E, 0};
}

// The statistics cache and the platform's statistics of a volume whose media information was
// read; the mount flags.
void fill_statistics(zkudfr_mount* zmp, uint64_t used_bytes, uint64_t free_bytes)
{
    zkudfr_statistics* st = &zmp->statistics;
    st->block_size = kSectorSize;
    st->io_size = kSectorSize;
    // The volume's id is made of the device number and the type number the kernel gave this file
    // system, so two cards on different devices get different ids.
    st->fsid.val[0] = int32_t(zmp->device);
    st->fsid.val[1] = vfs_typenum(zmp->mount);
    fill_capabilities(st);
    clock_sec_t sec = 0;
    clock_usec_t usec = 0;
    clock_get_calendar_microtime(&sec, &usec);
    // The volume's creation time is the moment of this mount, taken from the system clock and not
    // from the card; microseconds times 1000 give the nanoseconds.
    st->creation_time.tv_sec = time_t(sec);
    st->creation_time.tv_nsec = long(usec) * 1000;
    uint64_t files = 0, dirs = 0;
    zkudfr_cache_get_object_count(zmp, ZKUDFR_COUNT_CARD | ZKUDFR_COUNT_VIRTUAL, &files, &dirs);
    st->files = files;
    st->directories = dirs;
    st->objects = files + dirs;
    // A shift by 11 divides by the 2048-byte sector and drops a partial one: 1048576 bytes are 512
    // blocks, 1048577 bytes still 512.
    st->blocks = used_bytes >> 11;
    st->free_blocks = free_bytes >> 11;
    st->used_blocks = zkudfr_used_blocks(st->blocks, st->free_blocks);

    // Leaves advisory file locks to the platform's own local locking, so the vnode operations need
    // not keep any.
    vfs_setlocklocal(zmp->mount);
    vfsstatfs* sfs = vfs_statfs(zmp->mount);
    sfs->f_bsize = st->block_size;
    sfs->f_iosize = st->io_size;
    sfs->f_blocks = st->blocks;
    sfs->f_bfree = st->free_blocks;
    sfs->f_bavail = st->free_blocks;
    sfs->f_bused = st->used_blocks;
    sfs->f_files = st->objects;
    sfs->f_ffree = 0;
    sfs->f_fsid = st->fsid;
    vfs_setflags(zmp->mount, MNT_RDONLY | MNT_LOCAL | MNT_IGNORE_OWNERSHIP | MNT_NOATIME);
}

// The drive's serial number and the card's medium id for the volume's result and alarm lines.
void read_device_identity(zkudfr_mount* zmp, vfs_context_t ctx)
{
    QXMEM_DEVICE_INFORMATION info = {};
    if (zkudfr_zkfsctrl_get_device_information(zmp, ctx, &info) != 0)
        return;
    // The driver's fields have a fixed width and need not end in a null, so each copy is
    // terminated by hand: the targets must hold at least 17 and 15 bytes. When the query fails,
    // both texts stay as they were.
    std::memcpy(zmp->drive_serial, info.serialNumber, 16);
    zmp->drive_serial[16] = '\0';
    std::memcpy(zmp->medium_text, info.mediumUniqueId, 14);
    zmp->medium_text[14] = '\0';
}

int copyin_args(user_addr_t data, qxfamfs_mount_args* args)
{
    return copyin(data, args, QXFAMFS_MOUNT_ARGS_SIZE);
}

// Reads the flag with acquire order, matching the release in set_virtual_files_off, because other
// threads test it without the mount mutex.
bool virtual_files_off(const zkudfr_mount* zmp)
{
    return (__atomic_load_n(&zmp->ext_flags, __ATOMIC_ACQUIRE) & QXFAMFS_EXT_NOVFAM) != 0;
}

// Only ever sets the bit, atomically, so flags changed by another thread at the same time are not
// lost. The mount arguments may have brought the bit along already.
void set_virtual_files_off(zkudfr_mount* zmp)
{
    __atomic_or_fetch(&zmp->ext_flags, uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
}

// Stops the agent of a volume being unmounted: the stop request (queued here when forced), then
// the wait for its close; an agent that does not close in time gets SIGTERM and is hung up, so that
// nothing waits for its answers any more. The mount mutex is held.
void stop_agent(zkudfr_mount* zmp, bool force)
{
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    if (!slot || !zkudfr_vfamdev_is_opened(slot))
        return;
    if (force) {
        // The flush has ended every operation of the volume: nobody waits for the requests the
        // agent has not taken yet, and the stop request goes ahead of none of them.
        zkudfr_vfamdev_drop_requests(slot);
        // Marking comes before the stop request, as in the unforced path. Here a failure is only
        // logged, since a forced unmount cannot be refused.
        const int err = zkudfr_vfamdev_mark_will_free(slot);
        if (err)
            QX_ERR("zkudfr_vfamdev_mark_will_free() return error(%d). MNT_FORCE is specified, so continue "
                   "unmounting process...\n",
                   err);
        zkudfr_dodi_unmount(zmp);
    }
    // EWOULDBLOCK means the time ran out with the device still open. Any other error is logged
    // below and the unmount goes on.
    const int err = zkudfr_vfamdev_wait_close(slot, agent_close_wait_ms);
    if (err == EWOULDBLOCK) {
        // Only a live agent: the pid is read with the open count, 0 once the agent closed.
        const pid_t pid = zkudfr_vfamdev_get_owner(slot);
        if (pid > 0)
            proc_signal(pid, SIGTERM);
        zkudfr_vfamdev_hangup(slot);
    }
    if (err)
        QX_WARN("zkudfr_vfamdev_wait_close() err=%d\n", err);
}

// Frees what the volume holds but its record (which the result line still reads).
void free_volume(mount_t mp, zkudfr_mount* zmp)
{
    // Detaches the record first, so that an operation arriving from now on finds no volume behind
    // the mount point.
    vfs_setfsprivate(mp, nullptr);
    // Gives back the reference the mount took with vnode_ref on the card's device.
    vnode_rele(zmp->devvp);
    if (zmp->vfamdev) {
        // Freeing the slot hangs up on an agent still attached before the slot is reused.
        zkudfr_vfamdev_free(static_cast<zkudfr_vfamdev*>(zmp->vfamdev));
        zmp->vfamdev = nullptr;
    }
    zkudfr_cache_term(zmp);
    // The mutex is part of the record, so it is released before the caller destroys the record.
    lck_mtx_unlock(zmp->mount_mutex);
}

void write_flush_error(int err)
{
    QX_ERR("!err || force_unmount\n");
    DODI_ERRNO(M, err);
}

} // namespace

// The subtraction is unsigned, so more free blocks than blocks would wrap round to a huge count:
// 100 and 30 give 70, while 30 and 100 give 0.
uint64_t zkudfr_used_blocks(uint64_t blocks, uint64_t free_blocks)
{
    return blocks > free_blocks ? blocks - free_blocks : 0;
}

// Zero or a negative value brings the default of 5000 ms back.
void zkudfr_vfsop_set_agent_close_wait(int milliseconds)
{
    agent_close_wait_ms = milliseconds > 0 ? milliseconds : kAgentCloseWaitMs;
}

// Runs in three stages. Bad arguments are refused before a record exists, and the driver gets the
// default failure report. Then the record is filled under the mount mutex, with most troubles
// noted as a status in the mount information instead of ending the mount. Last, the collected
// status is sent to the driver and decides whether the volume stays or is torn down.
int zkudfr_vfsop_mount(mount_t mp, vnode_t devvp, user_addr_t data, vfs_context_t ctx)
{
    if (!mp || !devvp || !data || !ctx) {
        QX_ERR("mp && devvp && data && context\n");
        return EINVAL;
    }
    ZKUDFR_ALWAYS("Mount Start.\n");
    // Changing the options of a mounted volume is not supported; only a fresh mount goes on.
    if (vfs_isupdate(mp)) {
        send_default_mntinfo(devvp, ctx);
        return ENOTSUP;
    }
    qxfamfs_mount_args args = {};
    int err = copyin_args(data, &args);
    if (err) {
        DODI_ERRNO(M, err);
        send_default_mntinfo(devvp, ctx);
        return err;
    }
    if (args.magic != QXFAMFS_MOUNT_MAGIC) {
        QX_ERR("mount args magic is invalid.%08x shouled be %08x\n", args.magic, QXFAMFS_MOUNT_MAGIC);
        send_default_mntinfo(devvp, ctx);
        return EINVAL;
    }
    // Done only after the magic matched, so that a foreign structure cannot set the trace level.
    zkudfr_trace_mount_init(args.log_level);

    zkudfr_mount* zmp = zkudfr_mount_create(mp, devvp);
    if (!zmp) {
        QX_ERR("Failed to allocate zkudfr mount struct.\n");
        return ENOMEM;
    }
    vfs_setfsprivate(mp, zmp);
    zmp->gmt_offset = args.gmt_offset;
    zmp->ext_flags = args.ext_flags;
    zmp->setLock = args.setLock;
    zmp->setModifiedPermission = args.setModifiedPermission;
    QX_INFO("setLock flags = %d, setModifiedPermission = %d.\n", zmp->setLock, zmp->setModifiedPermission);
    // Held until the mount is finished or given up, so an unmount arriving meanwhile waits for a
    // complete record.
    lck_mtx_lock(zmp->mount_mutex);
    // Keeps the card's device vnode for the volume's whole life; free_volume drops this reference.
    vnode_ref(devvp);
    zkudfr_init_mntinfo(zmp);

    // Medium type: virtual files only for a card the drive knows.
    uint8_t medium_type = 0;
    err = VNOP_IOCTL(devvp, GETMEDIUMTYPE, reinterpret_cast<char*>(&medium_type), 0, ctx);
    if (err) {
        set_virtual_files_off(zmp);
        zkudfr_update_mntinfo_mntstatus(zmp, QXMEM_MOUNT_STATUS_DEVICE_ERROR, false);
    } else if (medium_type == 0) {
        set_virtual_files_off(zmp);
        zkudfr_update_mntinfo_mntstatus(zmp, QXMEM_MOUNT_STATUS_UNSUPPORTED, false);
    } else {
        zmp->object_limit = qxmem_objects_limit(medium_type);
        QX_INFO("detect media_type = %d\n", medium_type);
    }
    // A failed or unknown medium type costs the volume its virtual files but does not fail the
    // mount, so its error is cleared here.
    err = 0;

    // When no slot is free the mount goes on without virtual files. After this block, virtual
    // files that are still on imply a slot.
    if (!virtual_files_off(zmp)) {
        zmp->vfamdev = zkudfr_vfamdev_alloc(zmp);
        if (!zmp->vfamdev)
            set_virtual_files_off(zmp);
    }
    // The mounting process learns here which device the agent should open: slot 3 gives "qxmem3",
    // and a volume without a slot the bare "qxmem".
    char name[QXFAMFS_VFAMDEV_NAME_SIZE] = "qxmem";
    if (zmp->vfamdev)
        snprintf(name, sizeof name, "qxmem%d", zkudfr_vfamdev_index(static_cast<zkudfr_vfamdev*>(zmp->vfamdev)));
    // Writes only the name and its null into the caller's structure, 7 bytes for "qxmem3"; the
    // rest of the field is left alone.
    const int copy_err = copyout(name, data + offsetof(qxfamfs_mount_args, vfamdev_name), std::strlen(name) + 1);
    bool record_pid = true;
    if (copy_err) {
        err = copy_err;
        record_pid = false;
    } else {
        uint32_t media_status = 0;
        uint64_t used_bytes = 0, free_bytes = 0;
        err = zkudfr_read_disc_information(zmp, &media_status, &used_bytes, &free_bytes, zmp->volume_label,
                                           sizeof zmp->volume_label);
        if (err) {
            QX_INFO("Failed to get Media Information. err=%d\n", err);
            zkudfr_update_mntinfo_mntstatus(zmp, QXMEM_MOUNT_STATUS_DEVICE_ERROR, false);
            // EIO and EROFS still record the mounting process; any other read error does not.
            if (err != EIO && err != EROFS)
                record_pid = false;
        } else {
            zmp->logical_sector_size = kSectorSize;
            if (media_status == QXMEM_MOUNT_STATUS_BLANK) {
                QX_INFO("Blank Disc.\n");
                zkudfr_update_mntinfo_mntstatus(zmp, media_status, false);
            } else if (media_status == QXMEM_MOUNT_STATUS_UNSUPPORTED) {
                QX_INFO("Unsupported Disc.\n");
                zkudfr_update_mntinfo_mntstatus(zmp, media_status, false);
            } else if (media_status == QXMEM_MOUNT_STATUS_CORRUPTED) {
                QX_INFO("Corrupted Disc.\n");
                zkudfr_update_mntinfo_mntstatus(zmp, media_status, false);
            }
            // The tree is built for blank, unsupported and corrupted cards too. Its error goes
            // into the status but not into `err`, so it does not fail the mount by itself; without
            // a root node zkudfr_vfsop_root answers EINVAL.
            const int tree_err = zkudfr_cache_init(zmp, ctx);
            if (tree_err == EIO) {
                QX_ERR("zkudfr_cache_init() was error.(DEVICE_ERROR)\n");
                zkudfr_update_mntinfo_mntstatus(zmp, QXMEM_MOUNT_STATUS_DEVICE_ERROR, false);
            } else if (tree_err) {
                QX_ERR("zkudfr_cache_init() was error.(DRIVER_ERROR) errno=%d\n", tree_err);
                zkudfr_update_mntinfo_mntstatus(zmp, QXMEM_MOUNT_STATUS_DRIVER_ERROR, false);
            }
            fill_statistics(zmp, used_bytes, free_bytes);
        }
    }

    if (record_pid)
        zmp->mounting_pid = vfs_context_pid(ctx);
    else
        QX_ERR("Failed to do mount fs(%08X)\n", err);
    if (err)
        zkudfr_update_mntinfo_with_error(zmp, err);
    if (virtual_files_off(zmp))
        zkudfr_update_mntinfo_mntstatus(zmp, QXMEM_MOUNT_STATUS_DRIVER_ERROR, true);
    // Sent once every status is settled, and before a failed mount destroys the record it is read
    // from.
    zkudfr_send_mntinfo(zmp, ctx);

    // A card that cannot be accessed still becomes a mounted volume: an EIO from reading the media
    // information turns into 0 if the access mode is "not accessible". ENOMEM is excepted and goes
    // on to the teardown.
    if (err != ENOMEM && zmp->mount_info.AccessMode == QXMEM_ACCESS_MODE_NOT_ACCESSIBLE)
        err = 0;
    if (err) {
        // A failed mount leaves nothing behind (the platform forgets the volume).
        QX_ERR("force unmount\n");
        // The unmount takes this mutex itself, so it must be released first. After that call the
        // record is gone and `zmp` must not be used.
        lck_mtx_unlock(zmp->mount_mutex);
        zkudfr_vfsop_unmount(mp, MNT_FORCE, ctx);
        ZKUDFR_ALWAYS("Mount Finish.\n");
        return err;
    }
    const int icon_err = VNOP_IOCTL(devvp, SETMEDIAICON, nullptr, 0, ctx);
    if (icon_err)
        QX_WARN("SETMEDIAICON err=%d\n", icon_err);
    lck_mtx_unlock(zmp->mount_mutex);

    ZKUDFR_ALWAYS("Mount Finish.\n");
    // Needed only for the result line, so it is read after the mutex is released; a failure does
    // not affect the mount.
    read_device_identity(zmp, ctx);
    zkudfr_log_mount_result(zmp);
    return 0;
}

int zkudfr_vfsop_start(mount_t, int, vfs_context_t)
{
    return 0;
}

// An unforced unmount may be refused, and everything that can refuse it is tried before any file
// is closed. A forced one goes through whatever fails: it wakes the waiting callers, flushes, and
// stops the agent last. Without a record there is nothing to undo and the answer is 0.
int zkudfr_vfsop_unmount(mount_t mp, int mntflags, vfs_context_t ctx)
{
    ZKUDFR_ALWAYS("Unmount Start.\n");
    if (!mp || !ctx) {
        QX_ERR("mp && context\n");
        return EINVAL;
    }
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    if (!zmp)
        return 0;
    const bool force = (mntflags & MNT_FORCE) != 0;
    // The first caller sees 0 and goes on; a second sees 1, takes its own count back and leaves.
    // The test comes before the mutex, because a caller that slept on the mutex could wake up to a
    // record being destroyed. A refused unmount lowers the count again so that a later one can
    // run; a finished one leaves it raised, as the record goes away.
    if (__atomic_fetch_add(&zmp->unmount_count, 1, __ATOMIC_ACQ_REL) != 0) {
        // Another unmount runs and holds the mount mutex: leave it be.
        __atomic_fetch_sub(&zmp->unmount_count, 1, __ATOMIC_ACQ_REL);
        QX_ERR("already unmounting\n");
        ZKUDFR_ALWAYS("Unmount Finish.\n");
        zkudfr_log_unmount_result(zmp, false);
        return EBUSY;
    }
    lck_mtx_lock(zmp->mount_mutex);
    int err = 0;
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    if (!force) {
        // Everything that can refuse comes before the flush, so that a refused unmount leaves
        // every file as it was.
        if (!virtual_files_off(zmp) && !__atomic_load_n(&zmp->acknowledged, __ATOMIC_ACQUIRE)) {
            // The volume expects an agent that has not acknowledged the mount yet, so the start is
            // still under way and only a forced unmount may cut it short.
            err = EBUSY;
        } else if (slot && zkudfr_vfamdev_is_opened(slot)) {
            err = zkudfr_vfamdev_mark_will_free(slot);
            if (!err)
                err = zkudfr_dodi_unmount(zmp);
            if (err)
                DODI_ERRNO(M, err);
            // The agent goes before the flush: a caller waiting for an answer that the agent never
            // sends would otherwise hold the flush up for the answer's whole life.
            if (!err)
                stop_agent(zmp, false);
        }
    } else {
        // The callers waiting for the agent (its answers, its acknowledgement) hold vnodes that
        // the flush waits for: they look at the force now rather than at their next time-out.
        wakeup(const_cast<uint32_t*>(&zmp->acknowledged));
        zkudfr_vfamdev_wake_waiters(slot);
    }
    if (!err) {
        // A first flush that meets busy files does not refuse the unmount, since the agent may
        // already be gone: the second one closes them by force. An error from that is only logged
        // and `err` stays 0.
        if (vflush(mp, nullptr, force ? FORCECLOSE : 0) != 0) {
            const int flush_err = vflush(mp, nullptr, FORCECLOSE);
            if (flush_err)
                write_flush_error(flush_err);
        }
        // In the forced case the agent is stopped only after the flush, because stop_agent drops
        // the requests still queued, which is right only when no operation waits for them any
        // more.
        if (force)
            stop_agent(zmp, true);
    }
    if (err) {
        __atomic_fetch_sub(&zmp->unmount_count, 1, __ATOMIC_ACQ_REL);
        lck_mtx_unlock(zmp->mount_mutex);
        ZKUDFR_ALWAYS("Unmount Finish.\n");
        zkudfr_log_unmount_result(zmp, false);
        return err;
    }
    // Unlocks the mutex and leaves just the record, which the result line reads before
    // zkudfr_mount_destroy frees it.
    free_volume(mp, zmp);
    ZKUDFR_ALWAYS("Unmount Finish.\n");
    zkudfr_log_unmount_result(zmp, true);
    zkudfr_mount_destroy(zmp);
    return 0;
}

// Hands out the root's existing vnode if it can still be had, otherwise a new one. The node stays
// locked throughout, so the vnode list cannot change between the look and the use.
int zkudfr_vfsop_root(mount_t mp, vnode_t* vpp, vfs_context_t ctx)
{
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    if (!vpp || !zmp || !zmp->root_node)
        return EINVAL;
    *vpp = nullptr;
    zkudfr_cache_node* root = zmp->root_node;
    zkudfr_cache_lock_node(root, ZKUDFR_LOCK_FOREVER);
    if (root->tailq_vnode_first) {
        // The list's end pointer holds the address of the last element's `next` field, not of the
        // element, so the field's offset is subtracted to get back to the element. In an empty
        // list it points to no element, hence the test before.
        const qxmem_vnode_info* last =
            reinterpret_cast<const qxmem_vnode_info*>(reinterpret_cast<const char*>(root->tailq_vnode_last) -
                                                      offsetof(qxmem_vnode_info, next));
        // Succeeds only if the vnode still has the recorded id, that is, it was not recycled for
        // another file since. Success also takes the reference that the caller has to give back.
        if (vnode_getwithvid(last->vp, last->vid) == 0)
            *vpp = last->vp;
    }
    // A root vnode being reclaimed right now is replaced by a new one.
    if (!*vpp)
        *vpp = zkudfr_cache_get_vnode(zmp, root, nullptr, ctx);
    zkudfr_cache_unlock_node(root);
    return *vpp ? 0 : EINVAL;
}

// Reads the media information from the card on each call, so a card that has gone is noticed here;
// the space figures and the label are current, while the id and the creation time are those noted
// at mount time.
int zkudfr_vfsop_getattr(mount_t mp, vfs_attr* fsap, vfs_context_t ctx)
{
    zkudfr_mount* zmp = zkudfr_mount_of(mp);
    if (!zmp || !fsap || !ctx) {
        QX_ERR("zkudfrmp && fsap && context\n");
        return EINVAL;
    }
    uint32_t media_status = 0;
    uint64_t used_bytes = 0, free_bytes = 0;
    // Read into a local buffer first, so a failed read leaves the volume's stored label untouched.
    char label[sizeof zmp->volume_label] = {};
    const int err = zkudfr_read_disc_information(zmp, &media_status, &used_bytes, &free_bytes, label, sizeof label);
    if (err) {
        DODI_ERRNO(M, err);
        return zkudfr_card_gone_error(zmp, err);
    }
    std::memcpy(zmp->volume_label, label, sizeof label);
    const zkudfr_statistics& st = zmp->statistics;
    uint64_t files = 0, dirs = 0;
    zkudfr_cache_get_object_count(zmp, ZKUDFR_COUNT_CARD | ZKUDFR_COUNT_VIRTUAL, &files, &dirs);
    const uint32_t sector = zmp->logical_sector_size;
    // The sector size is set only when the mount could read the media information; while it is 0
    // the counts are reported as 0 instead of dividing by it. With 2048, 4096000 bytes are 2000
    // blocks.
    const uint64_t blocks = sector ? used_bytes / sector : 0;
    const uint64_t free_blocks = sector ? free_bytes / sector : 0;
    VFSATTR_RETURN(fsap, f_objcount, files + dirs);
    VFSATTR_RETURN(fsap, f_filecount, files);
    VFSATTR_RETURN(fsap, f_dircount, dirs);
    VFSATTR_RETURN(fsap, f_bsize, kSectorSize);
    VFSATTR_RETURN(fsap, f_iosize, size_t(kSectorSize));
    VFSATTR_RETURN(fsap, f_blocks, blocks);
    VFSATTR_RETURN(fsap, f_bfree, free_blocks);
    VFSATTR_RETURN(fsap, f_bavail, free_blocks);
    VFSATTR_RETURN(fsap, f_bused, zkudfr_used_blocks(blocks, free_blocks));
    VFSATTR_RETURN(fsap, f_files, files);
    VFSATTR_RETURN(fsap, f_ffree, uint64_t(0));
    VFSATTR_RETURN(fsap, f_fsid, st.fsid);
    // Filled afresh instead of taken from the record, whose masks are set only when the mount
    // could read the media information.
    zkudfr_statistics caps = {};
    fill_capabilities(&caps);
    VFSATTR_RETURN(fsap, f_capabilities, caps.capabilities);
    VFSATTR_RETURN(fsap, f_attributes, caps.attributes);
    VFSATTR_RETURN(fsap, f_create_time, st.creation_time);
    VFSATTR_RETURN(fsap, f_fssubtype, uint32_t(0));
    if (VFSATTR_IS_ACTIVE(fsap, f_vol_name) && fsap->f_vol_name) {
        // Takes at most 253 bytes and stops at the label's end even if it has no null, so the
        // terminator lands at index 253 at the latest.
        const size_t n = strnlen(label, std::min<size_t>(sizeof label, 253));
        std::memcpy(fsap->f_vol_name, label, n);
        fsap->f_vol_name[n] = '\0';
        VFSATTR_SET_SUPPORTED(fsap, f_vol_name);
    }
    return 0;
}

int zkudfr_vfsop_sync(mount_t, int, vfs_context_t)
{
    return EROFS;
}

// The volume is read-only, so a request to change its attributes, its name included, is refused
// without being looked at.
int zkudfr_vfsop_setattr(mount_t, vfs_attr*, vfs_context_t)
{
    return EROFS;
}

namespace {

// The entries go by position in the platform's structure, so the null ones for operations not
// offered must stay in place.
vfsops zkudfr_vfsops = {zkudfr_vfsop_mount, zkudfr_vfsop_start, zkudfr_vfsop_unmount, zkudfr_vfsop_root,
                        nullptr,            zkudfr_vfsop_getattr, zkudfr_vfsop_sync,  nullptr,
                        nullptr,            nullptr,            nullptr,              nullptr,
                        zkudfr_vfsop_setattr};
vnodeopv_desc* zkudfr_vnodeop_opv_descs[] = {&zkudfr_vnodeop_opv_desc};

// Takes down the devices before the services they were started on. The start routine also calls it
// when zkudfr_vfamdev_init failed, so zkudfr_vfamdev_term has to cope with that state.
void stop_services()
{
    zkudfr_vfamdev_term();
    zkudfr_kext_services_stop();
}

} // namespace

extern "C" int com_vonq_filesystems_qxfamfs_start(void*, void*)
{
    int err = zkudfr_kext_services_start();
    if (err) {
        zkudfr_logger_printf("QX{ERR }(tid=%08x)[%s:%d]Fail to alloc OSMalloc tag\n", zkudfr_tid(), __func__,
                             __LINE__);
        return QXFAMFS_KERN_FAILURE;
    }
    // The device table must exist before the file system is registered, since a mount may come at
    // once and ask for a slot.
    err = zkudfr_vfamdev_init();
    if (!err) {
        vfs_fsentry fe = {};
        fe.vfe_vfsops = &zkudfr_vfsops;
        fe.vfe_vopcnt = 1;
        fe.vfe_opvdescs = zkudfr_vnodeop_opv_descs;
        // The entry was zeroed and the last byte is left out of the copy, so the name ends in a
        // null even when it is cut.
        std::strncpy(fe.vfe_fsname, QXFAMFS_NAME, sizeof fe.vfe_fsname - 1);
        fe.vfe_flags = VFS_TBLTHREADSAFE | VFS_TBLFSNODELOCK | VFS_TBLNOTYPENUM | VFS_TBLLOCALVOL |
                       VFS_TBL64BITREADY | VFS_TBLUNMOUNT_PREFLIGHT;
        err = vfs_fsadd(&fe, &zkudfr_vfstable);
    }
    // Reached with an error from either the device table or the registration; both are undone in
    // the same way.
    if (err) {
        zkudfr_logger_printf("QX{ERR }(tid=%08x)[%s:%d]vfs_fsadd is failed.(%d)\n", zkudfr_tid(), __func__,
                             __LINE__, err);
        zkudfr_vfstable = nullptr;
        stop_services();
        return QXFAMFS_KERN_FAILURE;
    }
    return QXFAMFS_KERN_SUCCESS;
}

// Removes the file system first, so that no new mount can arrive while the services go down.
extern "C" int com_vonq_filesystems_qxfamfs_stop(void*, void*)
{
    if (zkudfr_vfstable) {
        // The kernel refuses while a volume is still mounted. Everything then stays up and the
        // handle is kept, so the mounted volumes go on working and the unload can be tried again.
        const int err = vfs_fsremove(zkudfr_vfstable);
        if (err) {
            zkudfr_logger_printf("QX{ERR }(tid=%08x)[%s:%d]vfs_fsremove is failed.(%d)\n", zkudfr_tid(), __func__,
                                 __LINE__, err);
            return QXFAMFS_KERN_FAILURE;
        }
        zkudfr_vfstable = nullptr;
    }
    zkudfr_logger_printf("QX{INFO}(tid=%08x)[%s:%d]Release OSMalloc tag\n", zkudfr_tid(), __func__, __LINE__);
    stop_services();
    return QXFAMFS_KERN_SUCCESS;
}
