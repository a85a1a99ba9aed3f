// The one system setting the protocol object reads and raises ("kern.aiothreads").
#pragma once

#include <cstddef>

// sysctlbyname: 0, or -1 with errno.
int ProtocolSysctlByName(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);
