// Inside platform/kern: the kernel thread record and the sleep queue's hooks for signals.
#pragma once

#include "kern_thread.h"

#include <mutex>

struct kthread {
    uint64_t tid = 0;
    vfs_context context;
    // Guarded by the sleep queue's mutex.
    bool interruptPending = false;
    bool interruptRestart = false;
    struct sleep_waiter* sleeping = nullptr;  // the thread's current sleep, if any
};

void kern_sleep_interrupt(kthread* thread, bool restartable);
bool kern_sleep_pending(kthread* thread);
void kern_sleep_clear(kthread* thread);
