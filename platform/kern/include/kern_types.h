// Basic types and constants of the kernel interfaces (platform/kern).
//
// The kernel host process plays the kernel: "kernel" code of the driver and the file system runs
// on its threads and calls the interfaces declared under platform/kern/include. Errno values are
// Linux's, always named by their symbols.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Kernel-internal results that never reach a caller outside the kernel.
#ifndef EJUSTRETURN
#define EJUSTRETURN (-2)  // the operation was handled; return to the caller without an error
#endif
#ifndef ERESTART
#define ERESTART 85       // interrupted; the call may be restarted
#endif

// An address in the calling process's memory (see kern_uio.h), never a pointer of the host.
typedef uint64_t user_addr_t;
typedef uint64_t user_size_t;
typedef int64_t user_ssize_t;
#define USER_ADDR_NULL ((user_addr_t)0)

typedef int kern_return_t;
#define KERN_SUCCESS 0
#define KERN_FAILURE 5

// Device numbers as the system writes them: major in the top 8 bits, minor in the low 24.
inline dev_t kdev_makedev(int major, int minor)
{
    return (dev_t)((((uint32_t)major & 0xFF) << 24) | ((uint32_t)minor & 0xFFFFFF));
}
inline int kdev_major(dev_t dev) { return (int)(((uint32_t)dev >> 24) & 0xFF); }
inline int kdev_minor(dev_t dev) { return (int)((uint32_t)dev & 0xFFFFFF); }
#define NODEV ((dev_t)-1)

// Open-file flags as the kernel hands them to device and vnode entry points.
#define FREAD 0x0001
#define FWRITE 0x0002

// A loadable module's description, handed to its start and stop routines.
struct kmod_info {
    const char* name;
    const char* version;
};
typedef kmod_info kmod_info_t;
