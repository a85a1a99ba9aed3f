/*
 * Serves sysctlbyname from two sources. The name kern.aiothreads is answered inside the process,
 * from a value kept under a lock; every other name is sent to the kernel host as one request, and
 * its reply is unpacked into the caller's buffers.
 */
#include "qxbsd_sysctl.h"
#include "qxbsd_vfs.h"

#include "qxkernd_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const int kDefaultAioThreads = 16;

// Guards the two values below.
std::mutex g_mutex;
bool g_aioThreadsSet = false;
int g_aioThreads = 0;

// The caller holds g_mutex. A value set through sysctlbyname wins, then QX_AIOTHREADS if it is a
// whole number from 0 to 1048576, then the default.
int aioThreads()
{
    if (g_aioThreadsSet)
        return g_aioThreads;
    const char* env = std::getenv("QX_AIOTHREADS");
    if (env && *env) {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        if (*end == '\0' && v >= 0 && v <= 1 << 20)
            return static_cast<int>(v);
    }
    return kDefaultAioThreads;
}

// A name of the kernel host's sysctl tree ("qxfamfs.Profile", "QX_T7.LogLevel").
int kernelSysctl(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen)
{
    qx::msg::Writer w;
    w.str(name);
    // Without a buffer the room is zero, and the call only asks for the length.
    const size_t room = oldp && oldlenp ? *oldlenp : 0;
    w.u32(static_cast<uint32_t>(std::min<size_t>(room, qx::control::kMaxRegion)));
    w.blob(newp, newp ? newlen : 0);
    std::vector<uint8_t> reply;
    const int err = qx::bsd::kernelCall(qx::control::kOpSysctlByName, w.bytes, &reply);
    if (err < 0) {
        errno = ENOENT; // no kernel host: no such node
        return -1;
    }
    qx::msg::Reader r(reply);
    const uint32_t length = r.u32();
    const std::vector<uint8_t> old = r.blob(room);
    if (err != 0 || r.bad) {
        errno = err != 0 ? err : EIO;
        return -1;
    }
    if (oldp && !old.empty())
        std::memcpy(oldp, old.data(), old.size());
    // With a buffer this is the number of bytes copied; without one it is the length the host
    // reported, so that the caller can size a buffer.
    if (oldlenp)
        *oldlenp = oldp ? old.size() : length;
    return 0;
}

} // namespace

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen)
{
    if (!name) {
        errno = EFAULT;
        return -1;
    }
    if (std::strcmp(name, "kern.aiothreads") != 0)
        return kernelSysctl(name, oldp, oldlenp, newp, newlen);
    std::lock_guard<std::mutex> lock(g_mutex);
    // The old value goes out before the new one is read, so a call that passes both gets the
    // previous setting, even if the new one is then refused.
    if (oldlenp) {
        if (oldp) {
            if (*oldlenp < sizeof(int)) {
                errno = ENOMEM;
                return -1;
            }
            int v = aioThreads();
            std::memcpy(oldp, &v, sizeof v);
        }
        *oldlenp = sizeof(int);
    }
    if (newp) {
        if (newlen != sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        int v;
        // Copied bytewise, as newp need not be aligned for an int.
        std::memcpy(&v, newp, sizeof v);
        if (v < 0) {
            errno = EINVAL;
            return -1;
        }
        g_aioThreads = v;
        g_aioThreadsSet = true;
    }
    return 0;
}
