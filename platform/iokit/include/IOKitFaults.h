// Fault points of the layer, for tests of the callers' failure paths: each makes the next
// `count` operations of its kind fail as the platform's would when out of resources.
#pragma once

namespace qx::iokit {

enum class Fault {
    BufferAllocation, // IOBufferMemoryDescriptor creation returns null
    BufferPrepare,    // IOMemoryDescriptor::prepare returns kIOReturnNoMemory
    TaskAllocation,   // GetSCSITask returns null
    LockAllocation,   // IOLockAlloc / IORecursiveLockAlloc return null
};

void failNext(Fault fault, unsigned count = 1);
void clearFaults();
// Consumes one pending failure of the kind; true when the operation is to fail.
bool shouldFail(Fault fault);

} // namespace qx::iokit
