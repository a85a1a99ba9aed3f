/*
 * Serves reads of card files through one buffered window per vnode, so that small sequential reads
 * cost few drive commands. qxmem_device_read loops over the request: bytes inside the window's
 * valid part are copied out, and for others it takes a drive handle, opens the file if needed, and
 * has fillWindow seek and read the window. Files of listing type 1 have their first 2048 bytes
 * fetched by qxmem_device_header_fileread. The window, its valid length and the drive position
 * live in the card record and survive between calls, so the record's busy flag must be held while
 * they are used.
 */
#include "qxmem_read.h"

#include "qxmem_device.h"
#include "qxmem_handles.h"
#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_time.h"

#include "kern_time.h"

#include <cstring>

#define READ_ERR(fmt, ...) DODI_ERR(ZKUDFR_MOD_READWRITE, fmt, ##__VA_ARGS__)

namespace {

// For type 1 files no single read command crosses either of these two offsets.
constexpr uint64_t kHeaderSplit = 1024;
constexpr uint64_t kHeaderEnd = 2048;
constexpr uint64_t kDefaultWindow = 0x100000;

uint64_t nowMicros()
{
    // Takes the clock as nanoseconds; the results feed only the profile counters.
    return mach_absolute_time() / NSEC_PER_USEC;
}

// Fills the window [start, start + bufferlen) from `from` (a multiple of 4 inside it, the bytes
// before it already valid). 0, or the error that ends the read.
int fillWindow(zkudfr_cache_node* node, qxmem_vnode_card& udf, uint64_t start, uint64_t from)
{
    zkudfr_mount* zmp = node->zkudfrmp;
    // Drive reads go in multiples of 4, so the end of the file is padded: a file of 10 bytes is
    // read as 12, and the window can then hold up to three bytes past file_size.
    const uint64_t rounded = (node->file_size + 3) & ~uint64_t(3);
    // pt_fileoffset mirrors the drive's position for this handle, so a sequential fill needs no
    // seek. A freshly opened handle starts at 0; if the window wanted begins at 0x100000, the
    // mismatch forces the seek.
    if (udf.pt_fileoffset != from) {
        if (int err = qxmem_device_logicalseek(zmp, udf.handle, from, 0))
            return err;
        udf.pt_fileoffset = from;
    }
    const uint64_t window_end = start + udf.pt_bufferlen;
    const uint64_t to_read = (rounded < window_end ? rounded : window_end) - from;
    char* at = udf.pt_readbuf + (from - start);
    uint64_t got = 0;
    bool short_header = false;
    if (from < kHeaderEnd && node->file_type == QXMEM_LIST_TYPE_ONE) {
        uint32_t n = 0;
        int err = qxmem_device_header_fileread(zmp, udf.handle, from, at, to_read, &n);
        if (!err && n == 0)
            err = EIO;
        if (err) {
            READ_ERR("failed to qxmem_device_header_fileread. err=%d, handle=[%d] Offset=%lld \n",
                     err, udf.handle, static_cast<long long>(from));
            return err;
        }
        udf.pt_fileoffset += n;
        got = n;
        // A short header read is the end of the file: nothing follows it in this window.
        const uint64_t header_asked = (from + to_read < kHeaderEnd ? from + to_read : kHeaderEnd) - from;
        short_header = n < header_asked;
    }
    // Skipped when the header read already brought everything, as for a type 1 file of 1500 bytes:
    // a further read would deliver nothing and be taken for an I/O error.
    if (!short_header && got < to_read) {
        uint32_t n = 0;
        int err = qxmem_device_fileread(zmp, udf.handle, at + got, uint32_t(to_read - got), &n);
        // No bytes where the file has some: an I/O error (EINTR would be retried for ever).
        if (!err && n == 0)
            err = EIO;
        if (err) {
            // If 2048 header bytes arrived and this read fails, the window is still recorded with
            // 2048 valid bytes. The error ends the current call, but a later one can copy those
            // bytes without the drive.
            if (from - start + got) {  // what came before stays usable
                udf.pt_buffoffset = int64_t(start);
                udf.pt_validlen = (from - start) + got;
            }
            return err;
        }
        udf.pt_fileoffset += n;
        got += n;
    }
    udf.pt_buffoffset = int64_t(start);
    udf.pt_validlen = (from - start) + got;
    return 0;
}

}  // namespace

// The result is a nonzero multiple of 4: a setting of 5 gives 8, and zero or a negative one gives
// the default. Window starts are multiples of this size, which keeps them aligned to 4 as
// fillWindow needs. It is consulted only when a vnode's buffer is allocated, so a changed setting
// leaves existing buffers as they are.
uint64_t qxmem_read_window_size()
{
    const int v = zkudfr_tunable.ReadCacheSize.load();
    const uint64_t rounded = (uint64_t(v < 0 ? 0 : v) + 3) & ~uint64_t(3);
    return rounded ? rounded : kDefaultWindow;
}

// Reads the part of [offset, offset + length) below 2048, split at 1024. Offset 0 with length 5000
// gives two reads of 1024 and a count of 2048; offset 512 with length 1000 gives 512 and then 488.
// No seek is sent, so the drive must already stand at `offset`.
int qxmem_device_header_fileread(zkudfr_mount* zmp, uint8_t handle, uint64_t offset, void* buffer,
                                 uint64_t length, uint32_t* count)
{
    *count = 0;
    const uint64_t end = offset + length;
    auto* at = static_cast<char*>(buffer);
    if (offset < kHeaderSplit) {
        const uint32_t first = uint32_t((end < kHeaderSplit ? end : kHeaderSplit) - offset);
        uint32_t n1 = 0;
        int err = qxmem_device_fileread(zmp, handle, at, first, &n1);
        if (err) {
            READ_ERR("1stRead:CurrentLength=%d,CurrentReturned=%d,err=%d\n", int(first), int(n1), err);
            return err;
        }
        // A short first read means the file ended, so the second command is not sent.
        if (end <= kHeaderSplit || n1 < first) {
            *count = n1;
            return 0;
        }
        const uint32_t second = uint32_t((end < kHeaderEnd ? end : kHeaderEnd) - kHeaderSplit);
        uint32_t n2 = 0;
        err = qxmem_device_fileread(zmp, handle, at + n1, second, &n2);
        if (err) {
            READ_ERR("2ndRead:CurrentLength=%d,CurrentReturned=%d,err=%d\n", int(second), int(n2), err);
            *count = n1;
            return err;
        }
        *count = n1 + n2;
        return 0;
    }
    // An empty range, or one starting at 2048 or later, succeeds with a count of 0 and no command.
    if (end <= offset || offset >= kHeaderEnd)
        return 0;
    const uint32_t only = uint32_t((end < kHeaderEnd ? end : kHeaderEnd) - offset);
    uint32_t n = 0;
    const int err = qxmem_device_fileread(zmp, handle, at, only, &n);
    if (err)
        READ_ERR("2ndRead:CurrentLength=%d,CurrentReturned=%d,err=%d\n", int(only), int(n), err);
    *count = n;
    return err;
}

// Copies `length` bytes from `offset` into `uio`. The range must already lie within file_size, as
// nothing here trims it. `count`, which may be null, gets the bytes copied even when an error ends
// the read midway.
int qxmem_device_read(zkudfr_cache_node* node, uint64_t offset, uint64_t length, uio_t uio,
                      uint64_t* count, vnode_t vp)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_READWRITE, 2);
    const bool profile = zkudfr_tunable.Profile.load() != 0;
    const uint64_t began = profile ? nowMicros() : 0;
    if (count)
        *count = 0;
    if (!node || !uio || !vp) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_READWRITE, "zkudfrcnp && buf && vp");
        return EINVAL;
    }
    if (!(node->attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY)) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_READWRITE, "zkudfrcnp->attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY");
        return EINVAL;
    }
    zkudfr_mount* zmp = node->zkudfrmp;
    auto* info = static_cast<qxmem_vnode_info*>(vnode_fsnode(vp));
    if (!zmp || !info || !(info->attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY)) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_READWRITE,
                          "zkudfrmp && info && (info->attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY)");
        return EINVAL;
    }
    qxmem_vnode_card& udf = info->info_data.udf;
    lck_mtx_lock(info->mutex);
    // The sleep releases info->mutex and has neither a time limit nor PCATCH, so a signal does not
    // end it. The node is locked only afterwards, so a waiting read does not hold the node lock.
    while (info->busy)
        msleep(&info->busy, info->mutex, PRIBIO, "HSTATUS", nullptr);
    zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    info->busy = 1;

    int err = 0;
    uint64_t copied = 0;
    char* path = nullptr;
    // Allocated by the vnode's first read and kept for later ones. On failure `err` keeps the loop
    // from running, while the common exit below still releases the locks.
    if (!udf.pt_readbuf) {
        const uint64_t window = qxmem_read_window_size();
        udf.pt_readbuf = static_cast<char*>(ZKUDFR_CALLOC(uint32_t(window)));
        if (!udf.pt_readbuf) {
            DODI_CHECK_FAILED(ZKUDFR_MOD_READWRITE, "info->info_data.udf.pt_readbuf");
            err = ENOMEM;
        } else {
            udf.pt_bufferlen = window;
            udf.pt_buffoffset = -1;
            udf.pt_validlen = 0;
        }
    }
    uint64_t device_usec = 0, copy_usec = 0;
    bool active = false;  // the read holds a place among the drive handles
    const bool own = qxmem_handles_own_caller(zmp);
    // Each pass either copies or fills. With a window of 0x100000, a read of 0x200 bytes at
    // 0xFFF00 copies 0x100, fills the window at 0x100000, and copies the other 0x100.
    while (!err && copied < length) {
        const uint64_t pos = offset + copied;
        if (udf.pt_buffoffset >= 0 && pos >= uint64_t(udf.pt_buffoffset) &&
            pos < uint64_t(udf.pt_buffoffset) + udf.pt_validlen) {
            const uint64_t in_window = uint64_t(udf.pt_buffoffset) + udf.pt_validlen - pos;
            const uint64_t n = in_window < length - copied ? in_window : length - copied;
            const uint64_t c0 = profile ? nowMicros() : 0;
            err = uiomove(udf.pt_readbuf + (pos - uint64_t(udf.pt_buffoffset)), int(n), uio);
            if (profile)
                copy_usec += nowMicros() - c0;
            if (!err)
                copied += n;
            continue;
        }
        const uint64_t start = pos - pos % udf.pt_bufferlen;
        // A window the drive filled only in part goes on from its valid bytes; any other is
        // dropped before the buffer is overwritten.
        uint64_t from = start;
        if (udf.pt_buffoffset == int64_t(start)) {
            // A fill must start on a multiple of 4: with 1022 valid bytes the last two are dropped
            // and read again from 1020.
            udf.pt_validlen &= ~uint64_t(3);
            from = start + udf.pt_validlen;
        } else {
            udf.pt_buffoffset = -1;
            udf.pt_validlen = 0;
        }
        const uint64_t valid_before = udf.pt_validlen;
        // Taken only once the window misses, so a read served wholly from the buffer never waits
        // for a drive handle. The place is then kept for the remaining windows of this call.
        if (!active) {
            err = qxmem_handles_begin(zmp, &udf, own);
            if (err)
                break;
            active = true;
        }
        // The idle handle may have been taken by another read since the last call. The buffered
        // bytes stay usable then; only the file has to be opened again.
        if (!udf.handle_ref) {
            if (!path)
                path = static_cast<char*>(ZKUDFR_MALLOC(QXMEM_PATH_MAX));
            if (!path) {
                DODI_CHECK_FAILED(ZKUDFR_MOD_READWRITE, "path");
                err = ENOMEM;
                break;
            }
            err = zkudfr_cache_get_path(node, path, QXMEM_PATH_MAX);
            if (err)
                break;
            qxmem_send_time(zmp);
            const uint64_t o0 = profile ? nowMicros() : 0;
            const uint8_t mode = node->file_type == QXMEM_LIST_TYPE_ONE ? QXMEM_FILE_OPEN_MODE_TYPE1
                                                                        : QXMEM_FILE_OPEN_MODE;
            err = qxmem_handles_open(zmp, &udf, path, mode);
            if (err) {
                READ_ERR("failed to qxmem_device_fileopen. err=%d, name=[%s]\n", err, path);
                break;
            }
            if (profile) {
                node->profile.open_stamp = o0;
                node->profile.open_usec = nowMicros() - o0;
            }
        }
        const uint64_t d0 = profile ? nowMicros() : 0;
        err = fillWindow(node, udf, start, from);
        if (profile) {
            device_usec += nowMicros() - d0;
            ++node->profile.drive_reads;
        }
        // Every fill must reach further into the window, or the drive has nothing more here.
        if (!err && udf.pt_validlen <= valid_before) {
            READ_ERR("the drive delivered no bytes at %lld\n", static_cast<long long>(pos));
            err = EIO;
        }
    }
    // Runs after errors too: an open handle goes idle for the next read, and a failed open gives
    // its place back.
    if (active)
        qxmem_handles_end(zmp, &udf);
    if (count)
        *count = copied;
    if (profile) {
        // read_usec counts from entry, so it includes waiting for the busy flag and for a handle;
        // device_usec covers only the window fills.
        node->profile.read_usec += nowMicros() - began;
        node->profile.bytes += copied;
        node->profile.copyout_usec += copy_usec;
        node->profile.device_usec += device_usec;
    }
    zkudfr_cache_unlock_node(node);
    // Cleared and signalled with info->mutex still held, so a sleeper that wakes finds the flag
    // down when it tests it again.
    info->busy = 0;
    wakeup(&info->busy);
    lck_mtx_unlock(info->mutex);
    if (path)
        zkudfr_free(path, QXMEM_PATH_MAX);
    if (err)
        DODI_ERRNO(ZKUDFR_MOD_READWRITE, err);
    ZKUDFR_LEAVE(ZKUDFR_MOD_READWRITE, 2, err);
    return err;
}
