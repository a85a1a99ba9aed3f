// Lock groups, mutexes, reader-writer and spin locks, and sleep and wake-up on an event address.
//
// Over pthreads (std::mutex and friends). What a real kernel does and this one does not: no
// priorities (the priority part of msleep's `pri` is ignored), no lock statistics beyond the
// number of live locks of a group, spin locks are ordinary mutexes. What it checks loudly (a
// panic, as the kernel would): unlocking a mutex the thread does not hold, taking a mutex the
// thread already holds, freeing a held mutex, lck_mtx_assert failures.
#pragma once

#include "kern_types.h"

#include <ctime>

struct lck_grp_attr;
struct lck_grp;
struct lck_attr;
struct lck_mtx;
struct lck_rw;
struct lck_spin;
typedef lck_grp_attr lck_grp_attr_t;
typedef lck_grp lck_grp_t;
typedef lck_attr lck_attr_t;
typedef lck_mtx lck_mtx_t;
typedef lck_rw lck_rw_t;
typedef lck_spin lck_spin_t;

lck_grp_attr_t* lck_grp_attr_alloc_init();
void lck_grp_attr_free(lck_grp_attr_t* attr);
lck_attr_t* lck_attr_alloc_init();
void lck_attr_free(lck_attr_t* attr);

// A named group of locks. A group freed while locks of it live stays until the last one goes.
lck_grp_t* lck_grp_alloc_init(const char* name, lck_grp_attr_t* attr);
void lck_grp_free(lck_grp_t* grp);
const char* lck_grp_name(lck_grp_t* grp);
int lck_grp_lock_count(lck_grp_t* grp);  // live locks of the group

lck_mtx_t* lck_mtx_alloc_init(lck_grp_t* grp, lck_attr_t* attr);
void lck_mtx_free(lck_mtx_t* mtx, lck_grp_t* grp);
void lck_mtx_lock(lck_mtx_t* mtx);
void lck_mtx_unlock(lck_mtx_t* mtx);
bool lck_mtx_try_lock(lck_mtx_t* mtx);
#define LCK_MTX_ASSERT_OWNED 1
#define LCK_MTX_ASSERT_NOTOWNED 2
void lck_mtx_assert(lck_mtx_t* mtx, unsigned int type);

typedef unsigned int lck_rw_type_t;
#define LCK_RW_TYPE_SHARED 1
#define LCK_RW_TYPE_EXCLUSIVE 2
lck_rw_t* lck_rw_alloc_init(lck_grp_t* grp, lck_attr_t* attr);
void lck_rw_free(lck_rw_t* rw, lck_grp_t* grp);
void lck_rw_lock_shared(lck_rw_t* rw);
void lck_rw_unlock_shared(lck_rw_t* rw);
void lck_rw_lock_exclusive(lck_rw_t* rw);
void lck_rw_unlock_exclusive(lck_rw_t* rw);
void lck_rw_lock(lck_rw_t* rw, lck_rw_type_t type);
void lck_rw_unlock(lck_rw_t* rw, lck_rw_type_t type);
lck_rw_type_t lck_rw_done(lck_rw_t* rw);  // releases whichever hold the thread has

lck_spin_t* lck_spin_alloc_init(lck_grp_t* grp, lck_attr_t* attr);
void lck_spin_free(lck_spin_t* spin, lck_grp_t* grp);
void lck_spin_lock(lck_spin_t* spin);
void lck_spin_unlock(lck_spin_t* spin);

// Sleep and wake-up on an event address.
//
// msleep(chan, mtx, pri, wmesg, ts): sleeps until wakeup(chan), releasing `mtx` (may be null)
// while asleep and taking it back before returning unless `pri` has PDROP. `ts` is a relative
// time-out (null or zero: none). With PCATCH in `pri` a pending signal ends the sleep, also one
// that was pending before it began. Results: 0 woken, EWOULDBLOCK timed out, EINTR or ERESTART
// interrupted.
#define PCATCH 0x100
#define PDROP 0x400
#define PRIBIO 16
#define PZERO 22
#define PSOCK 24
int msleep(void* chan, lck_mtx_t* mtx, int pri, const char* wmesg, struct timespec* ts);
int tsleep(void* chan, int pri, const char* wmesg, int ticks);  // ticks of 1/100 s; 0: none
void wakeup(void* chan);      // every sleeper of chan
void wakeup_one(void* chan);  // the longest sleeper of chan

typedef int wait_result_t;
#define THREAD_WAITING -1
#define THREAD_AWAKENED 0
#define THREAD_TIMED_OUT 1
#define THREAD_INTERRUPTED 2
#define THREAD_RESTART 3
typedef int wait_interrupt_t;
#define THREAD_UNINT 0
#define THREAD_INTERRUPTIBLE 1
#define THREAD_ABORTSAFE 2
typedef unsigned int lck_sleep_action_t;
#define LCK_SLEEP_DEFAULT 0x00  // release the mutex while asleep, take it back after
#define LCK_SLEEP_UNLOCK 0x01   // release it and leave it released

typedef void* event_t;
// `deadline` is absolute (mach_absolute_time units); 0 waits without limit.
wait_result_t lck_mtx_sleep(lck_mtx_t* mtx, lck_sleep_action_t action, event_t event,
                            wait_interrupt_t interruptible);
wait_result_t lck_mtx_sleep_deadline(lck_mtx_t* mtx, lck_sleep_action_t action, event_t event,
                                     wait_interrupt_t interruptible, uint64_t deadline);
// Wakes sleepers of `event` with THREAD_AWAKENED (every one, or the longest one).
kern_return_t thread_wakeup(event_t event);
kern_return_t thread_wakeup_one(event_t event);

// The number of threads asleep on `chan` (for tests and diagnostics).
int kern_sleepers(void* chan);
