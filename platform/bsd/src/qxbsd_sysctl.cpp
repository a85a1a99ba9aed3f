#include "qxbsd_sysctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const int kDefaultAioThreads = 16;

std::mutex g_mutex;
bool g_aioThreadsSet = false;
int g_aioThreads = 0;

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

} // namespace

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen)
{
    if (!name) {
        errno = EFAULT;
        return -1;
    }
    if (std::strcmp(name, "kern.aiothreads") != 0) {
        errno = ENOENT;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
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
