#include "ProtocolSysctl.h"

#include <cerrno>

#if __has_include("qxbsd_sysctl.h")
#include "qxbsd_sysctl.h"

int ProtocolSysctlByName(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen)
{
    return sysctlbyname(name, oldp, oldlenp, newp, newlen);
}
#else
// Without the platform's sysctl the setting does not exist: the caller logs that and goes on.
int ProtocolSysctlByName(const char*, void*, size_t*, const void*, size_t)
{
    errno = ENOENT;
    return -1;
}
#endif
