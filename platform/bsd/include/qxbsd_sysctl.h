// sysctlbyname(3) for the settings the user-space programs read or set by name.
//
// Every name but the one below goes to the kernel host's sysctl tree ("qxfamfs.Profile",
// "QX_T7.LogLevel") over its control socket; without a kernel host no name exists (ENOENT).
//
// "kern.aiothreads" (int): the number of threads that serve asynchronous reads. Linux has no such
// setting (glibc's aio threads are not limited by one); it reads as $QX_AIOTHREADS when that is a
// number, else 16. A write is accepted and remembered for the process.
#pragma once

#include <cstddef>

// Returns 0, or -1 with errno (ENOENT for an unknown name).
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);
