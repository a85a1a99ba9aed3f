// Disk arbitration sessions: what the drive library uses of DiskArbitration, over the daemon
// qxdiskarbd (its socket <QX_ROOT>/var/run/qxdiskarbd.sock).
//
// A session is one connection to the daemon. Requests (unmount, mount) are sent at once; their
// callbacks run only on the thread of the run loop the session is scheduled on, while that loop
// runs in the scheduled mode. A request made before the session is scheduled waits for it.
// Disks are named by BSD name ("disk3" or "/dev/disk3"); a disk object is made for any well-formed
// name, whether or not such a disk exists (the daemon answers kDAReturnNotFound for one that does
// not). Left out: approval and appearance callbacks, descriptions, claims, ejects.
#pragma once

#include "qxcf_runloop.h"

#include <cstdint>
#include <string>

typedef struct __DASession* DASessionRef;
typedef struct __DADisk* DADiskRef;
typedef struct __DADissenter* DADissenterRef;
typedef struct __CFAllocator* CFAllocatorRef;
typedef uint32_t DAReturn;
typedef uint32_t DADiskUnmountOptions;
typedef uint32_t DADiskMountOptions;

#define kCFAllocatorDefault nullptr

enum : uint32_t {
    kDAReturnSuccess = 0,
    kDAReturnError = 0xF8DA0001,
    kDAReturnBusy = 0xF8DA0002,
    kDAReturnBadArgument = 0xF8DA0003,
    kDAReturnExclusiveAccess = 0xF8DA0004,
    kDAReturnNoResources = 0xF8DA0005,
    kDAReturnNotFound = 0xF8DA0006,
    kDAReturnNotMounted = 0xF8DA0007,
    kDAReturnNotPermitted = 0xF8DA0008,
    kDAReturnNotPrivileged = 0xF8DA0009,
    kDAReturnNotReady = 0xF8DA000A,
    kDAReturnNotWritable = 0xF8DA000B,
    kDAReturnUnsupported = 0xF8DA000C,
};

// A mount helper that exits with status N (1..255) gives the status kDAReturnMountHelperExit | N;
// one killed by a signal gives kDAReturnError.
constexpr DAReturn kDAReturnMountHelperExit = 0xF8DA0100;

enum : uint32_t {
    kDADiskUnmountOptionDefault = 0x00000000,
    kDADiskUnmountOptionForce = 0x00080000,
    kDADiskUnmountOptionWhole = 0x00000001,
    kDADiskMountOptionDefault = 0x00000000,
};

typedef void (*DADiskUnmountCallback)(DADiskRef disk, DADissenterRef dissenter, void* context);
typedef void (*DADiskMountCallback)(DADiskRef disk, DADissenterRef dissenter, void* context);

// Null when the daemon cannot be reached.
DASessionRef DASessionCreate(CFAllocatorRef allocator);
void DASessionScheduleWithRunLoop(DASessionRef session, CFRunLoopRef runLoop, const std::string& mode);
void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, const std::string& mode);

// Null for a name that is not "diskN" or "diskNsM" (also with "/dev/" in front, or the raw
// node's "r" before it).
DADiskRef DADiskCreateFromBSDName(CFAllocatorRef allocator, DASessionRef session, const char* name);
// "disk3": the disk's BSD name.
const char* DADiskGetBSDName(DADiskRef disk);

// Unmounts the disk's volume; the force option unmounts it even while files are open on it.
// A dissenter of kDAReturnNotMounted when nothing is mounted from it.
void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback, void* context);
// Mounts the disk through the mount helper, at `path` or (null) at <root>/Volumes/<label>, a
// number added when that name is taken; `arguments` (null-terminated, may be null) become the
// helper's -o options.
void DADiskMountWithArguments(DADiskRef disk, const char* path, DADiskMountOptions options,
                              DADiskMountCallback callback, void* context, const char** arguments);

DAReturn DADissenterGetStatus(DADissenterRef dissenter);
// The dissenter's text, when the daemon gave one (the helper's last line, the unmount's errno).
const char* DADissenterGetStatusString(DADissenterRef dissenter);

// Releases a session (its unanswered requests are dropped, their callbacks never run) or a disk.
void CFRelease(DASessionRef session);
void CFRelease(DADiskRef disk);

namespace qx::diskarb {

// The daemon's socket: <QX_ROOT>/var/run/qxdiskarbd.sock.
std::string socketPath();

// The mounts the daemon made and still holds, "disk3 /root/Volumes/CARD" one per line; false
// when the daemon cannot be reached.
bool listMounts(std::string* text);

} // namespace qx::diskarb
