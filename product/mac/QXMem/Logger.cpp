/*
 * Holds the logging settings, publishes them as sysctl entries and writes the formatted lines. The
 * sysctl entries point straight at the atomics that the macros and Printf read, so a new value
 * needs no further call. Init and Uninit pair up through the module's start and stop routines.
 */
#include "Logger.h"

#include "DODIMacros.h"
#include "kern_locks.h"
#include "kern_log.h"
#include "kern_malloc.h"
#include "kern_sysctl.h"

#include <cstdarg>
#include <cstdio>

std::atomic<int> logFacility{0};
std::atomic<int> logLevel{0};
std::atomic<int> g_time_profile{0};

std::atomic<int>* Logger::log_level = &logLevel;

namespace {

const size_t kLineBuffer = 4096;

// Set up by Init, torn down by Uninit (module start and stop run one at a time).
lck_grp_t* g_lockGroup = nullptr;
lck_spin_t* g_spinLock = nullptr;
sysctl_oid* g_node = nullptr;

} // namespace

bool Logger::Init(int facility, int level)
{
    logFacility = facility;
    logLevel = level;
    // The node marks a completed set-up, so a repeated Init registers nothing twice.
    if (g_node)  // already set up: only the two settings change
        return true;
    if (!g_lockGroup)
        g_lockGroup = lck_grp_alloc_init(QX_MAKER_PREFIX ".scsi.QX-T7.Logger", nullptr);
    if (g_lockGroup && !g_spinLock)
        g_spinLock = lck_spin_alloc_init(g_lockGroup, nullptr);
    g_node = sysctl_add_node(nullptr, "QX_T7", CTLFLAG_RW);
    if (!g_node || !sysctl_add_int(g_node, "LogFacility", CTLFLAG_RW, &logFacility) ||
        !sysctl_add_int(g_node, "LogLevel", CTLFLAG_RW, &logLevel) ||
        !sysctl_add_int(g_node, "Profile", CTLFLAG_RW, &g_time_profile)) {
        QXMEM_LOG_FAILED("sysctl QX_T7");
        // Only the node is taken back after a failure. The lock and its group stay for the next
        // Init, which reuses them, or for Uninit, which frees them.
        if (g_node)
            sysctl_unregister_oid(g_node, true);
        g_node = nullptr;
        return false;
    }
    return true;
}

void Logger::Uninit()
{
    if (g_node)
        sysctl_unregister_oid(g_node, true);
    g_node = nullptr;
    // The lock goes before its group, because freeing it still needs the group.
    if (g_spinLock)
        lck_spin_free(g_spinLock, g_lockGroup);
    g_spinLock = nullptr;
    if (g_lockGroup)
        lck_grp_free(g_lockGroup);
    g_lockGroup = nullptr;
}

void Logger::SetLogLevel(int level)
{
    logLevel = level;
}

void Logger::Printf(const char* format, ...)
{
    char* buffer = static_cast<char*>(kalloc(kLineBuffer));
    if (!buffer)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kLineBuffer, format, args);
    va_end(args);
    // The finished text is passed as an argument to "%s", so a percent sign in it is not read as a
    // format again.
    if (logFacility.load(std::memory_order_relaxed) == 0)
        IOLog("%s", buffer);
    else
        kprintf("%s", buffer);
    kfree(buffer, kLineBuffer);
}

// The result of Init is ignored: without the sysctl node the module still loads and logs, at level
// 0 to the system log.
extern "C" kern_return_t com_vonq_scsi_VONQ_RHX_K9_start(kmod_info_t*, void*)
{
    g_time_profile = 0;  // as a fresh load of the module has it
    Logger::Init(0, 0);
    return KERN_SUCCESS;
}

extern "C" kern_return_t com_vonq_scsi_VONQ_RHX_K9_stop(kmod_info_t*, void*)
{
    Logger::Uninit();
    return KERN_SUCCESS;
}
