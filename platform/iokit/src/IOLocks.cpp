/*
 * Creates and destroys the two lock kinds and keeps one countdown per fault kind, through which a
 * set number of upcoming operations can be made to fail.
 */
#include "IOLocks.h"

#include "IOKitFaults.h"

#include <atomic>
#include <new>

namespace qx::iokit {
namespace {
std::atomic<unsigned> pending[4];
}

void failNext(Fault fault, unsigned count)
{
    pending[static_cast<int>(fault)] = count;
}

void clearFaults()
{
    for (auto& p : pending)
        p = 0;
}

bool shouldFail(Fault fault)
{
    auto& p = pending[static_cast<int>(fault)];
    unsigned n = p.load();
    // A failed exchange reloads n, so racing callers cannot take the count below zero: after
    // failNext(fault, 2), two calls return true.
    while (n > 0)
        if (p.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}
} // namespace qx::iokit

IOLock* IOLockAlloc()
{
    if (qx::iokit::shouldFail(qx::iokit::Fault::LockAllocation))
        return nullptr;
    return new (std::nothrow) IOLock;
}

void IOLockFree(IOLock* lock)
{
    delete lock;
}

IORecursiveLock* IORecursiveLockAlloc()
{
    if (qx::iokit::shouldFail(qx::iokit::Fault::LockAllocation))
        return nullptr;
    return new (std::nothrow) IORecursiveLock;
}

void IORecursiveLockFree(IORecursiveLock* lock)
{
    delete lock;
}
