#include "zkudfr_cache.h"
#include "zkudfr_logger.h"
#include "zkudfr_mount.h"
#include "zkudfr_vfamdev.h"

#include "kern_proc.h"

#include <cstring>
#include <strings.h>

void zkudfr_dodi_start(zkudfr_mount* zmp)
{
    // Nodes switched off stay inactive: a later agent brings none back.
    if (!__atomic_load_n(&zmp->vfam_stopped, __ATOMIC_ACQUIRE))
        __atomic_and_fetch(&zmp->ext_flags, ~uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
}

void zkudfr_dodi_stop(zkudfr_mount* zmp, bool)
{
    __atomic_store_n(&zmp->vfam_stopped, 1, __ATOMIC_RELEASE);
    __atomic_or_fetch(&zmp->ext_flags, uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
}

namespace {

#define M ZKUDFR_MOD_DODI

zkudfr_vfamdev* slot_of(zkudfr_cache_node* node)
{
    return node && node->zkudfrmp ? static_cast<zkudfr_vfamdev*>(node->zkudfrmp->vfamdev) : nullptr;
}

// Sends `req` for `node` and waits for its answer with one level of the node's lock given up.
// The request is always consumed; on 0 the caller owns `*ans`, whose `err` was a valid errno.
int exchange(zkudfr_cache_node* node, zkudfr_vfamdev_req* req, vnode_t vp, uint32_t min_payload,
             zkudfr_vfamdev_ans** ans)
{
    *ans = nullptr;
    zkudfr_vfamdev* slot = slot_of(node);
    const uint32_t seq_id = req->header.seq_id;
    int err = zkudfr_vfamdev_send_req(slot, req, vp);
    if (err) {
        DODI_ERRNO(M, err);
        zkudfr_vfamdev_free_req(req);
        return err;
    }
    const bool held = node->owner == current_thread();
    if (held)
        zkudfr_cache_unlock_node(node);
    err = zkudfr_vfamdev_wait_ans(slot, seq_id, ans);
    if (held)
        zkudfr_cache_lock_node(node, ZKUDFR_LOCK_FOREVER);
    if (err) {
        DODI_ERRNO(M, err);
        return err;
    }
    const int32_t agent_err = (*ans)->header.err;
    if (agent_err == 0 && (*ans)->header.payload_size >= min_payload)
        return 0;
    // A reply outside the errno range would hang the reader: EIO.
    err = agent_err > 0 && agent_err < 512 ? agent_err : EIO;
    DODI_ERRNO(M, err);
    zkudfr_vfamdev_free_ans(*ans);
    *ans = nullptr;
    return err;
}

} // namespace

int zkudfr_dodi_getfilesize(zkudfr_cache_node* node, uint64_t* size, vnode_t vp)
{
    if (!node || !size) {
        DODI_CHECK_FAILED(M, "zkudfrcnp && filesize");
        return EINVAL;
    }
    zkudfr_vfamdev* slot = slot_of(node);
    if (!slot) {
        DODI_CHECK_FAILED(M, "zkudfrmp");
        return EINVAL;
    }
    char path[DODI_PATH_FIELD_SIZE] = {};
    int err = zkudfr_cache_get_path(node, path, sizeof(path));
    if (err) {
        DODI_ERRNO(M, err);
        return err;
    }
    zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(slot, DODI_GETSIZE_BODY_SIZE);
    if (!req)
        return ENOMEM;
    req->header.req_id = DODI_REQ_GET_FILE_SIZE;
    memcpy(req->body + DODI_GETSIZE_PATH_OFFSET, path, sizeof(path));
    zkudfr_vfamdev_ans* ans = nullptr;
    err = exchange(node, req, vp, DODI_GETSIZE_ANSWER_SIZE, &ans);
    if (err) {
        DODI_ERR(M, "%s ,ans.err=%d\n", path, err);
        return err;
    }
    memcpy(size, ans->payload, sizeof(*size));
    zkudfr_vfamdev_free_ans(ans);
    return 0;
}

int zkudfr_dodi_close(zkudfr_cache_node* node, uint32_t handle, vnode_t vp)
{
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
        zkudfr_vfamdev_free_ans(ans);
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
