/*
 * Decides which log lines are written and formats them for the kernel log. A log macro asks
 * zkudfr_trace_me about the level of its module and category and only then calls
 * zkudfr_logger_printf, which picks IOLog or kprintf for each line. The level table is filled at
 * load, stays open to change through sysctl, and is set again by zkudfr_trace_mount_init.
 * zkudfr_logger_init creates a lock in the extension's lock group, so the group must exist before
 * it runs.
 */
#include "zkudfr_logger.h"

#include "zkudfr_kext.h"

#include "kern_locks.h"
#include "kern_log.h"
#include "kern_malloc.h"
#include "kern_sysctl.h"

#include <cstdarg>
#include <cstdio>
#include <string>

zkudfr_tunables zkudfr_tunable;
std::atomic<int> zkudfr_trace_levels[ZKUDFR_TRACE_MODULES][ZKUDFR_TRACE_CATEGORIES];
std::atomic<int> zkudfr_lock_levels{0};

const char* const zkudfr_trace_module_names[ZKUDFR_TRACE_MODULES] = {
    "cache", "debug_malloc", "descriptors", "endian", "extent", "fields", "logger", "metadata",
    "mountinfo", "zkfsctrl", "process", "readwrite", "sbmp", "session", "time", "trace",
    "utilities", "dodi", "vfamdev", "vfsops", "vnops", "volume_isolation", "scsi",
};

namespace {

const char* const kCategoryNames[ZKUDFR_TRACE_CATEGORIES] = {"error", "warning", "info",
                                                             "controlflow"};
constexpr size_t kLineSize = 4096;

lck_spin_t* g_logger_lock = nullptr;  // exists while the logger is started
sysctl_oid* g_node = nullptr;
sysctl_oid* g_trace_node = nullptr;

// Warning and info start at -1, which fails even a needed level of 0. The modules in kChatty get 1
// instead, which admits lines that need 0 or 1.
void setLoadLevels()
{
    static const int kChatty[] = {ZKUDFR_MOD_CACHE,    ZKUDFR_MOD_EXTENT,  ZKUDFR_MOD_METADATA,
                                  ZKUDFR_MOD_ZKFSCTRL, ZKUDFR_MOD_READWRITE, ZKUDFR_MOD_SBMP,
                                  ZKUDFR_MOD_DODI,     ZKUDFR_MOD_VFAMDEV, ZKUDFR_MOD_VFSOPS,
                                  ZKUDFR_MOD_VNOPS};
    zkudfr_lock_levels = 0;
    for (auto& m : zkudfr_trace_levels) {
        m[ZKUDFR_TRACE_ERROR] = 65535;
        m[ZKUDFR_TRACE_WARNING] = -1;
        m[ZKUDFR_TRACE_INFO] = -1;
        m[ZKUDFR_TRACE_CONTROLFLOW] = 1;
    }
    for (int m : kChatty) {
        zkudfr_trace_levels[m][ZKUDFR_TRACE_WARNING] = 1;
        zkudfr_trace_levels[m][ZKUDFR_TRACE_INFO] = 1;
    }
}

}  // namespace

bool zkudfr_trace_me(int category, int needed, int module)
{
    if (category < 0 || category >= ZKUDFR_TRACE_CATEGORIES || module < 0 ||
        module >= ZKUDFR_TRACE_MODULES)
        return false;
    return zkudfr_trace_levels[module][category].load(std::memory_order_relaxed) >= needed;
}

int zkudfr_trace_init()
{
    // Runs before the test for an existing node, so a repeated call puts the load levels back and
    // still returns 0.
    setLoadLevels();
    if (g_trace_node)
        return 0;
    g_trace_node = sysctl_add_node(nullptr, "qxfamfstrc", CTLFLAG_RW);
    if (!g_trace_node)
        return EEXIST;
    sysctl_add_int(g_trace_node, "lock_levels", CTLFLAG_RW, &zkudfr_lock_levels);
    for (int m = 0; m < ZKUDFR_TRACE_MODULES; ++m)
        for (int c = 0; c < ZKUDFR_TRACE_CATEGORIES; ++c) {
            // Module 0 with category 0 gives "cache_error"; both name tables must therefore keep
            // the order of their enums.
            const std::string name =
                std::string(zkudfr_trace_module_names[m]) + "_" + kCategoryNames[c];
            sysctl_add_int(g_trace_node, name.c_str(), CTLFLAG_RW, &zkudfr_trace_levels[m][c]);
        }
    return 0;
}

void zkudfr_trace_term()
{
    if (g_trace_node)
        sysctl_unregister_oid(g_trace_node, true);
    g_trace_node = nullptr;
}

void zkudfr_trace_mount_init(int level)
{
    // A non-zero "lock_levels" keeps levels set through sysctl from being overwritten by the next
    // mount.
    if (zkudfr_lock_levels.load() != 0)
        return;
    for (auto& m : zkudfr_trace_levels) {
        // At -1 a line that needs 0 is dropped, so a negative argument silences errors as well.
        if (level < 0) {
            for (auto& c : m)
                c = -1;
        } else {
            m[ZKUDFR_TRACE_ERROR] = level;
            m[ZKUDFR_TRACE_WARNING] = level;
            m[ZKUDFR_TRACE_INFO] = -1;
            m[ZKUDFR_TRACE_CONTROLFLOW] = -1;
        }
    }
}

uint64_t zkudfr_profile_rate(uint64_t bytes, uint64_t ms)
{
    // Dividing by ms first truncates: 104857600 bytes in 1000 ms give 104857 per ms, and x 8000000
    // / 2^30 gives 781, that is 0.781 gigabit per second.
    return ms ? bytes / ms * 8000000ull / (1ull << 30) : 0;
}

void zkudfr_logger_printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Without the tag there is nothing to allocate from, so an early or late line is formatted on
    // the stack.
    if (!g_logger_lock || !zkudfr_malloc_tag) {
        char line[kLineSize];
        std::vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        IOLog("%s", line);
        return;
    }
    // A buffer per line, so that no lock is needed to write.
    char* line = static_cast<char*>(OSMalloc(kLineSize, zkudfr_malloc_tag));
    // Out of memory drops the line; the caller is not told.
    if (!line) {
        va_end(ap);
        return;
    }
    std::vsnprintf(line, kLineSize, format, ap);
    va_end(ap);
    if (zkudfr_tunable.LogFacility.load(std::memory_order_relaxed) == 0)
        IOLog("%s", line);
    else
        kprintf("%s", line);
    OSFree(line, kLineSize, zkudfr_malloc_tag);
}

int zkudfr_logger_init()
{
    if (g_logger_lock)
        return EBUSY;
    g_logger_lock = lck_spin_alloc_init(zkudfr_lck_grp, nullptr);
    if (!g_logger_lock)
        return ENOMEM;
    g_node = sysctl_add_node(nullptr, "qxfamfs", CTLFLAG_RW);
    // A missing node is no failure: logging works without it and the tunables keep their load
    // values.
    if (g_node) {
        sysctl_add_int(g_node, "LogFacility", CTLFLAG_RW, &zkudfr_tunable.LogFacility);
        sysctl_add_int(g_node, "MallocTrace", CTLFLAG_RW, &zkudfr_tunable.MallocTrace);
        sysctl_add_int(g_node, "MaxWriteMetaRetry", CTLFLAG_RW, &zkudfr_tunable.MaxWriteMetaRetry);
        sysctl_add_int(g_node, "ReadCacheSize", CTLFLAG_RW, &zkudfr_tunable.ReadCacheSize);
        sysctl_add_int(g_node, "Profile", CTLFLAG_RW, &zkudfr_tunable.Profile);
    }
    return 0;
}

void zkudfr_logger_term()
{
    if (g_node)
        sysctl_unregister_oid(g_node, true);
    g_node = nullptr;
    if (g_logger_lock)
        lck_spin_free(g_logger_lock, zkudfr_lck_grp);
    g_logger_lock = nullptr;
}
