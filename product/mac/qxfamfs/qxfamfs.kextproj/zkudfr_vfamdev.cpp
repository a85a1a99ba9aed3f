/*
 * Carries requests from the file system to a user-space agent and brings the answers back, over
 * one character device per mounted volume. A sender allocates a request, queues it and sleeps
 * until the answer with its seq_id arrives. The agent's read moves the request to a waiting queue;
 * its write takes it off there, hands its vnode reference to the answer and queues that for the
 * sleeper. A slot goes from free to allocated to opened, and through closing at unmount. Module
 * init must come before any slot is allocated, and answers use a shared block pool with the heap
 * as fallback.
 */
#include "zkudfr_vfamdev.h"

#include "zkudfr_kext.h"
#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_mount.h"

#include "kern_conf.h"
#include "kern_locks.h"
#include "kern_proc.h"
#include "kern_thread.h"
#include "kern_time.h"
#include "kern_uio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define M ZKUDFR_MOD_VFAMDEV

// One device and its three queues. Where locks nest, mtx_io_seq_id is taken first, then
// mtx_req_queue, then mtx_waiting_queue; keep that order, or close and read can deadlock.
struct zkudfr_vfamdev {
    void* cdev;
    char name[32];
    zkudfr_mount* owner;
    uint32_t state;  // 0 free, 1 allocated, 2 opened by the agent, 3 closing
    selinfo sel;
    // Held for opening, closing, handing out sequence numbers and waiting for the agent to close.
    lck_mtx_t* mtx_io_seq_id;
    // 1 while the agent has the device open, else 0. Close clears it with both mtx_io_seq_id and
    // mtx_ans_queue held, so holding either one is enough to test it.
    uint32_t io_count;
    pid_t agent_pid;
    uint32_t next_seq_id;
    lck_mtx_t* mtx_req_queue;
    // Requests the agent has not read yet, oldest first. The address of this field is also the
    // event a blocked read sleeps on.
    zkudfr_vfamdev_req* req_head;
    zkudfr_vfamdev_req* req_tail;
    lck_mtx_t* mtx_ans_queue;
    zkudfr_vfamdev_ans* ans_head;
    zkudfr_vfamdev_ans* ans_tail;
    std::vector<uint32_t>* abandoned;  // seq_ids whose waiter gave up (under mtx_ans_queue)
    lck_mtx_t* mtx_waiting_queue;
    // Requests the agent has read but not answered.
    zkudfr_vfamdev_req* wait_head;
    zkudfr_vfamdev_req* wait_tail;
    // Shortcuts into the waiting queue, indexed by seq_id % 16. Requests 19 and 35 share entry 3
    // and the later one replaces the earlier, so a miss does not mean the request is absent.
    zkudfr_vfamdev_req* hints[16];
};

namespace {

enum { FREE = 0, ALLOCATED = 1, OPENED = 2, CLOSING = 3 };

// The state changes under mtx_io_seq_id (open, close), mtx_req_queue (closing) or the global slot
// mutex (allocation), and is read under another of them (sending) or none: an atomic word.
uint32_t stateOf(const zkudfr_vfamdev* slot)
{
    return __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE);
}

void setState(zkudfr_vfamdev* slot, uint32_t state)
{
    __atomic_store_n(&slot->state, state, __ATOMIC_RELEASE);
}

lck_mtx_t* lck_mtx_vfamdev_slot;
int vfamdev_major = -1;
zkudfr_vfamdev vfamdev_slot[ZKUDFR_VFAMDEV_SLOTS];
uint64_t dodi_ans_life_time;
uint64_t dodi_sleep_slice;
uint32_t test_life_ms, test_slice_ms;

// Blocks hold up to ZKUDFR_VFAMDEV_POOL_BLOCK_SIZE bytes (1 MiB and 68) and start on 16-byte
// boundaries, so that every block's answer record is aligned.
constexpr size_t kPoolStride = (size_t(ZKUDFR_VFAMDEV_POOL_BLOCK_SIZE) + 15) & ~size_t(15);

struct {
    uint8_t* area;
    lck_mtx_t* mtx;
    // Bit i is set while block i is in use, so the pool can have at most 32 blocks.
    uint32_t bitmap;
} vfamdev_pool;

// Converts to the units of mach_absolute_time, so that the result can be added to a reading of
// that clock to form a deadline.
uint64_t ms_to_abs(uint64_t ms)
{
    uint64_t abs = 0;
    nanoseconds_to_absolutetime(ms * 1000000ull, &abs);
    return abs;
}

// The minor number is the slot's index, as zkudfr_vfamdev_alloc made the node.
zkudfr_vfamdev* slot_of(dev_t dev)
{
    const int index = kdev_minor(dev);
    return index < ZKUDFR_VFAMDEV_SLOTS ? &vfamdev_slot[index] : nullptr;
}

// Called after the queue locks are dropped, since giving up a vnode's last use reference can call
// back into the file system.
void release_vnodes(std::vector<vnode_t>& vnodes)
{
    for (vnode_t vp : vnodes)
        vnode_rele(vp);
    vnodes.clear();
}

// Frees a list of requests, keeping their vnodes for the caller to release.
void free_req_list(zkudfr_vfamdev_req* req, std::vector<vnode_t>& vnodes)
{
    while (req) {
        zkudfr_vfamdev_req* next = req->next;
        if (req->vnode)
            vnodes.push_back(req->vnode);
        // Freeing a request does not release its vnode, so the reference has to be saved first.
        // The caller must hold the queue's lock and reset its head and tail afterwards.
        zkudfr_vfamdev_free_req(req);
        req = next;
    }
}

// The answer must already be off the answer queue, or its neighbours would keep a pointer to freed
// memory.
void drop_ans(zkudfr_vfamdev_ans* ans, std::vector<vnode_t>& vnodes)
{
    if (ans->vnode)
        vnodes.push_back(ans->vnode);
    zkudfr_vfamdev_free_ans(ans);
}

// Lets in one agent at a time: a second open gets EBUSY while io_count is 1.
int vfamdev_open(dev_t dev, int, int, proc_t p)
{
    zkudfr_vfamdev* slot = slot_of(dev);
    if (!slot)
        return ENXIO;
    lck_mtx_lock(slot->mtx_io_seq_id);
    int err = 0;
    zkudfr_mount* start = nullptr;
    if (!slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        err = EINVAL;
    } else if (slot->io_count != 0) {
        DODI_CHECK_FAILED(M, "!vfamdev->io_count");
        err = EBUSY;
    } else if (stateOf(slot) == ALLOCATED) {
        slot->io_count = 1;
        setState(slot, OPENED);
        slot->agent_pid = p ? proc_pid(p) : proc_selfpid();
        start = slot->owner;
    }
    lck_mtx_unlock(slot->mtx_io_seq_id);
    // Called with the lock released, because zkudfr_vfamdev_alloc_req takes the same lock and a
    // start that builds a request would deadlock.
    if (start)
        zkudfr_dodi_start(start);
    return err;
}

// Ends the agent's session: empties the three queues, wakes the sleepers and puts the slot back to
// allocated, so that an agent can open it again. It also serves zkudfr_vfamdev_hangup, which calls
// it directly.
int vfamdev_close(dev_t dev, int, int, proc_t)
{
    zkudfr_vfamdev* slot = slot_of(dev);
    if (!slot)
        return ENXIO;
    std::vector<vnode_t> vnodes;
    lck_mtx_lock(slot->mtx_io_seq_id);
    if (!slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        lck_mtx_unlock(slot->mtx_io_seq_id);
        return EINVAL;
    }
    if (slot->io_count == 0) {
        DODI_CHECK_FAILED(M, "vfamdev->io_count");
        lck_mtx_unlock(slot->mtx_io_seq_id);
        return ENXIO;
    }
    lck_mtx_lock(slot->mtx_req_queue);
    free_req_list(slot->req_head, vnodes);
    slot->req_head = slot->req_tail = nullptr;
    thread_wakeup(&slot->req_head);
    lck_mtx_unlock(slot->mtx_req_queue);

    lck_mtx_lock(slot->mtx_waiting_queue);
    free_req_list(slot->wait_head, vnodes);
    slot->wait_head = slot->wait_tail = nullptr;
    // The hints point at the requests just freed, so they have to go with the queue.
    memset(slot->hints, 0, sizeof(slot->hints));
    lck_mtx_unlock(slot->mtx_waiting_queue);

    lck_mtx_lock(slot->mtx_ans_queue);
    for (zkudfr_vfamdev_ans* ans = slot->ans_head; ans;) {
        zkudfr_vfamdev_ans* next = ans->next;
        drop_ans(ans, vnodes);
        ans = next;
    }
    slot->ans_head = slot->ans_tail = nullptr;
    // With the waiting queue empty, a late answer finds no request and is dropped by write, so the
    // list of abandoned numbers is no longer needed.
    slot->abandoned->clear();
    // Cleared under mtx_ans_queue, the lock a waiter holds while it tests the count. The waiter
    // therefore either sees 0 or is already asleep and gets the wakeup below.
    __atomic_store_n(&slot->io_count, 0, __ATOMIC_RELEASE);
    thread_wakeup(&slot->ans_head);
    lck_mtx_unlock(slot->mtx_ans_queue);

    // Read before the state is reset below: closing means that unmount asked for this, any other
    // state that the agent went away by itself. zkudfr_dodi_stop is told which.
    const bool unmounting = stateOf(slot) == CLOSING;
    if (!unmounting)
        ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, M, "QX{ERR }(tid=%08x)[%s:%d]DODI User Agent terminated abnormally.\n",
                   zkudfr_tid(), __func__, __LINE__);
    setState(slot, ALLOCATED);
    slot->agent_pid = 0;
    zkudfr_mount* owner = slot->owner;
    lck_mtx_unlock(slot->mtx_io_seq_id);

    release_vnodes(vnodes);
    DODI_ERR(M, "Call zkudfr_dodi_stop. Session off\n");
    if (owner)
        zkudfr_dodi_stop(owner, unmounting);
    // Wakes zkudfr_vfamdev_wait_close, which sleeps on this address until the count is 0.
    thread_wakeup(&slot->io_count);
    return 0;
}

// Hands the agent the oldest request, one per read, and blocks while there is none. The sleep is
// cut into slices, so a closed device is noticed even without a wakeup.
int vfamdev_read(dev_t dev, uio_t uio, int)
{
    zkudfr_vfamdev* slot = slot_of(dev);
    if (!slot || !slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        return EINVAL;
    }
    lck_mtx_lock(slot->mtx_req_queue);
    int err = 0;
    for (;;) {
        zkudfr_vfamdev_req* req = slot->req_head;
        if (!req) {
            if (__atomic_load_n(&slot->io_count, __ATOMIC_ACQUIRE) == 0) {
                err = ENXIO;
                break;
            }
            const wait_result_t wr =
                lck_mtx_sleep_deadline(slot->mtx_req_queue, LCK_SLEEP_DEFAULT, &slot->req_head,
                                       THREAD_INTERRUPTIBLE, mach_absolute_time() + dodi_sleep_slice);
            if (wr != THREAD_AWAKENED && wr != THREAD_TIMED_OUT) {
                DODI_CHECK_FAILED(M, "wait_result == THREAD_AWAKENED || wait_result == THREAD_TIMED_OUT");
                err = ECANCELED;
                break;
            }
            continue;
        }
        // One uiomove copies header and payload together, so the payload must directly follow the
        // header in memory.
        const size_t whole = sizeof(dodi_req_header_t) + req->header.payload_size;
        const size_t n = std::min(whole, static_cast<size_t>(uio_resid(uio)));
        err = uiomove(reinterpret_cast<const char*>(&req->header), static_cast<int>(n), uio);
        if (err) {
            DODI_ERRNO(M, err);
            break;
        }
        // A buffer too small for the whole request gets the first part, and the request stays at
        // the head. The next read starts again from its header, so an agent can read the header
        // alone to learn the payload size.
        if (n == whole) {
            slot->req_head = req->next;
            if (!slot->req_head)
                slot->req_tail = nullptr;
            req->next = nullptr;
            // Moved before the read returns, so that the agent's answer finds the request here.
            // Appending keeps the queue in the order the requests were read.
            lck_mtx_lock(slot->mtx_waiting_queue);
            if (slot->wait_tail)
                slot->wait_tail->next = req;
            else
                slot->wait_head = req;
            slot->wait_tail = req;
            slot->hints[req->header.seq_id % 16] = req;
            lck_mtx_unlock(slot->mtx_waiting_queue);
        }
        break;
    }
    lck_mtx_unlock(slot->mtx_req_queue);
    return err;
}

// Takes the waiting request `seq_id` off the waiting queue; null when none waits.
zkudfr_vfamdev_req* take_waiting(zkudfr_vfamdev* slot, uint32_t seq_id)
{
    // A reference, so clearing it below clears the slot's entry and no hint outlives its request.
    zkudfr_vfamdev_req*& hint = slot->hints[seq_id % 16];
    zkudfr_vfamdev_req* found = hint && hint->header.seq_id == seq_id ? hint : nullptr;
    if (found)
        hint = nullptr;
    zkudfr_vfamdev_req* prev = nullptr;
    // The queue is singly linked, so even after a hint hit the walk is needed to find the
    // predecessor. A hit just makes the test a pointer comparison.
    for (zkudfr_vfamdev_req* r = slot->wait_head; r; prev = r, r = r->next) {
        if (found ? r != found : r->header.seq_id != seq_id)
            continue;
        (prev ? prev->next : slot->wait_head) = r->next;
        if (slot->wait_tail == r)
            slot->wait_tail = prev;
        if (hint == r)
            hint = nullptr;
        r->next = nullptr;
        return r;
    }
    return nullptr;
}

// Accepts one answer per write: a header, then up to payload_size bytes. Answers may come in any
// order, since they are matched by seq_id.
int vfamdev_write(dev_t dev, uio_t uio, int)
{
    zkudfr_vfamdev* slot = slot_of(dev);
    if (!slot || !slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        return EINVAL;
    }
    if (static_cast<size_t>(uio_resid(uio)) < sizeof(dodi_ans_header_t)) {
        DODI_CHECK_FAILED(M, "(size_t)uio_resid( uio ) >= sizeof( dodi_ans_header_t )");
        return EINVAL;
    }
    dodi_ans_header_t header;
    int err = uiomove(reinterpret_cast<char*>(&header), sizeof(header), uio);
    if (err)
        return err;
    // Checked before the size is used, as this value from the agent decides how much is allocated.
    if (header.payload_size > DODI_MAX_ANSWER_PAYLOAD)
        return EINVAL;
    zkudfr_vfamdev_ans* ans = zkudfr_vfamdev_alloc_ans(&header);
    if (!ans) {
        DODI_CHECK_FAILED(M, "ans");
        return ENOMEM;
    }
    // The header has been consumed, so uio_resid now counts payload bytes. With a payload_size of
    // 100 and 60 bytes left, 60 are copied, the answer is marked truncated and the last 40 bytes
    // are zeroed.
    const size_t carried = std::min<size_t>(header.payload_size, static_cast<size_t>(uio_resid(uio)));
    err = uiomove(reinterpret_cast<char*>(ans->payload), static_cast<int>(carried), uio);
    if (err) {
        zkudfr_vfamdev_free_ans(ans);
        return err;
    }
    ans->truncated = carried < header.payload_size;
    // The allocation does not clear the payload, so without this the tail would show whatever the
    // memory held before.
    if (ans->truncated)
        memset(ans->payload + carried, 0, header.payload_size - carried);
    lck_mtx_lock(slot->mtx_waiting_queue);
    // Taken off after the payload was copied: a failed copy returns above and leaves the request
    // waiting, so the agent can write its answer again.
    zkudfr_vfamdev_req* req = take_waiting(slot, header.seq_id);
    lck_mtx_unlock(slot->mtx_waiting_queue);
    std::vector<vnode_t> vnodes;
    if (!req) {
        // Nobody waits for it: dropped at once rather than kept for its life in a pool block.
        DODI_WARN(M, "answer for no request dropped. seq_id=%u req_id=%u\n", header.seq_id, header.req_id);
        drop_ans(ans, vnodes);
        return 0;
    }
    // The reference taken in zkudfr_vfamdev_send_req moves to the answer. It is released by the
    // waiter that takes the answer or by whoever drops it.
    ans->vnode = req->vnode;
    req->vnode = nullptr;
    zkudfr_vfamdev_free_req(req);

    lck_mtx_lock(slot->mtx_ans_queue);
    auto& abandoned = *slot->abandoned;
    // The sender gave up while its request was still with the agent. Its number is erased here,
    // since the one answer it stood for has now come.
    auto gone = std::find(abandoned.begin(), abandoned.end(), header.seq_id);
    if (gone != abandoned.end()) {
        abandoned.erase(gone);
        drop_ans(ans, vnodes);
    } else {
        // Replaces what the agent sent in this field with the time after which another waiter's
        // scan may discard the answer.
        ans->header.life = mach_absolute_time() + dodi_ans_life_time;
        if (slot->ans_tail)
            slot->ans_tail->next = ans;
        else
            slot->ans_head = ans;
        slot->ans_tail = ans;
        // Wakes all threads waiting on this slot; each looks for its own seq_id and goes back to
        // sleep if it is not there.
        thread_wakeup(&slot->ans_head);
    }
    lck_mtx_unlock(slot->mtx_ans_queue);
    release_vnodes(vnodes);
    return 0;
}

// Takes the queued answer `seq_id` off the answer queue; null when none is queued.
zkudfr_vfamdev_ans* take_ans(zkudfr_vfamdev* slot, uint32_t seq_id)
{
    zkudfr_vfamdev_ans* prev = nullptr;
    for (zkudfr_vfamdev_ans* a = slot->ans_head; a; prev = a, a = a->next) {
        if (a->header.seq_id != seq_id)
            continue;
        (prev ? prev->next : slot->ans_head) = a->next;
        if (slot->ans_tail == a)
            slot->ans_tail = prev;
        a->next = nullptr;
        return a;
    }
    return nullptr;
}

// The waiter of `seq_id` is gone: its answer is dropped, now or when it comes. Runs with
// `mtx_ans_queue` held.
void abandon_ans(zkudfr_vfamdev* slot, uint32_t seq_id, std::vector<vnode_t>& vnodes)
{
    if (zkudfr_vfamdev_ans* a = take_ans(slot, seq_id))
        drop_ans(a, vnodes);
    else
        slot->abandoned->push_back(seq_id);
}

// Reports readable while a request is queued. The error paths also return 1, so the caller does
// not sleep on a device that is gone.
int vfamdev_select(dev_t dev, int which, void* wql, proc_t p)
{
    zkudfr_vfamdev* slot = slot_of(dev);
    if (!slot || !slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        return 1;
    }
    if (which != FREAD) {
        DODI_CHECK_FAILED(M, "which == FREAD");
        return 1;
    }
    lck_mtx_lock(slot->mtx_req_queue);
    const bool ready = slot->req_head != nullptr;
    // Test and registration share the lock under which zkudfr_vfamdev_send_req queues and calls
    // selwakeup, so a request cannot slip in between them unnoticed.
    if (!ready)
        selrecord(p, &slot->sel, wql);
    lck_mtx_unlock(slot->mtx_req_queue);
    return ready ? 1 : 0;
}

const cdevsw vfamdev_cdevsw = {vfamdev_open, vfamdev_close, vfamdev_read, vfamdev_write, eno_ioctl,
                               eno_stop,     eno_reset,     nullptr,      vfamdev_select, eno_mmap,
                               eno_strat,    nullptr,       nullptr,      D_TTY};

} // namespace

// Zero selects the defaults: 20 minutes for an answer's life, which is also the longest wait for
// one, and 5 seconds for a sleep slice.
void zkudfr_vfamdev_set_times(uint32_t life_ms, uint32_t slice_ms)
{
    test_life_ms = life_ms;
    test_slice_ms = slice_ms;
    dodi_ans_life_time = ms_to_abs(life_ms ? life_ms : 1200000u);
    dodi_sleep_slice = ms_to_abs(slice_ms ? slice_ms : 5000u);
}

int zkudfr_vfamdev_init()
{
    lck_mtx_vfamdev_slot = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    if (!lck_mtx_vfamdev_slot) {
        DODI_CHECK_FAILED(M, "lck_mtx_vfamdev_slot");
        return ENOMEM;
    }
    vfamdev_major = cdevsw_add(-1, &vfamdev_cdevsw);
    if (vfamdev_major == -1) {
        DODI_CHECK_FAILED(M, "vfamdev_major != -1");
        zkudfr_vfamdev_term();
        return ENODEV;
    }
    // Applies the remembered values again, so times set before init stay in force.
    zkudfr_vfamdev_set_times(test_life_ms, test_slice_ms);
    for (zkudfr_vfamdev& slot : vfamdev_slot) {
        slot = zkudfr_vfamdev{};
        slot.abandoned = new std::vector<uint32_t>;
        slot.mtx_io_seq_id = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
        slot.mtx_req_queue = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
        slot.mtx_ans_queue = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
        slot.mtx_waiting_queue = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
        if (!slot.mtx_io_seq_id || !slot.mtx_req_queue || !slot.mtx_ans_queue || !slot.mtx_waiting_queue) {
            zkudfr_vfamdev_term();
            return ENOMEM;
        }
    }
    vfamdev_pool.mtx = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    // Failing to get the area does not fail init: zkudfr_vfamdev_alloc_ans tests it and uses the
    // heap instead.
    vfamdev_pool.area = static_cast<uint8_t*>(
        ZKUDFR_MALLOC(ZKUDFR_VFAMDEV_POOL_BLOCKS * kPoolStride));
    vfamdev_pool.bitmap = 0;
    return 0;
}

// Also cleans up after an init that stopped halfway: locks not yet made are null and are passed
// over with a warning.
int zkudfr_vfamdev_term()
{
    for (zkudfr_vfamdev& slot : vfamdev_slot) {
        for (lck_mtx_t** m : {&slot.mtx_io_seq_id, &slot.mtx_req_queue, &slot.mtx_ans_queue, &slot.mtx_waiting_queue}) {
            if (*m)
                lck_mtx_free(*m, zkudfr_lck_grp);
            else
                DODI_WARN(M, "Attempt to free null lock ptr\n");
            *m = nullptr;
        }
        delete slot.abandoned;
        slot.abandoned = nullptr;
    }
    if (vfamdev_major != -1)
        cdevsw_remove(vfamdev_major, &vfamdev_cdevsw);
    vfamdev_major = -1;
    if (lck_mtx_vfamdev_slot)
        lck_mtx_free(lck_mtx_vfamdev_slot, zkudfr_lck_grp);
    lck_mtx_vfamdev_slot = nullptr;
    if (vfamdev_pool.area)
        zkudfr_free(vfamdev_pool.area, ZKUDFR_VFAMDEV_POOL_BLOCKS * kPoolStride);
    vfamdev_pool.area = nullptr;
    if (vfamdev_pool.mtx)
        lck_mtx_free(vfamdev_pool.mtx, zkudfr_lck_grp);
    vfamdev_pool.mtx = nullptr;
    return 0;
}

// Claims the first free slot for a volume and creates its device node; slot 2 becomes "qxmem2"
// with minor number 2. Returns null before init, when no slot is free or when the node cannot be
// made.
zkudfr_vfamdev* zkudfr_vfamdev_alloc(zkudfr_mount* zmp)
{
    if (!lck_mtx_vfamdev_slot)
        return nullptr;
    lck_mtx_lock(lck_mtx_vfamdev_slot);
    zkudfr_vfamdev* found = nullptr;
    for (int i = 0; i < ZKUDFR_VFAMDEV_SLOTS && !found; ++i) {
        zkudfr_vfamdev& slot = vfamdev_slot[i];
        if (stateOf(&slot) != FREE)
            continue;
        snprintf(slot.name, sizeof(slot.name), "qxmem%d", i);
        slot.owner = zmp;
        setState(&slot, ALLOCATED);
        slot.io_count = 0;
        slot.agent_pid = 0;
        slot.next_seq_id = 0;
        // The slot is reset before its node is made, because an agent can try to open the node as
        // soon as it exists.
        slot.req_head = slot.req_tail = slot.wait_head = slot.wait_tail = nullptr;
        slot.ans_head = slot.ans_tail = nullptr;
        memset(slot.hints, 0, sizeof(slot.hints));
        slot.abandoned->clear();
        slot.cdev = devfs_make_node(kdev_makedev(vfamdev_major, i), DEVFS_CHAR, 0, 5, 0600, "%s", slot.name);
        if (!slot.cdev) {
            setState(&slot, FREE);
            slot.owner = nullptr;
            break;
        }
        found = &slot;
    }
    if (!found)
        DODI_CHECK_FAILED(M, "vfamdev");
    lck_mtx_unlock(lck_mtx_vfamdev_slot);
    return found;
}

int zkudfr_vfamdev_free(zkudfr_vfamdev* slot)
{
    // Removing the node hangs up on an agent still attached (its close runs here).
    if (slot->cdev)
        devfs_remove(slot->cdev);
    // The state is set to free under the mutex that zkudfr_vfamdev_alloc searches with, so a slot
    // cannot be claimed half cleared. Once it is unlocked another volume may own the slot, so the
    // caller must drop its pointer.
    lck_mtx_lock(lck_mtx_vfamdev_slot);
    slot->cdev = nullptr;
    slot->owner = nullptr;
    setState(slot, FREE);
    lck_mtx_unlock(lck_mtx_vfamdev_slot);
    return 0;
}

int zkudfr_vfamdev_index(const zkudfr_vfamdev* slot)
{
    return static_cast<int>(slot - vfamdev_slot);
}

dev_t zkudfr_vfamdev_dev(const zkudfr_vfamdev* slot)
{
    return kdev_makedev(vfamdev_major, zkudfr_vfamdev_index(slot));
}

// Returns a zeroed request with a sequence number unique within the slot until the 32-bit counter
// wraps. The lock keeps two senders from drawing the same number; a failed allocation uses none
// up.
zkudfr_vfamdev_req* zkudfr_vfamdev_alloc_req(zkudfr_vfamdev* slot, uint32_t payload_size)
{
    lck_mtx_lock(slot->mtx_io_seq_id);
    auto* req = static_cast<zkudfr_vfamdev_req*>(ZKUDFR_CALLOC(sizeof(zkudfr_vfamdev_req) + payload_size));
    if (req) {
        req->header.payload_size = payload_size;
        req->header.seq_id = slot->next_seq_id++;
        req->header.pid = kern_thread_identity().pid > 0 ? kern_thread_identity().pid : -1;
    } else {
        DODI_CHECK_FAILED(M, "req");
    }
    lck_mtx_unlock(slot->mtx_io_seq_id);
    return req;
}

int zkudfr_vfamdev_free_req(zkudfr_vfamdev_req* req)
{
    // The size is computed from the header again, so payload_size must not change between
    // allocation and freeing.
    zkudfr_free(req, static_cast<uint32_t>(sizeof(zkudfr_vfamdev_req) + req->header.payload_size));
    return 0;
}

zkudfr_vfamdev_ans* zkudfr_vfamdev_alloc_ans(const dodi_ans_header_t* header)
{
    const size_t size = sizeof(zkudfr_vfamdev_ans) + header->payload_size;
    zkudfr_vfamdev_ans* ans = nullptr;
    uint32_t block = 0;
    if (vfamdev_pool.area && size <= ZKUDFR_VFAMDEV_POOL_BLOCK_SIZE) {
        lck_mtx_lock(vfamdev_pool.mtx);
        for (uint32_t i = 0; i < ZKUDFR_VFAMDEV_POOL_BLOCKS; ++i) {
            if (!(vfamdev_pool.bitmap & (1u << i))) {
                vfamdev_pool.bitmap |= 1u << i;
                // Stored as index plus one, so that 0 can mean a heap allocation: block 0 is
                // recorded as 1. zkudfr_vfamdev_free_ans relies on this to choose how to give the
                // memory back.
                block = i + 1;
                break;
            }
        }
        lck_mtx_unlock(vfamdev_pool.mtx);
    }
    if (block)
        ans = reinterpret_cast<zkudfr_vfamdev_ans*>(vfamdev_pool.area + (block - 1) * size_t(kPoolStride));
    else
        ans = static_cast<zkudfr_vfamdev_ans*>(ZKUDFR_MALLOC(size));
    if (!ans)
        return nullptr;
    // The payload is written over by the agent's answer; only the record before it is cleared.
    memset(ans, 0, sizeof(zkudfr_vfamdev_ans));
    ans->pool_block = block;
    ans->header = *header;
    return ans;
}

int zkudfr_vfamdev_free_ans(zkudfr_vfamdev_ans* ans)
{
    if (ans->pool_block) {
        lck_mtx_lock(vfamdev_pool.mtx);
        vfamdev_pool.bitmap &= ~(1u << (ans->pool_block - 1));
        lck_mtx_unlock(vfamdev_pool.mtx);
    } else {
        zkudfr_free(ans, static_cast<uint32_t>(sizeof(zkudfr_vfamdev_ans) + ans->header.payload_size));
    }
    return 0;
}

int zkudfr_vfamdev_pool_in_use()
{
    if (!vfamdev_pool.mtx)
        return 0;
    lck_mtx_lock(vfamdev_pool.mtx);
    const int n = __builtin_popcount(vfamdev_pool.bitmap);
    lck_mtx_unlock(vfamdev_pool.mtx);
    return n;
}

// Queues a request for the agent. On success the queue owns it, and the agent's answer or a close
// may free it at once, so the caller must note the seq_id beforehand. On failure the request stays
// with the caller and holds no vnode reference.
int zkudfr_vfamdev_send_req(zkudfr_vfamdev* slot, zkudfr_vfamdev_req* req, vnode_t vp)
{
    if (!slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        return ENXIO;
    }
    req->vnode = vp;
    if (vp) {
        // Keeps the vnode in use while the agent works on the request. It is taken before the
        // queue lock, so a failure here has nothing to undo in the queue.
        const int err = vnode_ref(vp);
        if (err) {
            DODI_ERRNO(M, err);
            req->vnode = nullptr;
            return err;
        }
    }
    lck_mtx_lock(slot->mtx_req_queue);
    int err = ENXIO;
    const uint32_t state = stateOf(slot);
    // Once unmount has marked the slot closing, the unmount request is the last kind let through;
    // others get ENXIO.
    if (state == OPENED || (state == CLOSING && req->header.req_id == DODI_REQ_UNMOUNT)) {
        req->next = nullptr;
        if (slot->req_tail)
            slot->req_tail->next = req;
        else
            slot->req_head = req;
        slot->req_tail = req;
        err = 0;
    }
    thread_wakeup(&slot->req_head);
    selwakeup(&slot->sel);
    lck_mtx_unlock(slot->mtx_req_queue);
    if (err && req->vnode) {
        vnode_rele(req->vnode);
        req->vnode = nullptr;
    }
    return err;
}

// Sleeps until the answer to `seq_id` is queued and passes it to the caller, who must free it.
// Otherwise `out` is null and the error tells why: ENXIO for a timeout or a closed device,
// EHOSTDOWN for a forced unmount, EINTR for a signal.
int zkudfr_vfamdev_wait_ans(zkudfr_vfamdev* slot, uint32_t seq_id, zkudfr_vfamdev_ans** out)
{
    *out = nullptr;
    if (!slot->cdev) {
        DODI_CHECK_FAILED(M, "vfamdev->cdev");
        return ENXIO;
    }
    const uint64_t deadline = mach_absolute_time() + dodi_ans_life_time;
    std::vector<vnode_t> vnodes;
    int err = 0;
    bool off = false;
    lck_mtx_lock(slot->mtx_ans_queue);
    for (;;) {
        const uint64_t now = mach_absolute_time();
        uint32_t last_req_id = 0;
        zkudfr_vfamdev_ans* prev = nullptr;
        // Each pass also removes other waiters' answers whose life has run out, which returns
        // their pool blocks.
        for (zkudfr_vfamdev_ans* a = slot->ans_head; a;) {
            zkudfr_vfamdev_ans* next = a->next;
            last_req_id = a->header.req_id;
            const bool mine = a->header.seq_id == seq_id;
            if (mine || a->header.life < now) {
                (prev ? prev->next : slot->ans_head) = next;
                if (slot->ans_tail == a)
                    slot->ans_tail = prev;
                a->next = nullptr;
                if (mine) {
                    // The waiter releases the vnode reference itself once the lock is dropped, so
                    // the caller receives an answer without one.
                    if (a->vnode)
                        vnodes.push_back(a->vnode);
                    a->vnode = nullptr;
                    *out = a;
                    break;
                }
                ZKUDFR_LOG(ZKUDFR_TRACE_WARNING, 0, M,
                           "QX{WARN}(tid=%08x)[%s:%d]answer is abandoned. now=%llu life=%llu req_id=%d seq_id=%d\n",
                           zkudfr_tid(), __func__, __LINE__, (unsigned long long)now,
                           (unsigned long long)a->header.life, (int)a->header.req_id, (int)a->header.seq_id);
                drop_ans(a, vnodes);
            } else {
                prev = a;
            }
            a = next;
        }
        if (*out)
            break;
        // Tested after the scan, so an answer that arrived just in time is still delivered.
        if (now >= deadline) {
            ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, M,
                       "QX{ERR }(tid=%08x)[%s:%d]answer is timeouted. now=%llu life=%llu seq_id=%d req_id=%d\n",
                       zkudfr_tid(), __func__, __LINE__, (unsigned long long)now,
                       (unsigned long long)deadline, (int)seq_id, (int)last_req_id);
            DODI_ERR(M, "Call zkudfr_dodi_stop. Session off\n");
            off = true;
            err = ENXIO;
            break;
        }
        if (slot->io_count == 0) {
            err = ENXIO;
            break;
        }
        if (slot->owner && slot->owner->mount && vfs_isforce(slot->owner->mount)) {
            ZKUDFR_LOG(ZKUDFR_TRACE_WARNING, 0, M,
                       "QX{WARN}(tid=%08x)[%s:%d]vfs_isforce() returns true. Host is downed.\n", zkudfr_tid(),
                       __func__, __LINE__);
            err = EHOSTDOWN;
            break;
        }
        ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 2, M,
                   "QX{WARN}(tid=%08x)[%s:%d]enter lck_mtx_sleep_deadline.seq_id=%d\n",
                   zkudfr_tid(), __func__, __LINE__, (int)seq_id);
        // Sleeps for one slice at most and never past the deadline, so a forced unmount is noticed
        // even if nobody calls zkudfr_vfamdev_wake_waiters.
        const wait_result_t wr = lck_mtx_sleep_deadline(slot->mtx_ans_queue, LCK_SLEEP_DEFAULT, &slot->ans_head,
                                                        THREAD_INTERRUPTIBLE,
                                                        std::min(deadline, mach_absolute_time() + dodi_sleep_slice));
        ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, 2, M,
                   "QX{WARN}(tid=%08x)[%s:%d]leave lck_mtx_sleep_deadline.seq_id=%d wait_result=%d\n", zkudfr_tid(),
                   __func__, __LINE__, (int)seq_id, wr);
        if (wr == THREAD_INTERRUPTED) {
            err = EINTR;
            break;
        }
        if (wr != THREAD_AWAKENED && wr != THREAD_TIMED_OUT) {
            DODI_CHECK_FAILED(M, "wait_result == THREAD_AWAKENED || wait_result == THREAD_TIMED_OUT || "
                                 "wait_result == THREAD_INTERRUPTED");
            err = ECANCELED;
            break;
        }
    }
    // A waiter that gave up (signal, life, forced unmount) leaves no answer behind: a late one
    // would hold its pool block for a whole life. A closed device has dropped them all.
    if (err && slot->io_count != 0)
        abandon_ans(slot, seq_id, vnodes);
    // Read under the lock, but stopped after unlocking: zkudfr_dodi_stop must not run with the
    // answer queue held, as wake_waiters would block on it.
    zkudfr_mount* owner = slot->owner;
    lck_mtx_unlock(slot->mtx_ans_queue);
    release_vnodes(vnodes);
    if (off && owner)
        zkudfr_dodi_stop(owner, false);
    return err;
}

// Starts the closing phase, and refuses with EBUSY while the agent still has requests to read.
// Test and change share the lock of zkudfr_vfamdev_send_req, so no request can be queued between
// them.
int zkudfr_vfamdev_mark_will_free(zkudfr_vfamdev* slot)
{
    lck_mtx_lock(slot->mtx_req_queue);
    const bool empty = slot->req_head == nullptr;
    if (empty)
        setState(slot, CLOSING);
    lck_mtx_unlock(slot->mtx_req_queue);
    return empty ? 0 : EBUSY;
}

// Waits for the agent to close the device, EWOULDBLOCK after the given time. The sleep gives up
// mtx_io_seq_id, which close needs to clear the count. A negative time counts as 0.
int zkudfr_vfamdev_wait_close(zkudfr_vfamdev* slot, int milliseconds)
{
    int err = 0;
    lck_mtx_lock(slot->mtx_io_seq_id);
    const uint64_t deadline = mach_absolute_time() + ms_to_abs(static_cast<uint64_t>(std::max(milliseconds, 0)));
    while (slot->io_count != 0) {
        const wait_result_t wr =
            lck_mtx_sleep_deadline(slot->mtx_io_seq_id, LCK_SLEEP_DEFAULT, &slot->io_count, THREAD_UNINT, deadline);
        if (wr == THREAD_TIMED_OUT) {
            err = EWOULDBLOCK;
            break;
        }
    }
    lck_mtx_unlock(slot->mtx_io_seq_id);
    return err;
}

// Makes waiters test their conditions now, such as a forced unmount, instead of at the end of
// their slice.
void zkudfr_vfamdev_wake_waiters(zkudfr_vfamdev* slot)
{
    if (!slot || !slot->mtx_ans_queue)
        return;
    lck_mtx_lock(slot->mtx_ans_queue);
    thread_wakeup(&slot->ans_head);
    lck_mtx_unlock(slot->mtx_ans_queue);
}

// Discards what the agent has not read yet. Requests it has already read stay on the waiting queue
// and can still be answered.
void zkudfr_vfamdev_drop_requests(zkudfr_vfamdev* slot)
{
    if (!slot || !slot->mtx_req_queue)
        return;
    std::vector<vnode_t> vnodes;
    lck_mtx_lock(slot->mtx_req_queue);
    free_req_list(slot->req_head, vnodes);
    slot->req_head = slot->req_tail = nullptr;
    lck_mtx_unlock(slot->mtx_req_queue);
    release_vnodes(vnodes);
}

void zkudfr_vfamdev_hangup(zkudfr_vfamdev* slot)
{
    // The lock is free between the test and the close, but close tests the count again and returns
    // ENXIO if the agent left meanwhile.
    if (slot && slot->cdev && zkudfr_vfamdev_is_opened(slot))
        vfamdev_close(zkudfr_vfamdev_dev(slot), 0, 0, nullptr);
}

uint32_t zkudfr_vfamdev_is_opened(zkudfr_vfamdev* slot)
{
    if (!slot) {
        DODI_CHECK_FAILED(M, "vfamdev");
        return 0;
    }
    lck_mtx_lock(slot->mtx_io_seq_id);
    const uint32_t n = slot->io_count;
    lck_mtx_unlock(slot->mtx_io_seq_id);
    return n;
}

pid_t zkudfr_vfamdev_get_owner(zkudfr_vfamdev* slot)
{
    // Read with the open count: an agent that closed has no pid.
    lck_mtx_lock(slot->mtx_io_seq_id);
    const pid_t pid = slot->io_count ? slot->agent_pid : 0;
    lck_mtx_unlock(slot->mtx_io_seq_id);
    return pid;
}

pid_t zkudfr_vfamdev_owner_at(int index)
{
    // A null lock means the slots are not set up, before init or after term, so there is nothing
    // to lock or read.
    if (index < 0 || index >= ZKUDFR_VFAMDEV_SLOTS || !vfamdev_slot[index].mtx_io_seq_id)
        return 0;
    return zkudfr_vfamdev_get_owner(&vfamdev_slot[index]);
}

bool zkudfr_vfamdev_is_closing(zkudfr_vfamdev* slot)
{
    return slot && __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) == CLOSING;
}
