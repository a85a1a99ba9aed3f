/*
 * Moves bytes between kernel buffers and a simulated user address space. A kern_user_space hands
 * out made-up addresses for host buffers, and a scope object makes it the current one for the
 * thread, so copyin and copyout can turn such an address back into a host pointer or fail with
 * EFAULT. A uio describes a transfer as a list of buffers plus a file offset; uiomove walks it,
 * picks the copy method by address space and direction, and advances it after each step.
 */
#include "kern_uio.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

thread_local const kern_user_space* t_space = nullptr;

struct IoVec {
    user_addr_t base;
    user_size_t len;
};

} // namespace

struct uio {
    std::vector<IoVec> iov;  // the buffers not yet used up, from the current one on
    size_t maxIov = 0;
    off_t offset = 0;
    int seg = UIO_SYSSPACE;
    int rw = UIO_READ;
    std::function<int(void*, size_t)> pull;  // a source descriptor's bytes
};

// The next base is the length rounded up to a page plus one more page: 1 byte advances it by 8192,
// 4097 bytes by 12288. An access running off one buffer thus never lands in the next.
user_addr_t kern_user_space::map(void* buf, size_t len)
{
    Region r{m_next, len, static_cast<char*>(buf), true};
    m_regions.push_back(r);
    m_next += ((len + 4095) & ~size_t(4095)) + 4096;  // a gap after each buffer
    return r.base;
}

user_addr_t kern_user_space::map_readonly(const void* buf, size_t len)
{
    user_addr_t a = map(const_cast<void*>(buf), len);
    m_regions.back().writable = false;
    return a;
}

// The whole range must lie in one region. For a region of 100 bytes, offset 90 with length 10
// resolves and length 11 gives null, as does a write to a read-only region.
void* kern_user_space::resolve(user_addr_t uaddr, size_t len, bool forWrite) const
{
    for (const Region& r : m_regions) {
        if (uaddr < r.base || uaddr - r.base > r.len)
            continue;
        size_t off = static_cast<size_t>(uaddr - r.base);
        if (len > r.len - off || (forWrite && !r.writable))
            return nullptr;
        return r.host + off;
    }
    return nullptr;
}

kern_user_scope::kern_user_scope(const kern_user_space& space) : m_saved(t_space)
{
    t_space = &space;
}

kern_user_scope::~kern_user_scope()
{
    t_space = m_saved;
}

int copyin(user_addr_t uaddr, void* kaddr, size_t len)
{
    if (len == 0)
        return 0;
    const void* src = t_space ? t_space->resolve(uaddr, len, false) : nullptr;
    if (!src || !kaddr)
        return EFAULT;
    std::memcpy(kaddr, src, len);
    return 0;
}

int copyout(const void* kaddr, user_addr_t uaddr, size_t len)
{
    if (len == 0)
        return 0;
    void* dst = t_space ? t_space->resolve(uaddr, len, true) : nullptr;
    if (!dst || !kaddr)
        return EFAULT;
    std::memcpy(dst, kaddr, len);
    return 0;
}

// The count in done includes the NUL: "ab" with room for 8 gives 3. Without a NUL in len bytes the
// result is ENAMETOOLONG, and the output is then unterminated.
int copyinstr(user_addr_t uaddr, void* kaddr, size_t len, size_t* done)
{
    size_t n = 0;
    char* out = static_cast<char*>(kaddr);
    int err = ENAMETOOLONG;
    for (; n < len; ++n) {
        char c;
        if (copyin(uaddr + n, &c, 1) != 0) {
            err = EFAULT;
            break;
        }
        out[n] = c;
        if (c == '\0') {
            ++n;
            err = 0;
            break;
        }
    }
    if (done)
        *done = n;
    return err;
}

// For "abc", len 4 copies 4 bytes with the NUL. With len 3 the three letters are still copied,
// without a NUL, and the result is ENAMETOOLONG.
int copyoutstr(const void* kaddr, user_addr_t uaddr, size_t len, size_t* done)
{
    const char* in = static_cast<const char*>(kaddr);
    size_t n = strnlen(in, len);
    int err = 0;
    if (n == len) {
        err = ENAMETOOLONG;
    } else {
        ++n;  // the NUL
    }
    if (copyout(in, uaddr, n) != 0) {
        err = EFAULT;
        n = 0;
    }
    if (done)
        *done = n;
    return err;
}

uio_t uio_create(int iovcount, off_t offset, int spacetype, int iodirection)
{
    if (iovcount < 0)
        return nullptr;
    uio* u = new (std::nothrow) uio;
    if (!u)
        return nullptr;
    u->maxIov = static_cast<size_t>(iovcount);
    u->offset = offset;
    u->seg = spacetype;
    u->rw = iodirection;
    return u;
}

void uio_free(uio_t uio)
{
    delete uio;
}

// Used-up buffers stay in the list with length 0, so they count against the limit until uio_reset
// clears it.
int uio_addiov(uio_t uio, user_addr_t baseaddr, user_size_t length)
{
    if (!uio || uio->iov.size() >= uio->maxIov)
        return -1;
    uio->iov.push_back({baseaddr, length});
    return 0;
}

void uio_reset(uio_t uio, off_t offset, int spacetype, int iodirection)
{
    uio->iov.clear();
    uio->pull = nullptr;
    uio->offset = offset;
    uio->seg = spacetype;
    uio->rw = iodirection;
}

uio_t uio_duplicate(uio_t uio)
{
    if (!uio)
        return nullptr;
    return new (std::nothrow) struct uio(*uio);
}

user_ssize_t uio_resid(uio_t uio)
{
    if (!uio)
        return 0;
    user_size_t total = 0;
    for (const IoVec& v : uio->iov)
        total += v.len;
    return static_cast<user_ssize_t>(total);
}

// Trims from the end: lengths 10 and 20 with resid 15 become 10 and 5. It cannot lengthen a
// buffer, and a negative value counts as 0.
void uio_setresid(uio_t uio, user_ssize_t resid)
{
    user_size_t left = resid > 0 ? static_cast<user_size_t>(resid) : 0;
    for (IoVec& v : uio->iov) {
        v.len = std::min(v.len, left);
        left -= v.len;
    }
}

off_t uio_offset(uio_t uio)
{
    return uio ? uio->offset : 0;
}

void uio_setoffset(uio_t uio, off_t offset)
{
    uio->offset = offset;
}

int uio_rw(uio_t uio)
{
    return uio->rw;
}

int uio_isuserspace(uio_t uio)
{
    return uio->seg != UIO_SYSSPACE;
}

int uio_iovcnt(uio_t uio)
{
    return static_cast<int>(std::count_if(uio->iov.begin(), uio->iov.end(),
                                          [](const IoVec& v) { return v.len > 0; }));
}

user_addr_t uio_curriovbase(uio_t uio)
{
    for (const IoVec& v : uio->iov)
        if (v.len > 0)
            return v.base;
    return 0;
}

user_size_t uio_curriovlen(uio_t uio)
{
    for (const IoVec& v : uio->iov)
        if (v.len > 0)
            return v.len;
    return 0;
}

// With lengths 10 and 20, a count of 15 empties the first buffer and moves the second's base on by
// 5, leaving 15.
void uio_update(uio_t uio, user_size_t count)
{
    uio->offset += static_cast<off_t>(count);
    for (IoVec& v : uio->iov) {
        if (count == 0)
            break;
        user_size_t step = std::min(v.len, count);
        v.base += step;
        v.len -= step;
        count -= step;
    }
}

// UIO_READ copies from cp into the uio's buffers, UIO_WRITE the other way. Running out of buffers
// is no error: the call returns 0 and uio_resid shows what is left. After a failure, the steps
// already done remain counted in the uio.
int uiomove(const char* cp, int n, uio_t uio)
{
    if (n < 0 || !uio)
        return EINVAL;
    char* kbuf = const_cast<char*>(cp);
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
        user_size_t len = uio_curriovlen(uio);
        if (len == 0)
            break;
        user_addr_t base = uio_curriovbase(uio);
        size_t step = static_cast<size_t>(std::min<user_size_t>(len, left));
        int err = 0;
        if (uio->pull) {
            if (uio->rw != UIO_WRITE)
                return EFAULT;
            err = uio->pull(kbuf, step);
        } else if (uio->seg == UIO_SYSSPACE) {
            char* p = CAST_DOWN(char*, base);
            if (uio->rw == UIO_READ)
                std::memcpy(p, kbuf, step);
            else
                std::memcpy(kbuf, p, step);
        } else if (uio->rw == UIO_READ) {
            err = copyout(kbuf, base, step);
        } else {
            err = copyin(base, kbuf, step);
        }
        if (err)
            return err;
        uio_update(uio, step);
        kbuf += step;
        left -= step;
    }
    return 0;
}

int uiomove64(uint64_t kaddr, int n, uio_t uio)
{
    return uiomove(reinterpret_cast<const char*>(static_cast<uintptr_t>(kaddr)), n, uio);
}

uio_t kern_uio_create_source(off_t offset, user_size_t size, std::function<int(void*, size_t)> pull)
{
    uio_t u = uio_create(1, offset, UIO_SYSSPACE, UIO_WRITE);
    if (!u)
        return nullptr;
    u->pull = std::move(pull);
    // Base 0 is never dereferenced, because uiomove tests for pull before it looks at the address
    // space.
    uio_addiov(u, 0, size);
    return u;
}
