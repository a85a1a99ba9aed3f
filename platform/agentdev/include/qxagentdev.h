// Client side of an agent device: the calls the user agent makes on "/dev/qxmemN".
//
// The device is a Unix stream socket <QX_ROOT>/dev/qxmemN served by the kernel host. These calls
// give it the character device's own semantics: open attaches (EBUSY while another process has it
// open), each read returns at most one queued request and leaves that request queued when it asks
// for fewer bytes than the whole request (so a 16-byte read peeks at the header), each write hands
// one answer to the device, and close (or the death of the process) detaches. Results and errno
// follow read(2) and write(2); a read of 0 bytes is end of file (the device went away).
// Threads may call on one descriptor at once, as on a shared descriptor of the device: a call made
// while another is under way goes through a connection of its own that joined the same open, so
// one thread's waiting read never holds back another thread's write.
#pragma once

#include <string>
#include <sys/types.h>

namespace qx::agentdev {

// The socket path of a device named as the system names it ("/dev/qxmem0"): QX_ROOT is put in
// front unless the path already lies under it.
std::string socketPath(const std::string& devicePath);

// Opens the device (flags as for open(2); only the access mode is looked at). A descriptor, or -1
// with errno: ENOENT when no such device exists, EBUSY when another process holds it open.
int open(const char* devicePath, int flags);

// Copies at most `size` bytes of the request at the head of the queue into `buffer`, waiting until
// one is queued. Returns the byte count, 0 at end of file, or -1 with errno.
ssize_t read(int fd, void* buffer, size_t size);

// Hands one answer to the device. Returns the byte count the device took, or -1 with errno (EINVAL
// for fewer than 24 bytes or an oversized payload, EPIPE when the device went away).
ssize_t write(int fd, const void* buffer, size_t size);

// Detaches from the device; -1 with errno when `fd` is not open.
int close(int fd);

} // namespace qx::agentdev
