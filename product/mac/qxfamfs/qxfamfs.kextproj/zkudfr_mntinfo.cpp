/*
 * Keeps a volume's mount information (status, access mode, write-protect reasons) and passes it
 * between the file system, the device and the volume's agent. Changes go through the Locked
 * helpers under mntinfo_mutex, and sendLocked hands the result to the device by ioctl.
 * zkudfr_zkfsctrl is the entry for control commands: it checks the caller of a notification and
 * the record length, then calls the handler. The remaining functions turn I/O errors into "card
 * gone", read media totals and log mount results. zkudfr_init_mntinfo has to run before the record
 * is used, and mntinfo_mutex must exist by then.
 */
#include "zkudfr_mntinfo.h"

#include "QXMemIoctl.h"
#include "qxmem_device.h"
#include "zkudfr_cache.h"
#include "zkudfr_logger.h"
#include "zkudfr_time.h"
#include "zkudfr_vfamdev.h"

#include "kern_locks.h"

#include <algorithm>
#include <cstring>

namespace {

#define M ZKUDFR_MOD_ZKFSCTRL
#define MI ZKUDFR_MOD_MOUNTINFO

constexpr uint32_t kWriteProtectDefault = 0x200;
constexpr uint32_t kUnset = 0xFFFFFFFFu;

// All ones stands for a status not yet set, so it counts neither as success nor as an error.
bool isError(uint32_t status)
{
    return status != 0 && status != kUnset;
}

// Changes below run with `mntinfo_mutex` held.
void updateStatusLocked(zkudfr_mount* zmp, uint32_t status, bool changeable)
{
    QXMEM_MOUNT_INFORMATION& mi = zmp->mount_info;
    if (isError(mi.MountStatus)) {
        if (status == 0 || !zmp->mount_info_changeable)
            return;
    }
    mi.MountStatus = status;
    // Follows the status on each accepted change, so a non-zero status closes access at once.
    mi.AccessMode = status ? QXMEM_ACCESS_MODE_NOT_ACCESSIBLE : QXMEM_ACCESS_MODE_ACCESSIBLE;
    zmp->mount_info_changeable = changeable ? 1 : 0;
}

void setWriteProtectLocked(zkudfr_mount* zmp, uint32_t reasons, bool merge)
{
    QXMEM_MOUNT_INFORMATION& mi = zmp->mount_info;
    // Setting reasons also opens access, but not over a recorded error.
    if (!isError(mi.MountStatus))
        mi.AccessMode = QXMEM_ACCESS_MODE_ACCESSIBLE;
    // Merging into the all-ones value would leave it all ones, so the new reasons replace it.
    // Otherwise bits add up: 0x200 merged with 0x1 gives 0x201.
    if (merge && mi.WriteProtectReasonFlags != kUnset)
        mi.WriteProtectReasonFlags |= reasons;
    else
        mi.WriteProtectReasonFlags = reasons;
}

// Sends with the mutex still held, so that records reach the device in the order in which they
// were changed. A failure is only logged; the caller's state stays as updated.
void sendLocked(zkudfr_mount* zmp, vfs_context_t ctx)
{
    if (!zmp->devvp)
        return;
    // Callers without a context pass null; the one created here is released below, while a
    // caller's context is left to the caller.
    vfs_context_t own = ctx ? nullptr : vfs_context_create(nullptr);
    // The ioctl gets a copy, so whatever the driver writes into the buffer does not reach the
    // mount's own record.
    QXMEM_MOUNT_INFORMATION record = zmp->mount_info;
    const int err = VNOP_IOCTL(zmp->devvp, SETMOUNTINFO, reinterpret_cast<char*>(&record), 0, ctx ? ctx : own);
    if (own)
        vfs_context_rele(own);
    if (err)
        DODI_ERR(MI, "Fail to VNOP_IOCTL(SETMOUNTINFO) err=%d, MS=%08x, WPRF=%08x, AM=%08x, IV=%02x\n", err,
                 record.MountStatus, record.WriteProtectReasonFlags, record.AccessMode,
                 unsigned(record.InformationVersion));
}

struct MntinfoLock {
    explicit MntinfoLock(zkudfr_mount* zmp) : m(zmp->mntinfo_mutex) { lck_mtx_lock(m); }
    ~MntinfoLock() { lck_mtx_unlock(m); }
    lck_mtx_t* m;
};

// The notifications come from the volume's agent only.
bool fromAgent(zkudfr_mount* zmp, vfs_context_t ctx)
{
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    const pid_t agent = slot ? zkudfr_vfamdev_get_owner(slot) : 0;
    // A mount without a slot yields agent 0. Without the test for > 0, a caller whose pid is 0
    // would match it.
    return agent > 0 && vfs_context_pid(ctx) == agent;
}

// "{QXFAM_LOG}[level]{date}[time] " and the rest of a result line.
#define RESULT_LINE(category, needed, fmt, ...)                                                   \
    do {                                                                                          \
        zkudfr_time_record t_;                                                                    \
        zkudfr_get_current_time(&t_);                                                             \
        ZKUDFR_LOG(category, needed, ZKUDFR_MOD_VFSOPS, "{QXFAM_LOG}" fmt, t_.year, t_.month, t_.day,  \
                   t_.hour, t_.minute, t_.second, t_.microsecond / 1000, ##__VA_ARGS__);          \
    } while (0)
// A needed level of -1 is met even after zkudfr_trace_mount_init has filled the table with -1 for
// a negative mount argument; a line that needs 0 is dropped then.
#define ALWAYS (-1)

}  // namespace

namespace {

// Whether the drive still holds the volume's card: one TEST UNIT READY under the device-command
// mutex. Gone when the driver no longer has the media (ENXIO) or the drive says no card is in.
bool cardIsGone(zkudfr_mount* zmp)
{
    scsireq_t req = {};
    req.flags = SCCMD_WRITE;  // no data
    req.timeout = 10000;
    req.cmdlen = 6;           // TEST UNIT READY: all zero
    req.senselen = sizeof req.sense;
    vfs_context_t ctx = vfs_context_create(nullptr);
    // Held for the one command only, so the probe does not mix with other commands sent under this
    // mutex.
    lck_mtx_lock(zmp->device_mutex);
    const int err = VNOP_IOCTL(zmp->devvp, SCIOCCOMMAND, reinterpret_cast<char*>(&req), 0, ctx);
    lck_mtx_unlock(zmp->device_mutex);
    vfs_context_rele(ctx);
    if (err)
        return err == ENXIO || err == ENODEV;
    // In fixed-format SCSI sense data the low four bits of byte 2 are the sense key, where 2 is
    // "not ready", and byte 12 is the additional code, where 3Ah is "medium not present". Both
    // must match, because a drive that is merely becoming ready also reports key 2.
    return req.retsts == SCCMD_SENSE && (req.sense[2] & 0x0F) == 0x02 && req.sense[12] == 0x3A;
}

}  // namespace

// Replaces an I/O error by ENOTCONN when the card has left the drive: EIO with no card in becomes
// ENOTCONN, EIO with the card still there stays EIO. It may send a device command and takes
// device_mutex, so the caller must not hold that mutex.
int zkudfr_card_gone_error(zkudfr_mount* zmp, int err)
{
    // Success and an interrupted call say nothing about the card and pass through without a device
    // command.
    if (!err || err == EINTR || !zmp)
        return err;
    // During a forced unmount the answer is ENOTCONN without asking the drive.
    if (zmp->mount && vfs_isforce(zmp->mount))
        return ENOTCONN;
    if (!zmp->devvp || !zmp->device_mutex)
        return err;
    return cardIsGone(zmp) ? ENOTCONN : err;
}

// Also lifts a sticky error, since it replaces the whole record without going through
// updateStatusLocked.
void zkudfr_init_mntinfo(zkudfr_mount* zmp)
{
    MntinfoLock lock(zmp);
    zmp->mount_info = QXMEM_MOUNT_INFORMATION{};
    zmp->mount_info.WriteProtectReasonFlags = kWriteProtectDefault;
    zmp->mount_info.InformationVersion = 1;
    zmp->mount_info_changeable = 1;
}

void zkudfr_update_mntinfo_mntstatus(zkudfr_mount* zmp, uint32_t status, bool changeable)
{
    MntinfoLock lock(zmp);
    updateStatusLocked(zmp, status, changeable);
}

// Stores the result of an operation as a changeable status. EIO becomes a device error and EFBIG
// leaves the record as it is; other errors are logged and stored as a driver error. Because errors
// stick, a later call with 0 does not clear one.
void zkudfr_update_mntinfo_with_error(zkudfr_mount* zmp, int err)
{
    uint32_t status = QXMEM_MOUNT_STATUS_DRIVER_ERROR;
    if (err == 0) {
        status = 0;
    } else if (err == EIO) {
        status = QXMEM_MOUNT_STATUS_DEVICE_ERROR;
    } else if (err == EFBIG) {
        return;
    } else {
        DODI_ERR(MI, "unrecognised error (%d), defaulting to 'unknown volume'\n", err);
    }
    zkudfr_update_mntinfo_mntstatus(zmp, status, true);
}

void zkudfr_set_mntinfo_wrprot_reason(zkudfr_mount* zmp, uint32_t reasons, bool merge)
{
    MntinfoLock lock(zmp);
    setWriteProtectLocked(zmp, reasons, merge);
}

bool zkudfr_mntinfo_is_mountable(zkudfr_mount* zmp)
{
    // Works on a copy taken under the mutex, so the caller must not hold mntinfo_mutex.
    return zkudfr_get_mntinfo(zmp).AccessMode == QXMEM_ACCESS_MODE_ACCESSIBLE;
}

void zkudfr_send_mntinfo(zkudfr_mount* zmp, vfs_context_t ctx)
{
    MntinfoLock lock(zmp);
    sendLocked(zmp, ctx);
}

// One lock spans both steps, so no other change can slip in between the update and the send.
void zkudfr_set_and_send_mntstatus(zkudfr_mount* zmp, uint32_t status, bool changeable, vfs_context_t ctx)
{
    MntinfoLock lock(zmp);
    updateStatusLocked(zmp, status, changeable);
    sendLocked(zmp, ctx);
}

QXMEM_MOUNT_INFORMATION zkudfr_get_mntinfo(zkudfr_mount* zmp)
{
    MntinfoLock lock(zmp);
    return zmp->mount_info;
}

// Takes the agent's verdict on the volume. Only whether MountStatus is zero counts; the record's
// value is not stored here. A non-zero status stops the session. Zero opens the volume with the
// default write-protect reason added, unless an earlier error sticks, in which case that error is
// what gets sent.
int zkudfr_zkfsctrl_notify_filter_mount_information(zkudfr_mount* zmp,
                                                    const QXMEM_FILTER_MOUNT_INFORMATION* record,
                                                    vfs_context_t ctx)
{
    if (!zmp || !record)
        return EINVAL;
    int err = 0;
    if (record->MountStatus != 0) {
        DODI_ERR(M, "Call zkudfr_dodi_stop. Session off\n");
        zkudfr_dodi_stop(zmp, false);
    } else {
        // The mutex is taken in this branch only, so zkudfr_dodi_stop above is not called with it
        // held by this function.
        MntinfoLock lock(zmp);
        updateStatusLocked(zmp, 0, true);
        setWriteProtectLocked(zmp, kWriteProtectDefault, true);
        sendLocked(zmp, ctx);
    }
    // Set for a refusal as well as for a success: it says that the agent has answered, not that
    // the volume is usable. The release store comes after the changes above, so a reader that
    // loads 1 with acquire order also sees them.
    if (!(__atomic_load_n(&zmp->ext_flags, __ATOMIC_ACQUIRE) & QXFAMFS_EXT_NOVFAM))
        __atomic_store_n(&zmp->acknowledged, 1, __ATOMIC_RELEASE);
    // The address of the field is the wait channel, so a sleeper must wait on the same address.
    // The wakeup comes even when the flag was left alone.
    wakeup(const_cast<uint32_t*>(&zmp->acknowledged));
    return err;
}

// Passes the host's time zone and MAC address to the device, opens and closes the XML file, then
// looks it up in the root listing to refresh the size held in the node cache. Device errors are
// returned, but a failed list entry or a file without a cached node is only logged and gives 0.
int qxmem_qxmemctrl_notify_host_info(zkudfr_mount* zmp, vfs_context_t, const QXMEM_HOST_INFO* record)
{
    if (!zmp || !record)
        return EINVAL;
    static const char kName[] = "VADEZUDA.xml";
    qxmem_device_hostinfo(zmp, record->TimeZone, record->MacAddress);
    int err = qxmem_handles_open_close(zmp, "/VADEZUDA.xml", QXMEM_FILE_OPEN_MODE);
    qxmem_media_info media;
    if (!err)
        err = qxmem_device_mediainfo(zmp, &media);
    if (!err)
        err = qxmem_device_listopen(zmp, "/");
    qxt7_scsi_list_read_data entry;
    while (!err) {
        uint32_t used = 0;
        err = qxmem_device_listread(zmp, 1, &entry, sizeof entry, &used);
        if (err)
            break;
        // A short answer leaves part of the entry unfilled, so it is refused before status or name
        // is read.
        if (used < QXMEM_LIST_ENTRY_SIZE) {
            err = EINVAL;
            break;
        }
        // A negative status ends the search; without this exit the loop would go on asking for
        // entries.
        if (entry.status < 0) {
            DODI_ERR(M, "qxmem_qxmemctrl_notify_host_info/qxmem_device_listread failed\n");
            return 0;
        }
        // The whole name: a longer one that begins with it is another file.
        if (strnlen(entry.name, sizeof entry.name) == sizeof kName - 1 &&
            std::memcmp(entry.name, kName, sizeof kName - 1) == 0)
            break;
    }
    if (err) {
        DODI_ERRNO(M, err);
        return err;
    }
    // Without a root node there is no cache to search, which is handled like a missing file.
    zkudfr_cache_node* node =
        zmp->root_node ? zkudfr_cache_get_node_by_name(zmp, zmp->root_node, kName) : nullptr;
    if (!node) {
        DODI_ERR(M, "qxmem_qxmemctrl_notify_host_info/zkudfr_cache_get_node_by_name failed\n");
        return 0;
    }
    // The lookup hands the node back locked, so the size is written under that lock and the unlock
    // below must follow on this path.
    node->file_size = entry.size;
    zkudfr_cache_unlock_node(node);
    return 0;
}

int zkudfr_zkfsctrl_get_device_information(zkudfr_mount* zmp, vfs_context_t ctx, QXMEM_DEVICE_INFORMATION* record)
{
    if (!zmp || !record || !zmp->devvp)
        return EINVAL;
    QXMEM_DEVICE_CHARACTERISTICS dc = {};
    const int err = VNOP_IOCTL(zmp->devvp, GETDEVICEINFO, reinterpret_cast<char*>(&dc), 0, ctx);
    if (err) {
        DODI_ERRNO(M, err);
        return EIO;
    }
    // Fixed-width fields are copied as raw bytes and no terminator is added, so a reader must go
    // by the field widths.
    std::memcpy(record->vendorIdentification, dc.Vendor, 8);
    std::memcpy(record->productIdentification, dc.Product, 16);
    std::memcpy(record->productRevision, dc.Revision, 4);
    std::memcpy(record->serialNumber, dc.SerialNumber, 16);
    std::memcpy(record->mediumUniqueId, dc.MediumUniqueID, 14);
    return 0;
}

int zkudfr_zkfsctrl_get_volume_mount_information(zkudfr_mount* zmp, QXMEM_MOUNT_INFORMATION* record,
                                                 vfs_context_t ctx)
{
    if (!zmp || !record || !zmp->devvp)
        return EINVAL;
    // Asks the device and not the mount's own record. The answer goes through a local variable, so
    // the caller's record stays untouched on failure.
    QXMEM_MOUNT_INFORMATION mi = {};
    const int err = VNOP_IOCTL(zmp->devvp, GETMOUNTINFO, reinterpret_cast<char*>(&mi), 0, ctx);
    if (err)
        return err;
    *record = mi;
    return 0;
}

// Dispatches a control command by its masked code. The length encoded in the command must cover
// the record to which the handler's pointer is cast; a shorter one gives EINVAL, as does an
// unknown code. For the notifications the caller is checked first, so a process other than the
// agent gets EPERM whatever its arguments are.
int zkudfr_zkfsctrl(zkudfr_mount* zmp, unsigned long command, char* data, vfs_context_t ctx)
{
    if (!zmp)
        return EINVAL;
    const unsigned long length = QXMEM_IOCPARM_LEN(command);
    switch (command & QXMEMCTL_CODE_MASK) {
    case QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION & QXMEMCTL_CODE_MASK:
        if (!fromAgent(zmp, ctx))
            return EPERM;
        if (!data || length < sizeof(QXMEM_FILTER_MOUNT_INFORMATION))
            return EINVAL;
        return zkudfr_zkfsctrl_notify_filter_mount_information(
            zmp, reinterpret_cast<const QXMEM_FILTER_MOUNT_INFORMATION*>(data), ctx);
    case QXMEMCTL_NOTIFY_HOST_INFO & QXMEMCTL_CODE_MASK:
        if (!fromAgent(zmp, ctx))
            return EPERM;
        if (!data || length < sizeof(QXMEM_HOST_INFO))
            return EINVAL;
        return qxmem_qxmemctrl_notify_host_info(zmp, ctx, reinterpret_cast<const QXMEM_HOST_INFO*>(data));
    case QXMEMCTL_GET_DEVICE_INFORMATION & QXMEMCTL_CODE_MASK:
        if (!data || length < sizeof(QXMEM_DEVICE_INFORMATION))
            return EINVAL;
        return zkudfr_zkfsctrl_get_device_information(zmp, ctx, reinterpret_cast<QXMEM_DEVICE_INFORMATION*>(data));
    case QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION & QXMEMCTL_CODE_MASK:
        if (!data || length < sizeof(QXMEM_MOUNT_INFORMATION))
            return EINVAL;
        return zkudfr_zkfsctrl_get_volume_mount_information(zmp, reinterpret_cast<QXMEM_MOUNT_INFORMATION*>(data),
                                                            ctx);
    default:
        return EINVAL;
    }
}

// Each output may be null and is then skipped. On failure the outputs are still written, from an
// empty record, and the error is returned.
int zkudfr_read_disc_information(zkudfr_mount* zmp, uint32_t* media_status, uint64_t* used_bytes,
                                 uint64_t* free_bytes, char* label, size_t label_size)
{
    qxmem_media_info media;
    const int err = qxmem_device_mediainfo(zmp, &media);
    // Cleared in full first, so bytes beyond the copied label are zero. The clearing guarantees a
    // final NUL only when label_size is larger than media.label.
    if (label && label_size)
        std::memset(label, 0, label_size);
    if (err) {
        DODI_ERR(MI, "qxmem_device_mediainfo failed/%lu\n", (unsigned long)err);
        media = qxmem_media_info{};
    } else if (label && label_size) {
        std::memcpy(label, media.label, std::min(label_size, sizeof media.label));
    }
    if (media_status)
        *media_status = media.mount_status;
    if (used_bytes)
        *used_bytes = media.used1 + media.used2;
    if (free_bytes)
        *free_bytes = media.free2 + media.free1;
    return err;
}

// Writes the success line for any access mode except "not accessible", read under mntinfo_mutex.
// Success needs level -1 and failure 0, so the two can differ in whether they appear.
void zkudfr_log_mount_result(zkudfr_mount* zmp)
{
    if (zkudfr_get_mntinfo(zmp).AccessMode != QXMEM_ACCESS_MODE_NOT_ACCESSIBLE)
        RESULT_LINE(ZKUDFR_TRACE_ERROR, ALWAYS,
                    "[1]{%4d/%02d/%02d}[%02d:%02d:%02d:%03d] Mounting the memory card finished. Drive Serial No.: %s "
                    "Media Type: %s\n",
                    zmp->drive_serial, zmp->medium_text);
    else
        RESULT_LINE(ZKUDFR_TRACE_ERROR, 0,
                    "[3]{%4d/%02d/%02d}[%02d:%02d:%02d:%03d] Mounting the memory card failed. It is impossible to "
                    "access the memory card. Drive Serial No.: %s Media Type: %s\n",
                    zmp->drive_serial, zmp->medium_text);
}

// Here the caller supplies the outcome; the mount record is not consulted.
void zkudfr_log_unmount_result(zkudfr_mount* zmp, bool succeeded)
{
    if (succeeded)
        RESULT_LINE(ZKUDFR_TRACE_ERROR, ALWAYS,
                    "[1]{%4d/%02d/%02d}[%02d:%02d:%02d:%03d] Unmounting the memory card finished. Drive Serial No.: "
                    "%s\n",
                    zmp->drive_serial);
    else
        RESULT_LINE(ZKUDFR_TRACE_ERROR, 0,
                    "[3]{%4d/%02d/%02d}[%02d:%02d:%02d:%03d] Unmounting the memory card failed. Drive Serial No.: "
                    "%s\n",
                    zmp->drive_serial);
}
