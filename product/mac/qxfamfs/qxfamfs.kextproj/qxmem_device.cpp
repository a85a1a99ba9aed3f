/*
 * Sends SCSI commands for a card drive through the mount's device vnode and turns the answers into
 * error numbers and host-order values. The public functions check their arguments, lay out a
 * big-endian command block and pass the request to exchange, which takes device_mutex and calls
 * sendLocked for retries and the sense check. File reading instead holds the mutex itself over all
 * its chunks. A handle from FILE_OPEN is what seek, read and close pass back, while LIST_READ
 * carries neither path nor handle. A drive error may lead to geterror under the same lock.
 */
#include "qxmem_device.h"

#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_mount.h"
#include "zkudfr_time.h"

#include "QXMemIoctl.h"
#include "kern_thread.h"
#include "kern_time.h"
#include "kern_vfs.h"

#include <cerrno>
#include <cstring>

#define SCSI_ERR(fmt, ...) DODI_ERR(ZKUDFR_MOD_SCSI, fmt, ##__VA_ARGS__)
#define SCSI_WARN(fmt, ...) DODI_WARN(ZKUDFR_MOD_SCSI, fmt, ##__VA_ARGS__)

namespace {

constexpr size_t kSenseMessageSize = 64;

// What one exchange leaves for the command's user lines.
struct SenseOutcome {
    uint32_t code = 0;
    char message[kSenseMessageSize] = {};
};

void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t* p)
{
    return uint64_t(get32(p)) << 32 | get32(p + 4);
}

// Fills a request without sending it. Only the address of data is stored, so the buffer has to
// stay alive until the exchange is over, and cmdlen must not exceed the room in req->cmd.
void build(scsireq_t* req, const uint8_t* cdb, uint8_t cmdlen, uint32_t flags, void* data,
           uint32_t datalen, uint32_t timeout = QXMEM_COMMAND_TIMEOUT_MS)
{
    std::memset(req, 0, sizeof *req);
    req->flags = flags;
    req->timeout = timeout;
    std::memcpy(req->cmd, cdb, cmdlen);
    req->cmdlen = cmdlen;
    req->databuf = data ? reinterpret_cast<uintptr_t>(data) : 0;
    req->datalen = datalen;
    req->senselen = sizeof req->sense;
}

// Declared ahead because sendLocked calls it. It expects device_mutex to be held already and
// issues its own ioctl, so it neither locks again nor calls back into sendLocked.
int geterror(zkudfr_mount* zmp, vfs_context_t ctx);

// Steps of one exchange with the device-command mutex held: up to three tries, time-outs
// retried, the sense table consulted, the last error fetched when it asks.
int sendLocked(zkudfr_mount* zmp, vfs_context_t ctx, scsireq_t* req, const char* opc,
               SenseOutcome* outcome)
{
    // Only QXMEM_SENSE_RETRY goes round again; every other result returns from inside the loop.
    // ETIME after the loop therefore means that each try ended in a retry verdict.
    for (int retry = 0; retry < QXMEM_COMMAND_TRIES; ++retry) {
        // Fields the driver fills start clean on every try.
        req->datalen_used = 0;
        req->senselen_used = 0;
        req->status = 0;
        req->retsts = 0;
        std::memset(req->sense, 0, sizeof req->sense);
        int err = VNOP_IOCTL(zmp->devvp, SCIOCCOMMAND, reinterpret_cast<char*>(req), 0, ctx);
        if (err) {
            SCSI_ERR("vnop_ioctl(SCIOCCOMMAND) opc=%s err=%d retsts=%d\n", opc, err, req->retsts);
            return err;
        }
        err = outcome ? qxmem_device_check_error(req, &outcome->code, outcome->message,
                                                 sizeof outcome->message)
                      : qxmem_device_check_error(req, nullptr, nullptr, 0);
        // Zero does not imply a plain good status: qxmem_device_fileopen_code and
        // qxmem_device_fileread can still find SCCMD_SENSE in retsts after it and take their
        // result from the sense bytes.
        if (err == 0)
            return 0;
        // The query goes out while the mutex is still held, so no other command sent under it can
        // come between the failure and the question. geterror returns nonzero on every path, so
        // the failed command stays failed.
        if (err == QXMEM_SENSE_ASK_LAST_ERROR) {
            SCSI_WARN("call qxmem_device_geterror\n");
            return geterror(zmp, ctx);
        }
        if (err == QXMEM_SENSE_RETRY) {
            SCSI_WARN("vnop_ioctl(SCIOCCOMMAND) opc=%s err=%d(ETIME:TimeOut param.timeout=%d) retsts=%d retry_cnt=%d \n",
                      opc, ETIME, int(req->timeout), req->retsts, retry);
            continue;
        }
        SCSI_ERR("vnop_ioctl(SCIOCCOMMAND) opc=%s err=%d retsts=%d retry_cnt=%d \n", opc, err,
                 req->retsts, retry);
        DODI_ERRNO(ZKUDFR_MOD_SCSI, err);
        return err;
    }
    return ETIME;
}

// One whole exchange: context, mutex, send.
int exchange(zkudfr_mount* zmp, scsireq_t* req, const char* opc, SenseOutcome* outcome = nullptr)
{
    vfs_context_t ctx = vfs_context_create(nullptr);
    if (!ctx) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "context");
        return EINVAL;
    }
    lck_mtx_lock(zmp->device_mutex);
    const int err = sendLocked(zmp, ctx, req, opc, outcome);
    lck_mtx_unlock(zmp->device_mutex);
    if (int e = vfs_context_rele(ctx))
        DODI_ERRNO(ZKUDFR_MOD_SCSI, e);
    ZKUDFR_LEAVE(ZKUDFR_MOD_SCSI, 2, err);
    return err;
}

int geterror(zkudfr_mount* zmp, vfs_context_t ctx)
{
    uint8_t answer[12] = {};
    const uint8_t cdb[12] = {QXMEM_OPC_GET_LAST_ERROR};
    scsireq_t req;
    build(&req, cdb, 12, SCCMD_READ, answer, sizeof answer);
    int err = ETIME;
    for (int retry = 0; retry < QXMEM_COMMAND_TRIES; ++retry) {
        req.datalen_used = 0;
        req.retsts = 0;
        std::memset(req.sense, 0, sizeof req.sense);
        err = VNOP_IOCTL(zmp->devvp, SCIOCCOMMAND, reinterpret_cast<char*>(&req), 0, ctx);
        if (err) {
            SCSI_ERR("vnop_ioctl(SCIOCCOMMAND) opc=%s err=%d retsts=%d\n", "GET_LAST_ERROR", err,
                     req.retsts);
            return err;
        }
        if (req.retsts == SCCMD_TIMEOUT ||
            qxmem_device_check_error(&req, nullptr, nullptr, 0) == QXMEM_SENSE_RETRY) {
            err = ETIME;
            continue;
        }
        if (req.retsts != SCCMD_OK) {
            SCSI_ERR("vnop_ioctl(SCIOCCOMMAND) opc=GET_LAST_ERROR retsts=%d\n", req.retsts);
            return EIO;
        }
        err = 0;
        break;
    }
    if (err)
        return err;
    // Bytes 0 to 2 hold the type, code and subcode: 01 12 03 is logged as warning code 12h,
    // subcode 03h. A type other than 0 or 1 is logged as invalid and still passed on to the alarm
    // log.
    const uint8_t type = answer[0], code = answer[1], sub = answer[2];
    if (type == 0)
        SCSI_ERR("GET_LAST_ERROR : Error Code= %02Xh, Error SubCode=%02Xh\n", code, sub);
    else if (type == 1)
        SCSI_WARN("GET_LAST_ERROR : Warning Code= %02Xh, Warning SubCode=%02Xh\n", code, sub);
    else
        SCSI_ERR("GET_LAST_ERROR : Invalid Error Type. Error Type = %02Xh\n", type);
    qxmem_device_utility_alarm_log(zmp, type, code, sub);
    // EIO even for a mere warning, because it reports the command that led here, not the query.
    return EIO;
}

// "{QXFAM_LOG}[3]{date}[time] " and the rest of a user failure line.
#define QXFAM_FAILURE_LINE(fmt, ...)                                                              \
    do {                                                                                          \
        zkudfr_time_record t_;                                                                    \
        zkudfr_get_current_time(&t_);                                                             \
        ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, ZKUDFR_MOD_SCSI,                                        \
                   "{QXFAM_LOG}[3]{%4d/%02d/%02d}[%02d:%02d:%02d:%03d] " fmt, t_.year, t_.month,  \
                   t_.day, t_.hour, t_.minute, t_.second, t_.microsecond / 1000, ##__VA_ARGS__);  \
    } while (0)

// FILE_OPEN and LIST_OPEN: a path parameter to the drive.
int sendPath(zkudfr_mount* zmp, uint8_t opcode, uint8_t mode, const char* path, const char* opc,
             scsireq_t* req, SenseOutcome* outcome = nullptr)
{
    auto* block = static_cast<uint8_t*>(ZKUDFR_MALLOC(QXMEM_PATH_PARAMETER_SIZE));
    if (!block) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "datap");
        return ENOMEM;
    }
    const uint32_t length = qxmem_path_parameter(path, block);
    int err = ENAMETOOLONG;
    if (length) {
        uint8_t cdb[12] = {opcode, mode};
        put16(cdb + 7, length);
        const uint32_t timeout = opcode == QXMEM_OPC_FILE_OPEN && std::strcmp(path, "/VADEZUDA.xml") == 0
                                     ? QXMEM_VADEZUDA_TIMEOUT_MS
                                     : QXMEM_COMMAND_TIMEOUT_MS;
        build(req, cdb, 12, SCCMD_WRITE, block, length, timeout);
        err = exchange(zmp, req, opc, outcome);
    } else {
        SCSI_ERR("path is longer than %u bytes: not sent\n", QXMEM_PATH_MAX);
    }
    // After this req->databuf points to freed memory, so callers may look at the status and sense
    // in req but not at the data.
    zkudfr_free(block, QXMEM_PATH_PARAMETER_SIZE);
    return err;
}

}  // namespace

// Lays out a two-byte length, the path and at least one zero, padded to a multiple of four. n + 3
// counts the length field and the terminator, and the second 3 rounds up: 13 characters give (13 +
// 6) & ~3 = 16. Even an empty path yields 4, so 0 is free to mean too long. block needs room for
// the longest path allowed.
uint32_t qxmem_path_parameter(const char* path, uint8_t* block)
{
    const size_t n = std::strlen(path);
    if (n > QXMEM_PATH_MAX)
        return 0;
    const uint32_t length = uint32_t((n + 3 + 3) & ~size_t(3));
    std::memset(block, 0, length);
    put16(block, uint32_t(n));
    std::memcpy(block + 2, path, n);
    return length;
}

int qxmem_device_fileopen(zkudfr_mount* zmp, const char* path, uint8_t mode, uint8_t* handle)
{
    return qxmem_device_fileopen_code(zmp, path, mode, handle, nullptr);
}

// sense_code is optional and cleared before the argument checks, so it holds a defined value on
// every return. handle is written only on success.
int qxmem_device_fileopen_code(zkudfr_mount* zmp, const char* path, uint8_t mode, uint8_t* handle,
                               uint32_t* sense_code)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (sense_code)
        *sense_code = 0;
    if (!zmp || !path || !handle) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp && path && handle");
        return EINVAL;
    }
    scsireq_t req;
    SenseOutcome outcome;
    int err = sendPath(zmp, QXMEM_OPC_FILE_OPEN, mode, path, "FILE_OPEN", &req, &outcome);
    if (sense_code)
        *sense_code = outcome.code;
    // The handle arrives in sense byte 3, not in a data phase, so a zero result alone is not
    // enough: a good status without that sense becomes ENOENT.
    if (!err) {
        // Only the drive's handle answer (09/80/00) opens a file.
        if (req.retsts == SCCMD_SENSE && (req.sense[2] & 0x0F) == 0x09 && req.sense[12] == 0x80 &&
            req.sense[13] == 0x00) {
            *handle = req.sense[3];
        } else {
            SCSI_ERR("vnop_ioctl(SCIOCCOMMAND) opc=FILE_OPEN retsts=%d\n", req.retsts);
            err = ENOENT;
        }
    }
    if (err)
        QXFAM_FAILURE_LINE("Opening the file failed. File: %s Handle: 0x%08X\n", path, unsigned(*handle));
    return err;
}

int qxmem_device_fileclose(zkudfr_mount* zmp, uint8_t handle)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp");
        return EINVAL;
    }
    const uint8_t cdb[12] = {QXMEM_OPC_FILE_CLOSE, handle};
    scsireq_t req;
    build(&req, cdb, 12, SCCMD_WRITE, nullptr, 0);
    SenseOutcome outcome;
    const int err = exchange(zmp, &req, "FILE_CLOSE", &outcome);
    if (err)
        QXFAM_FAILURE_LINE("Closing the file failed. Handle: 0x%08X SenseCode: 0x%06X:%s\n",
                           unsigned(handle), outcome.code, outcome.message);
    return err;
}

int qxmem_device_logicalseek(zkudfr_mount* zmp, uint8_t handle, uint64_t offset, uint8_t whence)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp");
        return EINVAL;
    }
    if (offset & 3) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "!(offset & 3)");
        return EINVAL;
    }
    uint8_t cdb[12] = {QXMEM_OPC_LOGICAL_SEEK, handle, whence};
    // The 64-bit offset fills bytes 4 to 11, high half first: 0x100000004 becomes 00 00 00 01 00
    // 00 00 04.
    put32(cdb + 4, uint32_t(offset >> 32));
    put32(cdb + 8, uint32_t(offset));
    scsireq_t req;
    build(&req, cdb, 12, SCCMD_WRITE, nullptr, 0);
    const int err = exchange(zmp, &req, "LOGICAL_SEEK");
    if (err)
        SCSI_ERR("vnop_ioctl(SCIOCCOMMAND) opc=LOGICAL_SEEK err=%d, offset=%lld, whence=%d ", err,
                 static_cast<long long>(offset), whence);
    return err;
}

// Reads up to size bytes in chunks of at most QXMEM_FILE_READ_MAX. The command block carries a
// handle and a length but no offset, so the chunks follow on from one another. count receives the
// bytes read, also when an error ends the loop after some chunks.
int qxmem_device_fileread(zkudfr_mount* zmp, uint8_t handle, void* buffer, uint32_t size,
                          uint32_t* count)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (count)
        *count = 0;
    if (!zmp || !buffer) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp && buf");
        return EINVAL;
    }
    if (size & 3) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "!(size & 3)");
        return EINVAL;
    }
    vfs_context_t ctx = vfs_context_create(nullptr);
    if (!ctx) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "context");
        return EINVAL;
    }
    auto* at = static_cast<uint8_t*>(buffer);
    uint32_t total = 0, remaining = size;
    int err = 0;
    SenseOutcome outcome;
    // Held over all chunks, so no other command sent under it can come between them. This is why
    // sendLocked is called directly: exchange would take the mutex a second time.
    lck_mtx_lock(zmp->device_mutex);
    while (remaining > 0) {
        const uint32_t asked = remaining < QXMEM_FILE_READ_MAX ? remaining : QXMEM_FILE_READ_MAX;
        uint8_t cdb[12] = {QXMEM_OPC_FILE_READ, handle};
        put32(cdb + 4, asked);
        scsireq_t req;
        build(&req, cdb, 12, SCCMD_READ, at, remaining);
        err = sendLocked(zmp, ctx, &req, "FILE_READ", &outcome);
        if (err)
            break;
        // The count comes from one of two places: the driver's datalen_used after SCCMD_OK, or
        // sense bytes 3 to 6 with the 09/80/00 answer. Any other outcome is EIO.
        uint32_t delivered = 0;
        if (req.retsts == SCCMD_OK) {
            // GOOD: what the driver says it moved, never more than asked.
            delivered = req.datalen_used < asked ? req.datalen_used : asked;
        } else if (req.retsts == SCCMD_SENSE && (req.sense[2] & 0x0F) == 0x09 &&
                   req.sense[12] == 0x80 && req.sense[13] == 0x00) {
            delivered = get32(req.sense + 3);
            if (delivered == 0)
                break;  // the end of the file
            if (delivered > asked) {
                SCSI_ERR("Received an invalid length. request=%d < receive=%d\n", int(asked),
                         int(delivered));
                err = EIO;
                break;
            }
        } else {
            err = EIO;
            break;
        }
        // Added before the end test, so the tail counts. When 100 bytes are asked, a delivery of
        // 10 adds 10 and stops, since 10 & 3 is 2; a delivery of 40 is a multiple of four, and the
        // loop asks for the other 60.
        total += delivered;
        if (delivered == 0 || (delivered & 3))
            break;  // the file's last bytes, or nothing more from the drive
        at += delivered;
        remaining -= delivered;
    }
    lck_mtx_unlock(zmp->device_mutex);
    vfs_context_rele(ctx);
    if (count)
        *count = total;
    if (err)
        QXFAM_FAILURE_LINE("Reading the file failed. Handle: 0x%08X SenseCode: 0x%06X:%s\n",
                           unsigned(handle), outcome.code, outcome.message);
    ZKUDFR_LEAVE(ZKUDFR_MOD_SCSI, 2, err);
    return err;
}

int qxmem_device_listopen(zkudfr_mount* zmp, const char* path)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp || !path) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp && path");
        return EINVAL;
    }
    scsireq_t req;
    return sendPath(zmp, QXMEM_OPC_LIST_OPEN, 0, path, "LIST_OPEN", &req);
}

// mode selects the layout: 2 gives the block alone, 3 an entry followed by the block, and other
// values the entry alone. The numbers are converted to host order in place, so callers must not
// swap them again.
int qxmem_device_listread(zkudfr_mount* zmp, uint8_t mode, void* buffer, uint32_t size,
                          uint32_t* used)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp || !buffer) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp && buf");
        return EINVAL;
    }
    if (size & 3) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "!(bufsize & 3)");
        return EINVAL;
    }
    std::memset(buffer, 0, size);
    uint8_t cdb[12] = {QXMEM_OPC_LIST_READ, mode};
    put32(cdb + 4, size);
    scsireq_t req;
    build(&req, cdb, 12, SCCMD_READ, buffer, size);
    int err = exchange(zmp, &req, "LIST_READ");
    if (err)
        return err;
    // What the drive delivered, not the room given.
    const uint32_t got = req.datalen_used;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t need = 0;
    if (mode != 2) {
        need = QXMEM_LIST_ENTRY_SIZE;
        if (got < need) {
            DODI_ERR(ZKUDFR_MOD_SCSI, "LIST READ:bufsize=%d < need=%d\n", int(got), int(need));
            return EINVAL;
        }
        // The structure overlies the raw answer, so its fields must sit at the byte offsets read
        // here. Each big-endian value is taken from p before its place is overwritten; year bytes
        // 07 E8 give 2024.
        auto* e = reinterpret_cast<qxt7_scsi_list_read_data*>(p);
        e->status = int32_t(get32(p));
        e->uid = get32(p + 4);
        e->gid = get32(p + 8);
        e->permission = get32(p + 12);
        e->size = get64(p + 16);
        e->year = uint16_t(p[26] << 8 | p[27]);
        if (e->name[0] == '/') {
            // A leading "/" marks a directory.
            std::memmove(e->name, e->name + 1, sizeof e->name - 1);
            e->name[sizeof e->name - 1] = '\0';
            e->type = QXMEM_LIST_TYPE_DIRECTORY;
        }
    }
    if (mode == 2 || mode == 3) {
        // need is still 0 in mode 2 and the entry size in mode 3, so b finds the block in either
        // layout.
        uint8_t* b = p + need;
        need += QXMEM_LIST_BLOCK_SIZE;
        if (got < need) {
            DODI_ERR(ZKUDFR_MOD_SCSI, "LIST READ:bufsize=%d < need=%d\n", int(got), int(need));
            return EINVAL;
        }
        // Only the words at 0 and 8 are swapped; the rest of the block stays as delivered. The
        // stores go through memcpy, so b needs no alignment.
        const uint32_t a = get32(b), c = get32(b + 8);
        std::memcpy(b, &a, 4);
        std::memcpy(b + 8, &c, 4);
    }
    if (used)
        *used = need;
    return 0;
}

// Returns 0 whenever the exchange succeeds, even for a card that cannot be used; callers have to
// look at mount_status. Clearing the record sets it to QXMEM_MOUNT_STATUS_GOOD, which is 0, and
// leaves the size fields 0 for an unusable card.
int qxmem_device_mediainfo(zkudfr_mount* zmp, qxmem_media_info* record)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp || !record) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp && qxmemmip");
        return EINVAL;
    }
    std::memset(record, 0, sizeof *record);
    uint8_t page[QXMEM_MEDIA_INFO_PAGE0_SIZE] = {};
    const uint8_t cdb[12] = {QXMEM_OPC_MEDIA_INFO, 0};
    scsireq_t req;
    build(&req, cdb, 12, SCCMD_READ, page, sizeof page);
    const int err = exchange(zmp, &req, "MEDIA_INFO");
    if (err)
        return err;
    // Copied before the status is judged, so a label is kept for unusable cards too. strnlen
    // bounds the scan in case the field has no terminator, and the last byte of record->label
    // stays 0.
    const char* label = reinterpret_cast<const char*>(page + 40);
    std::memcpy(record->label, label, strnlen(label, sizeof record->label - 1));  // 63 at most
    // The bits are tested in order and the first match decides: 0x11 is reported as blank, though
    // the multi-card bit is set too.
    const uint8_t status = page[13];
#define MEDIA_LINE(fmt)                                                                           \
    ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, -1, ZKUDFR_MOD_SCSI, "DODI{INFO}(tid=%08x)[%s:%d]" fmt,         \
               zkudfr_tid(), __func__, __LINE__, status)
    if (status & 0x03) {
        record->mount_status = QXMEM_MOUNT_STATUS_BLANK;
        MEDIA_LINE("This is blank media. media_status=0x%02X \n");
    } else if (status & 0x0C) {
        record->mount_status = QXMEM_MOUNT_STATUS_CORRUPTED;
        MEDIA_LINE("This is corrupted media. media_status=0x%02X \n");
    } else if (status & 0x10) {
        record->mount_status = QXMEM_MOUNT_STATUS_CORRUPTED;
        MEDIA_LINE("This is virtual volume (multi card). media_status=0x%02X \n");
    } else if (status & 0x20) {
        record->mount_status = QXMEM_MOUNT_STATUS_CORRUPTED;
        MEDIA_LINE("Locked by password. media_status=0x%02X \n");
    } else if (status & 0x80) {
        record->mount_status = QXMEM_MOUNT_STATUS_CORRUPTED;
        MEDIA_LINE("MountErr bit is valid. media_status=0x%02X \n");
    } else {
        record->write_protect = page[12];
        record->drive_value = get32(page);
        record->free1 = get64(page + 4);
        record->free2 = get64(page + 16);
        record->used1 = get64(page + 24);
        record->used2 = get64(page + 32);
        record->card_firmware = get32(page + 104);
    }
#undef MEDIA_LINE
    return 0;
}

int qxmem_device_time(zkudfr_mount* zmp, uint32_t seconds)
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp");
        return EINVAL;
    }
    // Only the first four bytes carry the time; the other eight stay 0. The command block has 10
    // bytes here, with the length 12 in bytes 7 and 8 as 00 0C.
    uint8_t parameter[12] = {};
    put32(parameter, seconds);
    uint8_t cdb[10] = {QXMEM_OPC_TIME};
    put16(cdb + 7, sizeof parameter);
    scsireq_t req;
    build(&req, cdb, 10, SCCMD_WRITE, parameter, sizeof parameter);
    return exchange(zmp, &req, "TIME");
}

// Returns nothing: a failed command is only logged, so the caller goes on either way.
void qxmem_device_hostinfo(zkudfr_mount* zmp, uint8_t time_zone, const uint8_t hardware_address[6])
{
    ZKUDFR_ENTER(ZKUDFR_MOD_SCSI, 2);
    if (!zmp || !hardware_address) {
        DODI_CHECK_FAILED(ZKUDFR_MOD_SCSI, "zkudfrmp");
        return;
    }
    // All seven bytes travel in the command block, the zone in byte 1 and the address in bytes 2
    // to 7, so no data phase follows.
    uint8_t cdb[12] = {QXMEM_OPC_HOST_INFO, time_zone};
    std::memcpy(cdb + 2, hardware_address, 6);
    scsireq_t req;
    build(&req, cdb, 12, SCCMD_WRITE, nullptr, 0);
    if (int err = exchange(zmp, &req, "HOST_INFO"))
        DODI_ERRNO(ZKUDFR_MOD_SCSI, err);
}
