// Kernel locks of IOKit: a mutex that may be held while blocking and a recursive one.
// Allocation never fails here except through the fault points (IOKitFaults.h).
#pragma once

#include <mutex>

struct IOLock {
    std::mutex m;
};
struct IORecursiveLock {
    std::recursive_mutex m;
};

IOLock* IOLockAlloc();
void IOLockFree(IOLock* lock);
inline void IOLockLock(IOLock* lock) { lock->m.lock(); }
inline void IOLockUnlock(IOLock* lock) { lock->m.unlock(); }
inline bool IOLockTryLock(IOLock* lock) { return lock->m.try_lock(); }

IORecursiveLock* IORecursiveLockAlloc();
void IORecursiveLockFree(IORecursiveLock* lock);
inline void IORecursiveLockLock(IORecursiveLock* lock) { lock->m.lock(); }
inline void IORecursiveLockUnlock(IORecursiveLock* lock) { lock->m.unlock(); }
