#include "zkudfr_cache.h"
#include "zkudfr_logger.h"
#include "zkudfr_mntinfo.h"
#include "zkudfr_mount.h"
#include "zkudfr_vfamdev.h"

#include "kern_locks.h"
#include "kern_proc.h"
#include "kern_vfs.h"

#include <cstring>
#include <strings.h>

void zkudfr_dodi_start(zkudfr_mount* zmp)
{
    // Nodes switched off stay inactive: a later agent brings none back.
    if (!__atomic_load_n(&zmp->vfam_stopped, __ATOMIC_ACQUIRE))
        __atomic_and_fetch(&zmp->ext_flags, ~uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
}

void zkudfr_dodi_stop(zkudfr_mount* zmp, bool closing)
{
    // The card's own files stay readable without the agent: only the virtual files go.
    qxmem_cache_inactive_virtual_nodes(zmp->root_node);
    __atomic_store_n(&zmp->vfam_stopped, 1, __ATOMIC_RELEASE);
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    if (slot) {
        // The first switch-off of a served volume only: the flag is tested and set at once.
        const uint32_t before = __atomic_fetch_or(&zmp->ext_flags, uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
        if (!(before & QXFAMFS_EXT_NOVFAM) && !closing && !zkudfr_vfamdev_is_closing(slot)) {
            ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, -1, ZKUDFR_MOD_DODI,
                       "DODI{UERR}{%s}(tid=%08x)DODI User Agent stopped unexpectedly\n", "qxfamfs", zkudfr_tid());
            zkudfr_set_and_send_mntstatus(zmp, QXMEM_MOUNT_STATUS_DRIVER_ERROR, false, nullptr);
        }
    }
    __atomic_or_fetch(&zmp->ext_flags, uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
    __atomic_store_n(&zmp->acknowledged, 0, __ATOMIC_RELEASE);
    wakeup(const_cast<uint32_t*>(&zmp->acknowledged));
}

namespace {

#define M ZKUDFR_MOD_DODI

zkudfr_vfamdev* slot_of(zkudfr_cache_node* node)
{
    return node && node->zkudfrmp ? static_cast<zkudfr_vfamdev*>(node->zkudfrmp->vfamdev) : nullptr;
}

// Sends `req` for `node` and waits for its answer with one level of the node's lock given up.
// The request is always consumed; on 0 the caller owns `*ans`, whose `err` was 0 and whose
// payload holds at least `min_payload` bytes. Otherwise the agent's `err` when it is a valid
// errno, or EIO (an errno outside 1..511 would hang a FUSE reader; an answer short of its header
// or of its value carries no usable data). The lock is taken again before the return, unless
// `relock` is given: then `*relock` says whether the caller must take it again itself, which it
// does once it has copied the answer out (the answer is its own, and other requests of the node
// go on meanwhile).
int exchange(zkudfr_cache_node* node, zkudfr_vfamdev_req* req, vnode_t vp, uint32_t min_payload,
             zkudfr_vfamdev_ans** ans, bool* relock = nullptr)
{
    if (relock)
        *relock = false;
    *ans = nullptr;
    zkudfr_vfamdev* slot = slot_of(node);
    const uint32_t seq_id = req->header.seq_id;
    const uint32_t req_id = req->header.req_id;
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d VFAMTXRX req id=%d seqid=%d\n", zkudfr_tid(),
               __func__, __LINE__, int(req_id), int(seq_id));
    int err = vp ? zkudfr_cache_check_vnode(node, 0, vp) : 0;
    if (!err)
        err = zkudfr_vfamdev_send_req(slot, req, vp);
    if (err) {
        DODI_ERRNO(M, err);
        zkudfr_vfamdev_free_req(req);
        return err;
    }
    const bool held = node->owner == current_thread();
    if (held)
        zkudfr_cache_unlock_node(node);
    err = zkudfr_vfamdev_wait_ans(slot, seq_id, ans);
    if (held && relock)
        *relock = true;
    else if (held)
        zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    if (err) {
        DODI_ERRNO(M, err);
        return err;
    }
    const int32_t got = (*ans)->header.err;
    if (got == 0 && !(*ans)->truncated && (*ans)->header.payload_size >= min_payload)
        return 0;
    err = got > 0 && got < 512 ? got : EIO;
    DODI_ERRNO(M, err);
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d VFAMTXRX ans id=%d seqid=%d\n", zkudfr_tid(),
               __func__, __LINE__, int(req_id), int(seq_id));
    zkudfr_vfamdev_free_ans(*ans);
    *ans = nullptr;
    return err;
}

void freeAnswer(zkudfr_vfamdev_ans* ans)
{
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d VFAMTXRX ans id=%d seqid=%d\n", zkudfr_tid(),
               __func__, __LINE__, int(ans->header.req_id), int(ans->header.seq_id));
    zkudfr_vfamdev_free_ans(ans);
}

// The vnode's virtual record, or null (EINVAL) when it has none or is not a virtual file.
qxmem_vnode_info* virtualInfo(vnode_t vp)
{
    auto* info = static_cast<qxmem_vnode_info*>(vnode_fsnode(vp));
    if (!info) {
        DODI_CHECK_FAILED(M, "info");
        return nullptr;
    }
    if (!(info->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY)) {
        DODI_CHECK_FAILED(M, "info->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY");
        return nullptr;
    }
    return info;
}

// Takes the record's busy flag with the node's lock given up meanwhile (one level), so that a
// thread holding the flag can take the node while it works. EINTR when a signal ends the wait.
int takeBusy(zkudfr_cache_node* node, qxmem_vnode_info* info)
{
    const bool held = node->owner == current_thread();
    if (held)
        zkudfr_cache_unlock_node(node);
    int err = 0;
    lck_mtx_lock(info->mutex);
    while (info->busy && !err)
        if (lck_mtx_sleep(info->mutex, LCK_SLEEP_DEFAULT, &info->busy, THREAD_INTERRUPTIBLE) == THREAD_INTERRUPTED)
            err = EINTR;
    if (!err)
        info->busy = 1;
    lck_mtx_unlock(info->mutex);
    if (held)
        zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    return err;
}

// The vnode's virtual record with its busy flag taken (`*info`), or none: 0 without read access in
// `mode` (nothing to do), EINVAL without a virtual record, EINTR.
int takeRecord(zkudfr_cache_node* node, int mode, vnode_t vp, qxmem_vnode_info** info)
{
    *info = nullptr;
    if (!(mode & FREAD)) {
        DODI_CHECK_FAILED(M, "(mode & FREAD)");
        return 0;
    }
    qxmem_vnode_info* found = virtualInfo(vp);
    if (!found)
        return EINVAL;
    const int err = takeBusy(node, found);
    if (!err)
        *info = found;
    return err;
}

void giveBusy(qxmem_vnode_info* info)
{
    lck_mtx_lock(info->mutex);
    info->busy = 0;
    thread_wakeup(&info->busy);
    lck_mtx_unlock(info->mutex);
}

// A request whose body begins with the node's card path (open, size): the path in `path`.
int pathRequest(zkudfr_cache_node* node, uint32_t req_id, uint32_t body_size, char (&path)[DODI_PATH_FIELD_SIZE],
                zkudfr_vfamdev_req** req)
{
    *req = nullptr;
    zkudfr_vfamdev* slot = slot_of(node);
    if (!slot) {
        DODI_CHECK_FAILED(M, "zkudfrmp");
        return EINVAL;
    }
    memset(path, 0, sizeof path);
    const int err = zkudfr_cache_get_path(node, path, sizeof path);
    if (err) {
        DODI_ERRNO(M, err);
        return err;
    }
    *req = zkudfr_vfamdev_alloc_req(slot, body_size);
    if (!*req)
        return ENOMEM;
    (*req)->header.req_id = req_id;
    memcpy((*req)->body, path, sizeof path);
    return 0;
}

template <typename T>
T payloadAt(const zkudfr_vfamdev_ans* ans, size_t offset)
{
    T value;
    memcpy(&value, ans->payload + offset, sizeof value);
    return value;
}

// Copies a read's answer to `uio` and frees it.
int copyReadAnswer(zkudfr_vfamdev_ans* ans, uint32_t length, uio_t uio, uint32_t* read_len)
{
    int err = 0;
    const uint32_t got = payloadAt<uint32_t>(ans, 0);
    DODI_INFO(M, 0, "(tid=%08x)ans->ans.req_id=%u\n", zkudfr_tid(), ans->header.req_id);
    DODI_INFO(M, 0, "(tid=%08x)ans->ans.payload_size=%u\n", zkudfr_tid(), ans->header.payload_size);
    DODI_INFO(M, 0, "(tid=%08x)length=%u\n", zkudfr_tid(), length);
    DODI_INFO(M, 0, "(tid=%08x)ans_read->read_len=%u\n", zkudfr_tid(), got);
    if (got > length) {
        DODI_CHECK_FAILED(M, "ans_read->read_len <= length");
        err = ENOBUFS;
    } else if (got > ans->header.payload_size - DODI_READ_ANSWER_HEAD) {
        // The data would come from past the answer.
        DODI_CHECK_FAILED(M, "ans_read->read_len <= ans->ans.payload_size - 4");
        err = EIO;
    } else {
        err = uiomove(reinterpret_cast<const char*>(ans->payload + DODI_READ_ANSWER_HEAD), int(got), uio);
        if (!err)
            *read_len = got;
    }
    freeAnswer(ans);
    return err;
}

// After a failed close: whether the agent may still hold the handle. Only an agent that is gone
// (its device closed) certainly holds none; a repeated close of a handle it no longer knows is
// harmless.
bool closeMayBeOpen(zkudfr_cache_node* node, int err)
{
    zkudfr_vfamdev* slot = slot_of(node);
    return !(err == ENXIO && (!slot || !zkudfr_vfamdev_is_opened(slot)));
}

} // namespace

int zkudfr_dodi_open(zkudfr_cache_node* node, int mode, uint32_t* handle, vnode_t vp)
{
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "********Enter [%s(tid=%08x)]******** (mode %d(%x))\n", __func__,
               zkudfr_tid(), mode, unsigned(mode));
    if (!node || !vp || !handle || !(mode & FREAD)) {
        DODI_CHECK_FAILED(M, "zkudfrcnp && vp && handle && (mode & FREAD)");
        return EINVAL;
    }
    char path[DODI_PATH_FIELD_SIZE];
    zkudfr_vfamdev_req* req = nullptr;
    int err = pathRequest(node, DODI_REQ_OPEN, DODI_OPEN_BODY_SIZE, path, &req);
    if (err)
        return err;
    // Access bits as 0 read only, 1 write only, 2 read and write; the other bits kept.
    const int access = mode & (FREAD | FWRITE);
    const int coded = access == (FREAD | FWRITE) ? 2 : access == FWRITE ? 1 : 0;
    const uint16_t open_mode = uint16_t((mode & ~(FREAD | FWRITE)) | coded);
    memcpy(req->body + DODI_OPEN_MODE_OFFSET, &open_mode, sizeof(open_mode));
    zkudfr_vfamdev_ans* ans = nullptr;
    err = exchange(node, req, vp, DODI_OPEN_ANSWER_SIZE, &ans);
    if (err) {
        DODI_ERR(M, "vfamopen_Error Path=%s\n", path);
        ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d VFAMTXRX ans id=%d seqid=%d handle=<invalid>\n",
                   zkudfr_tid(), __func__, __LINE__, int(DODI_REQ_OPEN), -1);
        return err;
    }
    *handle = payloadAt<uint32_t>(ans, 0);
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d VFAMTXRX ans id=%d seqid=%d handle=0x%08x\n",
               zkudfr_tid(), __func__, __LINE__, int(ans->header.req_id), int(ans->header.seq_id), *handle);
    zkudfr_vfamdev_free_ans(ans);
    return 0;
}

int zkudfr_dodi_get_handle(zkudfr_cache_node* node, int mode, uint32_t* handle, int* opened, vnode_t vp)
{
    if (!node || !handle || !opened || !vp) {
        DODI_CHECK_FAILED(M, "zkudfrcnp && handle && dodi_opened && vp");
        return EINVAL;
    }
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d node=%p mode=%d\n", zkudfr_tid(), __func__,
               __LINE__, static_cast<void*>(node), mode);
    *opened = 0;
    qxmem_vnode_info* info = nullptr;
    int err = takeRecord(node, mode, vp, &info);
    if (err || !info)
        return err;
    qxmem_vnode_virtual& dodi = info->info_data.dodi;
    if (dodi.handle_ref != 0) {
        *handle = dodi.handle;
        ++dodi.handle_ref;
        ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d reuse handle=0x%08x handle_ref=%d\n",
                   zkudfr_tid(), __func__, __LINE__, dodi.handle, int(dodi.handle_ref));
    } else {
        uint32_t h = 0;
        err = zkudfr_dodi_open(node, mode, &h, vp);
        if (err) {
            ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, M, "QX{ERR }(tid=%08x)[%s:%d]%s:zkudfr_dodi_open is failed.(%d)\n",
                       zkudfr_tid(), __func__, __LINE__, node->vfs_name, err);
        } else {
            dodi.handle = h;
            dodi.handle_ref = 1;
            *handle = h;
            *opened = 1;
            ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "(tid=%08x) %s:%d handle=0x%08x handle_ref=%d\n",
                       zkudfr_tid(), __func__, __LINE__, h, 1);
        }
    }
    giveBusy(info);
    return err;
}

int zkudfr_dodi_return_handle(zkudfr_cache_node* node, int mode, vnode_t vp)
{
    if (!node || !vp) {
        DODI_CHECK_FAILED(M, "zkudfrcnp && vp");
        return EINVAL;
    }
    qxmem_vnode_info* info = nullptr;
    int err = takeRecord(node, mode, vp, &info);
    if (err || !info)
        return err;
    qxmem_vnode_virtual& dodi = info->info_data.dodi;
    if (dodi.handle_ref == 1) {
        ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M,
                   "(tid=%08x) %s:%d call zkudfr_dodi_close with handle=0x%08x handle_ref=%d \n", zkudfr_tid(),
                   __func__, __LINE__, dodi.handle, int(dodi.handle_ref));
        err = zkudfr_dodi_close(node, dodi.handle, vp);
    }
    if (err && closeMayBeOpen(node, err)) {
        // The agent may still hold the handle: so do we, and the reclaim closes it again.
        ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, M, "QX{ERR }(tid=%08x)[%s:%d]zkudfr_dodi_close is failed.(%d)\n",
                   zkudfr_tid(), __func__, __LINE__, err);
    } else {
        if (dodi.handle_ref > 0)
            --dodi.handle_ref;
        if (dodi.handle_ref == 0)
            dodi.handle = 0;
    }
    giveBusy(info);
    return err;
}

int zkudfr_dodi_read(zkudfr_cache_node* node, uint32_t handle, uint64_t offset, uint32_t length, uio_t uio,
                     uint32_t* read_len, vnode_t vp)
{
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M,
               "********Enter [%s(tid=%08x)]******** (offset=%lld length=%d (handle=0x%08x))\n", __func__,
               zkudfr_tid(), (long long)offset, int(length), handle);
    if (read_len)
        *read_len = 0;
    if (!node || !uio || !read_len || !vp) {
        DODI_CHECK_FAILED(M, "zkudfrcnp && buf && read_length && vp");
        return EINVAL;
    }
    zkudfr_vfamdev* slot = slot_of(node);
    if (!slot) {
        DODI_CHECK_FAILED(M, "zkudfrmp");
        return EINVAL;
    }
    zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(slot, DODI_READ_BODY_SIZE);
    if (!req)
        return ENOMEM;
    req->header.req_id = DODI_REQ_READ;
    memcpy(req->body + DODI_READ_HANDLE_OFFSET, &handle, sizeof(handle));
    memcpy(req->body + DODI_READ_OFFSET_OFFSET, &offset, sizeof(offset));
    memcpy(req->body + DODI_READ_LENGTH_OFFSET, &length, sizeof(length));
    zkudfr_vfamdev_ans* ans = nullptr;
    bool relock = false;
    int err = exchange(node, req, vp, DODI_READ_ANSWER_HEAD, &ans, &relock);
    if (!err)
        err = copyReadAnswer(ans, length, uio, read_len);
    if (relock)
        zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    return err;
}

int zkudfr_dodi_getfilesize(zkudfr_cache_node* node, uint64_t* size, vnode_t vp)
{
    if (!node || !size) {
        DODI_CHECK_FAILED(M, "zkudfrcnp && filesize");
        return EINVAL;
    }
    char path[DODI_PATH_FIELD_SIZE];
    zkudfr_vfamdev_req* req = nullptr;
    int err = pathRequest(node, DODI_REQ_GET_FILE_SIZE, DODI_GETSIZE_BODY_SIZE, path, &req);
    if (err)
        return err;
    zkudfr_vfamdev_ans* ans = nullptr;
    err = exchange(node, req, vp, DODI_GETSIZE_ANSWER_SIZE, &ans);
    if (err) {
        DODI_ERR(M, "%s ,ans.err=%d\n", path, err);
        return err;
    }
    *size = payloadAt<uint64_t>(ans, 0);
    freeAnswer(ans);
    return 0;
}

int zkudfr_dodi_close(zkudfr_cache_node* node, uint32_t handle, vnode_t vp)
{
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 0, M, "********Enter [%s(tid=%08x)]******** (handle 0x%08x)\n", __func__,
               zkudfr_tid(), handle);
    zkudfr_vfamdev* slot = slot_of(node);
    if (!slot) {
        DODI_CHECK_FAILED(M, "zkudfrmp");
        return EINVAL;
    }
    zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(slot, DODI_CLOSE_BODY_SIZE);
    if (!req)
        return ENOMEM;
    req->header.req_id = DODI_REQ_CLOSE;
    memcpy(req->body + DODI_CLOSE_HANDLE_OFFSET, &handle, sizeof(handle));
    zkudfr_vfamdev_ans* ans = nullptr;
    const int err = exchange(node, req, vp, 0, &ans);
    if (ans)
        freeAnswer(ans);
    return err;
}

int zkudfr_dodi_unmount(zkudfr_mount* zmp)
{
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    if (!slot)
        return EINVAL;
    zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(slot, 0);
    if (!req)
        return ENOMEM;
    req->header.req_id = DODI_REQ_UNMOUNT;
    const int err = zkudfr_vfamdev_send_req(slot, req, nullptr);
    if (err) {
        DODI_ERRNO(M, err);
        zkudfr_vfamdev_free_req(req);
    }
    return err;
}

int zkudfr_process_can_read_udf(zkudfr_mount*, pid_t pid)
{
    static const char* const exempt[] = {"virusbarrierb", "virusbarriers",    "fseventsd", "VShieldScanner",
                                         "VShieldScanManag", "iCoreService", "kav"};
    char name[128] = {};
    proc_name(pid, name, 128);
    ZKUDFR_LOG(ZKUDFR_TRACE_INFO, 0, ZKUDFR_MOD_PROCESS, "QX{INFO}(tid=%08x)[%s:%d]process is called: %s\n",
               zkudfr_tid(), __func__, __LINE__, name);
    for (int i = 0; i < int(sizeof(exempt) / sizeof(exempt[0])); ++i) {
        if (strcasecmp(name, exempt[i]) == 0) {
            ZKUDFR_LOG(ZKUDFR_TRACE_INFO, 0, ZKUDFR_MOD_PROCESS, "QX{INFO}(tid=%08x)[%s:%d]process matches: %d\n",
                       zkudfr_tid(), __func__, __LINE__, i);
            return 1;
        }
    }
    return 0;
}

namespace {

uint32_t dodi_wait_sleep_ms = 1000;
uint32_t dodi_wait_timeouts = 420;

// True when the calling process may have to wait for the agent's acknowledgement.
bool dodiIsWaitable(zkudfr_mount* zmp, pid_t pid)
{
    if (__atomic_load_n(&zmp->ext_flags, __ATOMIC_ACQUIRE) & QXFAMFS_EXT_NOVFAM)
        return false;
    if (pid == 0 || pid == zmp->mounting_pid)
        return false;
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    if (slot && pid == zkudfr_vfamdev_get_owner(slot))
        return false;
    if (!__atomic_load_n(&zmp->acknowledged, __ATOMIC_ACQUIRE) && zkudfr_process_can_read_udf(zmp, pid))
        return false;
    return true;
}

// No acknowledgement came: the volume goes on read-only without virtual files, for good.
void dodiWaitTimedOut(zkudfr_mount* zmp, vfs_context_t ctx)
{
    ZKUDFR_LOG(ZKUDFR_TRACE_WARNING, 0, M, "QX{WARN}(tid=%08x)[%s:%d]msleep is time out.\n", zkudfr_tid(), __func__,
               __LINE__);
    if (zmp->mount)
        vfs_setflags(zmp->mount, MNT_RDONLY);
    __atomic_store_n(&zmp->vfam_stopped, 1, __ATOMIC_RELEASE);
    const uint32_t before = __atomic_fetch_or(&zmp->ext_flags, uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
    if (before & QXFAMFS_EXT_NOVFAM)
        return;  // another waiter or a stop came first
    ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, -1, M,
               "QX{UERR}{%s}(tid=%08x)Can't get acknowledgement from UserAgent. This volume is mounted by read-only.\n",
               "qxfamfs", zkudfr_tid());
    zkudfr_set_and_send_mntstatus(zmp, QXMEM_MOUNT_STATUS_DRIVER_ERROR, false, ctx);
    qxmem_cache_inactive_all_nodes(zmp->root_node);
    wakeup(const_cast<uint32_t*>(&zmp->acknowledged));
}

} // namespace

void zkudfr_dodi_set_wait(uint32_t sleep_ms, uint32_t timeouts)
{
    dodi_wait_sleep_ms = sleep_ms ? sleep_ms : 1000;
    dodi_wait_timeouts = timeouts ? timeouts : 420;
}

int zkudfr_wait_dodi_mounted(zkudfr_mount* zmp, zkudfr_cache_node* node, vfs_context_t ctx)
{
    if (!zmp)
        return EINVAL;
    if (!dodiIsWaitable(zmp, vfs_context_pid(ctx)))
        return 0;
    // Nobody waits behind this thread's node meanwhile (the agent's own lookups included).
    const uint32_t depth = zkudfr_cache_release_node(node);
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    int err = 0;
    uint32_t timeouts = 0;
    __atomic_add_fetch(&zmp->dodi_waiters, 1, __ATOMIC_ACQ_REL);
    for (;;) {
        if (__atomic_load_n(&zmp->acknowledged, __ATOMIC_ACQUIRE) ||
            (__atomic_load_n(&zmp->ext_flags, __ATOMIC_ACQUIRE) & QXFAMFS_EXT_NOVFAM))
            break;
        // An unmount in progress ends the wait: the agent is being stopped, or the unmount is
        // forced and flushes the vnodes this caller holds.
        if (zkudfr_vfamdev_is_closing(slot) || (zmp->mount && vfs_isforce(zmp->mount))) {
            err = ENXIO;
            break;
        }
        ZKUDFR_LOG(ZKUDFR_TRACE_INFO, 0, M, "QX{INFO}(tid=%08x)[%s:%d]Waiting for DODI mount....\n", zkudfr_tid(),
                   __func__, __LINE__);
        struct timespec ts = {time_t(dodi_wait_sleep_ms / 1000), long(dodi_wait_sleep_ms % 1000) * 1000000L};
        const int r = msleep(const_cast<uint32_t*>(&zmp->acknowledged), nullptr, 20 | PCATCH, "VFAMmnt", &ts);
        if (r == 0)
            continue;
        if (r != EWOULDBLOCK) {
            err = r;
            break;
        }
        if (++timeouts >= dodi_wait_timeouts) {
            dodiWaitTimedOut(zmp, ctx);
            break;
        }
    }
    __atomic_sub_fetch(&zmp->dodi_waiters, 1, __ATOMIC_ACQ_REL);
    zkudfr_cache_restore_node(node, depth);
    return err;
}
