/*
 * Implements mutexes, reader-writer locks, spin locks and event sleeps for kernel-style code on
 * top of the C++ standard library. Locks are counted in a group, and a group freed early stays
 * until its last lock goes. Mutexes, spin locks and exclusive holds record their thread, so taking
 * one twice panics instead of hanging. The sleep calls share one queue under g_sleepMutex: a
 * sleeper queues itself, gives up its mutex and waits on its own condition variable until a
 * wakeup, an interrupt or a deadline sets its result. A caller's mutex comes before g_sleepMutex
 * in the lock order.
 */
#include "kern_locks.h"

#include "kern_log.h"
#include "kern_sleep_internal.h"
#include "kern_time.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

// Attribute objects carry no settings; the alloc functions that take one ignore the argument.
struct lck_grp_attr {
    int unused = 0;
};
struct lck_attr {
    int unused = 0;
};

struct lck_grp {
    std::string name;
    std::mutex m;
    int locks = 0;       // live locks
    bool freed = false;  // lck_grp_free was called
};

struct lck_mtx {
    std::mutex m;
    // Set after m is taken and cleared before m is released. Another thread may see a stale value,
    // but a thread compares it with itself, and that answer is exact because no other thread
    // stores this thread's pointer.
    std::atomic<kthread*> owner{nullptr};
    lck_grp* grp = nullptr;
};

struct lck_rw {
    std::shared_mutex m;
    // Records an exclusive hold only. Shared holders leave no trace here, so the checks against
    // this field cannot notice them.
    std::atomic<kthread*> writer{nullptr};
    lck_grp* grp = nullptr;
};

struct lck_spin {
    std::mutex m;
    std::atomic<kthread*> owner{nullptr};
    lck_grp* grp = nullptr;
};

namespace {

void groupAddLock(lck_grp* grp)
{
    if (!grp)
        panic("lock allocated without a lock group");
    std::lock_guard<std::mutex> lock(grp->m);
    if (grp->freed)
        panic("lock allocated in freed lock group \"%s\"", grp->name.c_str());
    ++grp->locks;
}

// `given` is the group the caller names when freeing; null skips the comparison. The count is
// dropped on the group the lock was allocated in.
void groupDropLock(lck_grp* owner, lck_grp* given)
{
    if (given && given != owner)
        panic("lock freed with lock group \"%s\", allocated in \"%s\"", given->name.c_str(),
              owner->name.c_str());
    // Decided under the group's mutex but acted on after the guard is gone, since the mutex is a
    // member of the group and must be unlocked before it is destroyed. Example: a freed group with
    // one lock goes from 1 to 0 and is deleted here.
    bool last;
    {
        std::lock_guard<std::mutex> lock(owner->m);
        --owner->locks;
        last = owner->freed && owner->locks == 0;
    }
    if (last)
        delete owner;
}

} // namespace

lck_grp_attr_t* lck_grp_attr_alloc_init()
{
    return new (std::nothrow) lck_grp_attr;
}

void lck_grp_attr_free(lck_grp_attr_t* attr)
{
    delete attr;
}

lck_attr_t* lck_attr_alloc_init()
{
    return new (std::nothrow) lck_attr;
}

void lck_attr_free(lck_attr_t* attr)
{
    delete attr;
}

lck_grp_t* lck_grp_alloc_init(const char* name, lck_grp_attr_t*)
{
    lck_grp* grp = new (std::nothrow) lck_grp;
    if (grp)
        grp->name = name ? name : "";
    return grp;
}

void lck_grp_free(lck_grp_t* grp)
{
    if (!grp)
        return;
    bool now;
    {
        std::lock_guard<std::mutex> lock(grp->m);
        if (grp->freed)
            panic("lock group \"%s\" freed twice", grp->name.c_str());
        grp->freed = true;
        // With no live locks the group goes at once; otherwise groupDropLock deletes it along with
        // its last lock.
        now = grp->locks == 0;
        if (!now)
            IOLog("lck_grp_free: group \"%s\" still has %d locks; kept until they are freed\n",
                  grp->name.c_str(), grp->locks);
    }
    if (now)
        delete grp;
}

const char* lck_grp_name(lck_grp_t* grp)
{
    // The pointer refers to the group's own string, so it is valid only as long as the group
    // exists.
    return grp ? grp->name.c_str() : "";
}

int lck_grp_lock_count(lck_grp_t* grp)
{
    std::lock_guard<std::mutex> lock(grp->m);
    return grp->locks;
}

// Mutexes.

lck_mtx_t* lck_mtx_alloc_init(lck_grp_t* grp, lck_attr_t*)
{
    lck_mtx* mtx = new (std::nothrow) lck_mtx;
    if (!mtx)
        return nullptr;
    groupAddLock(grp);
    mtx->grp = grp;
    return mtx;
}

void lck_mtx_free(lck_mtx_t* mtx, lck_grp_t* grp)
{
    if (!mtx)
        return;
    if (mtx->owner.load())
        panic("lck_mtx_free: mutex %p is held", static_cast<void*>(mtx));
    // The group pointer is read before the mutex is deleted, and the group is dropped last because
    // that may delete the group too.
    lck_grp* owner = mtx->grp;
    delete mtx;
    groupDropLock(owner, grp);
}

void lck_mtx_lock(lck_mtx_t* mtx)
{
    kthread* self = current_thread();
    // Locking a std::mutex again from the thread that holds it is undefined behaviour, so this is
    // caught before m.lock().
    if (mtx->owner.load() == self)
        panic("lck_mtx_lock: mutex %p already held by this thread", static_cast<void*>(mtx));
    mtx->m.lock();
    mtx->owner.store(self);
}

bool lck_mtx_try_lock(lck_mtx_t* mtx)
{
    kthread* self = current_thread();
    // Even try_lock is undefined on a std::mutex the caller already holds, so the recursive case
    // is answered here, as a plain failure rather than a panic.
    if (mtx->owner.load() == self)
        return false;
    if (!mtx->m.try_lock())
        return false;
    mtx->owner.store(self);
    return true;
}

void lck_mtx_unlock(lck_mtx_t* mtx)
{
    if (mtx->owner.load() != current_thread())
        panic("lck_mtx_unlock: mutex %p not held by this thread", static_cast<void*>(mtx));
    // Cleared while m is still held. After the unlock another thread could already have stored
    // itself as owner, and a late null would wipe that out.
    mtx->owner.store(nullptr);
    mtx->m.unlock();
}

void lck_mtx_assert(lck_mtx_t* mtx, unsigned int type)
{
    bool owned = mtx->owner.load() == current_thread();
    if (type == LCK_MTX_ASSERT_OWNED && !owned)
        panic("lck_mtx_assert: mutex %p not owned", static_cast<void*>(mtx));
    if (type == LCK_MTX_ASSERT_NOTOWNED && owned)
        panic("lck_mtx_assert: mutex %p owned", static_cast<void*>(mtx));
}

// Reader-writer locks.

lck_rw_t* lck_rw_alloc_init(lck_grp_t* grp, lck_attr_t*)
{
    lck_rw* rw = new (std::nothrow) lck_rw;
    if (!rw)
        return nullptr;
    groupAddLock(grp);
    rw->grp = grp;
    return rw;
}

void lck_rw_free(lck_rw_t* rw, lck_grp_t* grp)
{
    if (!rw)
        return;
    lck_grp* owner = rw->grp;
    delete rw;
    groupDropLock(owner, grp);
}

void lck_rw_lock_shared(lck_rw_t* rw)
{
    if (rw->writer.load() == current_thread())
        panic("lck_rw_lock_shared: %p held exclusive by this thread", static_cast<void*>(rw));
    rw->m.lock_shared();
}

void lck_rw_unlock_shared(lck_rw_t* rw)
{
    rw->m.unlock_shared();
}

void lck_rw_lock_exclusive(lck_rw_t* rw)
{
    if (rw->writer.load() == current_thread())
        panic("lck_rw_lock_exclusive: %p already held by this thread", static_cast<void*>(rw));
    rw->m.lock();
    rw->writer.store(current_thread());
}

void lck_rw_unlock_exclusive(lck_rw_t* rw)
{
    if (rw->writer.load() != current_thread())
        panic("lck_rw_unlock_exclusive: %p not held by this thread", static_cast<void*>(rw));
    rw->writer.store(nullptr);
    rw->m.unlock();
}

void lck_rw_lock(lck_rw_t* rw, lck_rw_type_t type)
{
    if (type == LCK_RW_TYPE_EXCLUSIVE)
        lck_rw_lock_exclusive(rw);
    else
        lck_rw_lock_shared(rw);
}

void lck_rw_unlock(lck_rw_t* rw, lck_rw_type_t type)
{
    if (type == LCK_RW_TYPE_EXCLUSIVE)
        lck_rw_unlock_exclusive(rw);
    else
        lck_rw_unlock_shared(rw);
}

lck_rw_type_t lck_rw_done(lck_rw_t* rw)
{
    // Works out the kind of hold by itself: if this thread is the recorded writer the hold is
    // exclusive, otherwise the caller is taken to hold it shared. The caller must hold the lock
    // one way or the other.
    if (rw->writer.load() == current_thread()) {
        lck_rw_unlock_exclusive(rw);
        return LCK_RW_TYPE_EXCLUSIVE;
    }
    lck_rw_unlock_shared(rw);
    return LCK_RW_TYPE_SHARED;
}

// Spin locks (plain mutexes here).

lck_spin_t* lck_spin_alloc_init(lck_grp_t* grp, lck_attr_t*)
{
    lck_spin* spin = new (std::nothrow) lck_spin;
    if (!spin)
        return nullptr;
    groupAddLock(grp);
    spin->grp = grp;
    return spin;
}

void lck_spin_free(lck_spin_t* spin, lck_grp_t* grp)
{
    if (!spin)
        return;
    if (spin->owner.load())
        panic("lck_spin_free: spin lock %p is held", static_cast<void*>(spin));
    lck_grp* owner = spin->grp;
    delete spin;
    groupDropLock(owner, grp);
}

void lck_spin_lock(lck_spin_t* spin)
{
    if (spin->owner.load() == current_thread())
        panic("lck_spin_lock: %p already held by this thread", static_cast<void*>(spin));
    spin->m.lock();
    spin->owner.store(current_thread());
}

void lck_spin_unlock(lck_spin_t* spin)
{
    if (spin->owner.load() != current_thread())
        panic("lck_spin_unlock: %p not held by this thread", static_cast<void*>(spin));
    spin->owner.store(nullptr);
    spin->m.unlock();
}

// The sleep queue: every sleeping thread, by event address, in the order they fell asleep.

struct sleep_waiter {
    // Used only as a key: it is compared, not dereferenced.
    void* chan = nullptr;
    kthread* thread = nullptr;
    bool interruptible = false;
    // Leaves THREAD_WAITING once, under g_sleepMutex. Whoever changes it first decides how the
    // sleep ends.
    wait_result_t result = THREAD_WAITING;
    std::condition_variable cv;
};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_sleepMutex;
std::multimap<void*, sleep_waiter*> g_sleepers;

// Sleeps on `chan`, releasing `mtx` (when given) once queued; `mtx` stays released on return.
wait_result_t sleepOn(void* chan, lck_mtx_t* mtx, bool interruptible, bool hasDeadline,
                      Clock::time_point deadline)
{
    kthread* self = current_thread();
    std::unique_lock<std::mutex> guard(g_sleepMutex);
    // An interrupt that is already pending ends the sleep before it starts. The mutex is released
    // here too, so callers find the same state on each return path.
    if (interruptible && self->interruptPending) {
        if (mtx)
            lck_mtx_unlock(mtx);
        return THREAD_INTERRUPTED;
    }
    // Lives on the sleeper's stack. The queue and the thread record point at it only until this
    // function returns, and both links are removed under g_sleepMutex.
    sleep_waiter w;
    w.chan = chan;
    w.thread = self;
    w.interruptible = interruptible;
    auto it = g_sleepers.emplace(chan, &w);
    self->sleeping = &w;
    // The mutex is released only after the waiter is queued and while g_sleepMutex is still held.
    // A thread that takes the mutex, changes the condition and calls wakeup therefore finds the
    // waiter in the queue, and the wakeup is not lost.
    if (mtx)
        lck_mtx_unlock(mtx);
    // Looping on the result absorbs spurious wakeups. When a timeout and a wakeup coincide, the
    // result already set by the waker wins, because THREAD_TIMED_OUT is stored only over
    // THREAD_WAITING.
    while (w.result == THREAD_WAITING) {
        if (!hasDeadline) {
            w.cv.wait(guard);
        } else if (w.cv.wait_until(guard, deadline) == std::cv_status::timeout &&
                   w.result == THREAD_WAITING) {
            w.result = THREAD_TIMED_OUT;
        }
    }
    if (w.result != THREAD_AWAKENED)  // a waker takes the ones it wakes off the queue
        g_sleepers.erase(it);
    self->sleeping = nullptr;
    return w.result;
}

Clock::time_point deadlineFromAbsolute(uint64_t deadline)
{
    uint64_t now = mach_absolute_time();
    // Treats the difference as nanoseconds and carries it over to the steady clock: with now at
    // 1000 and a deadline of 1500, the sleep ends 500 ns from now. A deadline already past gives
    // 0, so the sleep times out at once instead of wrapping to a huge value.
    uint64_t left = deadline > now ? deadline - now : 0;
    return Clock::now() + std::chrono::nanoseconds(left);
}

void wakeChan(void* chan, bool all)
{
    std::lock_guard<std::mutex> guard(g_sleepMutex);
    // Equal keys in a multimap keep insertion order, so waking one takes the thread that has slept
    // longest.
    auto range = g_sleepers.equal_range(chan);
    for (auto it = range.first; it != range.second;) {
        sleep_waiter* w = it->second;
        // Skipping such a waiter, rather than counting it as woken, lets a wake-one reach the next
        // real sleeper.
        if (w->result != THREAD_WAITING) {  // interrupted, on its way out: not woken
            ++it;
            continue;
        }
        it = g_sleepers.erase(it);
        w->result = THREAD_AWAKENED;
        w->cv.notify_one();
        if (!all)
            break;
    }
}

} // namespace

void kern_sleep_interrupt(kthread* thread, bool restartable)
{
    std::lock_guard<std::mutex> guard(g_sleepMutex);
    // The flag stays set until kern_sleep_clear. An uninterruptible sleep carries on, but the
    // thread's next interruptible sleep returns at once.
    thread->interruptPending = true;
    thread->interruptRestart = restartable;
    sleep_waiter* w = thread->sleeping;
    if (w && w->interruptible && w->result == THREAD_WAITING) {
        w->result = THREAD_INTERRUPTED;
        w->cv.notify_one();
    }
}

bool kern_sleep_pending(kthread* thread)
{
    std::lock_guard<std::mutex> guard(g_sleepMutex);
    return thread->interruptPending;
}

void kern_sleep_clear(kthread* thread)
{
    std::lock_guard<std::mutex> guard(g_sleepMutex);
    thread->interruptPending = false;
    thread->interruptRestart = false;
}

int msleep(void* chan, lck_mtx_t* mtx, int pri, const char*, struct timespec* ts)
{
    // A null or all-zero timespec means no time limit, not an immediate timeout.
    bool hasDeadline = ts && (ts->tv_sec > 0 || ts->tv_nsec > 0);
    Clock::time_point deadline;
    if (hasDeadline)
        deadline = Clock::now() + std::chrono::seconds(ts->tv_sec) +
                   std::chrono::nanoseconds(ts->tv_nsec);
    wait_result_t r = sleepOn(chan, mtx, (pri & PCATCH) != 0, hasDeadline, deadline);
    // Retaken after sleepOn has let go of g_sleepMutex. Locking it with the queue still locked
    // could deadlock against a thread that holds the mutex and calls wakeup.
    if (mtx && !(pri & PDROP))
        lck_mtx_lock(mtx);
    switch (r) {
    case THREAD_AWAKENED:
        return 0;
    case THREAD_TIMED_OUT:
        return EWOULDBLOCK;
    default: {
        std::lock_guard<std::mutex> guard(g_sleepMutex);
        return current_thread()->interruptRestart ? ERESTART : EINTR;
    }
    }
}

int tsleep(void* chan, int pri, const char* wmesg, int ticks)
{
    // Counts 100 ticks to the second: 250 ticks become 2 s and 50 * 10000000 = 500000000 ns. Zero
    // or negative ticks sleep without a limit.
    struct timespec ts = {ticks / 100, (ticks % 100) * 10000000L};
    return msleep(chan, nullptr, pri, wmesg, ticks > 0 ? &ts : nullptr);
}

void wakeup(void* chan)
{
    wakeChan(chan, true);
}

void wakeup_one(void* chan)
{
    wakeChan(chan, false);
}

wait_result_t lck_mtx_sleep(lck_mtx_t* mtx, lck_sleep_action_t action, event_t event,
                            wait_interrupt_t interruptible)
{
    return lck_mtx_sleep_deadline(mtx, action, event, interruptible, 0);
}

wait_result_t lck_mtx_sleep_deadline(lck_mtx_t* mtx, lck_sleep_action_t action, event_t event,
                                     wait_interrupt_t interruptible, uint64_t deadline)
{
    // A deadline of 0 means none, which is how lck_mtx_sleep waits without a limit. The mutex is
    // taken again afterwards unless the action asks to leave it unlocked.
    wait_result_t r = sleepOn(event, mtx, interruptible != THREAD_UNINT, deadline != 0,
                              deadline ? deadlineFromAbsolute(deadline) : Clock::time_point());
    if (mtx && !(action & LCK_SLEEP_UNLOCK))
        lck_mtx_lock(mtx);
    return r;
}

kern_return_t thread_wakeup(event_t event)
{
    wakeChan(event, true);
    return KERN_SUCCESS;
}

kern_return_t thread_wakeup_one(event_t event)
{
    wakeChan(event, false);
    return KERN_SUCCESS;
}

int kern_sleepers(void* chan)
{
    std::lock_guard<std::mutex> guard(g_sleepMutex);
    // Includes interrupted waiters that have not yet run to take themselves off the queue.
    return static_cast<int>(g_sleepers.count(chan));
}
