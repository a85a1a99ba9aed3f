// The caller's memory (copyin, copyout) and I/O descriptors (uio, uiomove).
//
// In the kernel host, a user process's memory is whatever buffers the request layer (FUSE, the
// control socket, an agent device) holds for the call: it maps them into a kern_user_space, which
// gives each one a user address that is not a host pointer, and attaches the space to the serving
// thread for the call. copyin and copyout then move bytes only inside a mapped buffer: an
// address outside every buffer, a range that runs past its buffer, a copyout into a read-only
// buffer, or a thread with no user space attached (a kernel thread) gives EFAULT.
#pragma once

#include "kern_types.h"

#include <functional>
#include <vector>

class kern_user_space {
public:
    // Maps `len` bytes at `buf`; copyout is allowed only into writable buffers.
    user_addr_t map(void* buf, size_t len);
    user_addr_t map_readonly(const void* buf, size_t len);

    // The host bytes for [uaddr, uaddr + len), or null when not wholly inside one buffer (or, for
    // `forWrite`, inside a read-only one).
    void* resolve(user_addr_t uaddr, size_t len, bool forWrite) const;

private:
    struct Region {
        user_addr_t base;
        size_t len;
        char* host;
        bool writable;
    };
    std::vector<Region> m_regions;
    user_addr_t m_next = 0x0000100000000000ull;
};

// Attaches a user space to the calling thread for the scope's life (restoring the previous one).
class kern_user_scope {
public:
    explicit kern_user_scope(const kern_user_space& space);
    ~kern_user_scope();
    kern_user_scope(const kern_user_scope&) = delete;
    kern_user_scope& operator=(const kern_user_scope&) = delete;

private:
    const kern_user_space* m_saved;
};

int copyin(user_addr_t uaddr, void* kaddr, size_t len);
int copyout(const void* kaddr, user_addr_t uaddr, size_t len);
// Copies a NUL-terminated string of at most `len` bytes (NUL included); ENAMETOOLONG when no NUL
// is met within `len`. `done` gets the bytes copied.
int copyinstr(user_addr_t uaddr, void* kaddr, size_t len, size_t* done);
int copyoutstr(const void* kaddr, user_addr_t uaddr, size_t len, size_t* done);

// I/O descriptors. For UIO_SYSSPACE an iovec base is a host pointer cast to user_addr_t
// (CAST_USER_ADDR_T); for the user spaces it is a user address of the current thread's space.
enum uio_seg { UIO_USERSPACE = 0, UIO_SYSSPACE = 2, UIO_USERSPACE32 = 5, UIO_USERSPACE64 = 8 };
enum uio_rw { UIO_READ = 0, UIO_WRITE = 1 };
#define CAST_USER_ADDR_T(p) ((user_addr_t)(uintptr_t)(p))
#define CAST_DOWN(type, addr) ((type)(uintptr_t)(addr))

struct uio;
typedef uio* uio_t;

uio_t uio_create(int iovcount, off_t offset, int spacetype, int iodirection);
void uio_free(uio_t uio);
// Adds a buffer; -1 when the descriptor already holds `iovcount` buffers.
int uio_addiov(uio_t uio, user_addr_t baseaddr, user_size_t length);
void uio_reset(uio_t uio, off_t offset, int spacetype, int iodirection);
uio_t uio_duplicate(uio_t uio);
user_ssize_t uio_resid(uio_t uio);
void uio_setresid(uio_t uio, user_ssize_t resid);  // cuts the buffers to `resid` bytes
off_t uio_offset(uio_t uio);
void uio_setoffset(uio_t uio, off_t offset);
int uio_rw(uio_t uio);
int uio_isuserspace(uio_t uio);
int uio_iovcnt(uio_t uio);
user_addr_t uio_curriovbase(uio_t uio);
user_size_t uio_curriovlen(uio_t uio);
void uio_update(uio_t uio, user_size_t count);  // steps over `count` bytes

// Moves up to `n` bytes between `cp` and the descriptor's buffers (to them for UIO_READ, from
// them for UIO_WRITE), never more than the residual count; advances offset and buffers.
// 0, EINVAL for a negative `n`, or EFAULT from a user buffer (bytes before it stay moved).
int uiomove(const char* cp, int n, uio_t uio);
int uiomove64(uint64_t kaddr, int n, uio_t uio);

// A UIO_WRITE descriptor of `size` bytes that are not in memory: uiomove takes each piece from
// `pull(destination, n)`, which fills the destination or fails (its error, and the bytes stay
// unmoved). The kernel host receives a writer's bytes straight where the driver puts them.
uio_t kern_uio_create_source(off_t offset, user_size_t size, std::function<int(void*, size_t)> pull);
