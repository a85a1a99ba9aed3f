#include "qxmem_handles.h"

#include "qxmem_device.h"
#include "zkudfr_cache.h"
#include "zkudfr_kext.h"
#include "zkudfr_logger.h"
#include "zkudfr_mount.h"
#include "zkudfr_time.h"
#include "zkudfr_vfamdev.h"

#include "kern_thread.h"
#include "kern_time.h"

#include <atomic>
#include <cerrno>

#define HANDLE_ERR(fmt, ...) DODI_ERR(ZKUDFR_MOD_READWRITE, fmt, ##__VA_ARGS__)

namespace {

std::atomic<uint32_t> g_wait_ms{QXMEM_HANDLE_WAIT_MS};

// The drive's "too many files open" (09/81/06).
constexpr uint32_t kTooManyOpen = QXMEM_SENSE_CODE(0x09, 0x81, 0x06);
// How often a call refused by the drive for others' handles tries again.
constexpr uint32_t kDriveRetryMs = 50;

uint64_t nowMs()
{
    return mach_absolute_time() / 1000000u;
}

void unlinkIdle(qxmem_handle_pool* pool, qxmem_vnode_card* udf)
{
    *udf->idle_prev = udf->idle_next;
    if (udf->idle_next)
        udf->idle_next->idle_prev = udf->idle_prev;
    else
        pool->idle_last = udf->idle_prev;
    udf->idle_next = nullptr;
    udf->idle_prev = nullptr;
}

void appendIdle(qxmem_handle_pool* pool, qxmem_vnode_card* udf)
{
    udf->idle_next = nullptr;
    udf->idle_prev = pool->idle_last;
    *pool->idle_last = udf;
    pool->idle_last = &udf->idle_next;
}

// Takes the idle handle used longest ago from its record (mutex held): its handle, which the
// caller closes; the place it held stays counted in `open` for the caller.
uint8_t takeOldestIdle(qxmem_handle_pool* pool)
{
    qxmem_vnode_card* victim = pool->idle_first;
    unlinkIdle(pool, victim);
    const uint8_t handle = victim->handle;
    victim->handle = 0;
    victim->handle_ref = 0;
    victim->pool_state = QXMEM_HANDLE_CLOSED;
    return handle;
}

void closeTaken(zkudfr_mount* zmp, uint8_t handle)
{
    if (int err = qxmem_device_fileclose(zmp, handle))
        HANDLE_ERR("failed to qxmem_device_fileclose of an idle handle. err=%d, handle=[%d]\n", err, handle);
}

// Takes a place for a read of `udf` (its own idle handle again, when it still has it) or for a
// single command pair (`udf` null), mutex held, waiting while every place it may use is in a
// read. 0, EBUSY or EINTR; `*victim` gets a handle to close (-1: none).
int takePlace(qxmem_handle_pool* pool, bool own, qxmem_vnode_card* udf, int* victim)
{
    *victim = -1;
    const uint64_t deadline = nowMs() + g_wait_ms.load();
    for (;;) {
        // Other processes leave the volume's own reads their places, also with handles of their
        // own idle (another read may take those meanwhile).
        const bool may = own || pool->others < QXMEM_DRIVE_HANDLES - QXMEM_DRIVE_HANDLES_OWN;
        if (may && udf && udf->pool_state == QXMEM_HANDLE_IDLE) {
            unlinkIdle(pool, udf);
            break;
        }
        if (may && pool->open < QXMEM_DRIVE_HANDLES) {
            ++pool->open;
            break;
        }
        if (may && pool->idle_first) {
            *victim = takeOldestIdle(pool);
            break;
        }
        const uint64_t now = nowMs();
        if (now >= deadline)
            return EBUSY;
        const uint64_t left = deadline - now;
        struct timespec ts = {time_t(left / 1000), long(left % 1000) * 1000000L};
        const int err = msleep(pool, pool->mutex, PRIBIO | PCATCH, "QXHANDLE", &ts);
        if (err == EINTR || err == ERESTART)
            return EINTR;
    }
    ++pool->active;
    if (!own)
        ++pool->others;
    return 0;
}

void givePlace(qxmem_handle_pool* pool, bool own, bool keep_open)
{
    --pool->active;
    if (!own)
        --pool->others;
    if (!keep_open)
        --pool->open;
    wakeup(pool);
}

// FILE_OPEN in a place already taken: when the drive has no handle free, an idle handle of the
// volume is closed, or the call waits a little and tries again, until the wait's end.
int openInPlace(zkudfr_mount* zmp, const char* path, uint8_t mode, uint8_t* handle)
{
    qxmem_handle_pool* pool = &zmp->handles;
    const uint64_t deadline = nowMs() + g_wait_ms.load();
    for (;;) {
        uint32_t code = 0;
        const int err = qxmem_device_fileopen_code(zmp, path, mode, handle, &code);
        if (err != EBUSY || code != kTooManyOpen)
            return err;
        lck_mtx_lock(pool->mutex);
        if (pool->idle_first) {
            const uint8_t victim = takeOldestIdle(pool);
            --pool->open;  // this call's own place is counted already
            lck_mtx_unlock(pool->mutex);
            closeTaken(zmp, victim);
            continue;
        }
        const uint64_t now = nowMs();
        if (now >= deadline) {
            lck_mtx_unlock(pool->mutex);
            return EBUSY;
        }
        // Handles held outside the volume: nothing here tells when they go.
        struct timespec ts = {0, long(kDriveRetryMs) * 1000000L};
        const int slept = msleep(pool, pool->mutex, PRIBIO | PCATCH, "QXHANDLE", &ts);
        lck_mtx_unlock(pool->mutex);
        if (slept == EINTR || slept == ERESTART)
            return EINTR;
    }
}

}  // namespace

int qxmem_handles_init(qxmem_handle_pool* pool)
{
    pool->mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    pool->open = pool->active = pool->others = 0;
    pool->idle_first = nullptr;
    pool->idle_last = &pool->idle_first;
    return pool->mutex ? 0 : ENOMEM;
}

void qxmem_handles_term(qxmem_handle_pool* pool)
{
    if (pool->mutex)
        lck_mtx_free(pool->mutex, zkudfr_lck_grp);
    pool->mutex = nullptr;
}

bool qxmem_handles_own_caller(zkudfr_mount* zmp)
{
    const pid_t pid = kern_thread_identity().pid;
    if (pid == 0)
        return true;
    auto* slot = static_cast<zkudfr_vfamdev*>(zmp->vfamdev);
    return slot && pid == zkudfr_vfamdev_get_owner(slot);
}

int qxmem_handles_begin(zkudfr_mount* zmp, qxmem_vnode_card* udf, bool own)
{
    qxmem_handle_pool* pool = &zmp->handles;
    lck_mtx_lock(pool->mutex);
    int victim = -1;
    const int err = takePlace(pool, own, udf, &victim);
    if (!err) {
        if (udf->pool_state != QXMEM_HANDLE_IDLE)
            udf->handle_ref = 0;
        udf->pool_state = QXMEM_HANDLE_ACTIVE;
        udf->pool_own = own;
    }
    lck_mtx_unlock(pool->mutex);
    if (victim >= 0)
        closeTaken(zmp, uint8_t(victim));
    if (err)
        HANDLE_ERR("no drive handle came free in %u ms. err=%d\n", unsigned(g_wait_ms.load()), err);
    return err;
}

int qxmem_handles_open(zkudfr_mount* zmp, qxmem_vnode_card* udf, const char* path, uint8_t mode)
{
    uint8_t handle = 0;
    const int err = openInPlace(zmp, path, mode, &handle);
    if (err)
        return err;
    lck_mtx_lock(zmp->handles.mutex);
    udf->handle = handle;
    udf->handle_ref = 1;
    udf->pt_fileoffset = 0;
    lck_mtx_unlock(zmp->handles.mutex);
    return 0;
}

void qxmem_handles_end(zkudfr_mount* zmp, qxmem_vnode_card* udf)
{
    qxmem_handle_pool* pool = &zmp->handles;
    lck_mtx_lock(pool->mutex);
    if (udf->pool_state == QXMEM_HANDLE_ACTIVE) {
        const bool open = udf->handle_ref != 0;
        givePlace(pool, udf->pool_own, open);
        if (open) {
            udf->pool_state = QXMEM_HANDLE_IDLE;
            appendIdle(pool, udf);
        } else {
            udf->pool_state = QXMEM_HANDLE_CLOSED;
        }
    }
    lck_mtx_unlock(pool->mutex);
}

int qxmem_handles_close(zkudfr_mount* zmp, qxmem_vnode_card* udf)
{
    qxmem_handle_pool* pool = &zmp->handles;
    lck_mtx_lock(pool->mutex);
    const bool open = udf->handle_ref != 0;
    const uint8_t handle = udf->handle;
    if (udf->pool_state == QXMEM_HANDLE_IDLE) {
        unlinkIdle(pool, udf);
        --pool->open;
        wakeup(pool);
    } else if (udf->pool_state == QXMEM_HANDLE_ACTIVE) {
        givePlace(pool, udf->pool_own, false);
    }
    udf->pool_state = QXMEM_HANDLE_CLOSED;
    udf->handle_ref = 0;
    udf->handle = 0;
    lck_mtx_unlock(pool->mutex);
    return open ? qxmem_device_fileclose(zmp, handle) : 0;
}

int qxmem_handles_open_close(zkudfr_mount* zmp, const char* path, uint8_t mode)
{
    qxmem_handle_pool* pool = &zmp->handles;
    lck_mtx_lock(pool->mutex);
    int victim = -1;
    int err = takePlace(pool, true, nullptr, &victim);
    lck_mtx_unlock(pool->mutex);
    if (victim >= 0)
        closeTaken(zmp, uint8_t(victim));
    if (err)
        return err;
    uint8_t handle = 0;
    err = openInPlace(zmp, path, mode, &handle);
    if (!err)
        err = qxmem_device_fileclose(zmp, handle);
    lck_mtx_lock(pool->mutex);
    givePlace(pool, true, false);
    lck_mtx_unlock(pool->mutex);
    return err;
}

void qxmem_handles_set_wait(uint32_t milliseconds)
{
    g_wait_ms = milliseconds ? milliseconds : QXMEM_HANDLE_WAIT_MS;
}
