// The file system's logger: one line per call to the kernel log (IOLog, or kprintf when
// "LogFacility" is set), every call site gated by a per-module, per-category trace level; the
// tunables of the sysctl node "qxfamfs" and the level table of "qxfamfstrc".
//
// Extension-wide: the tunables, the level table and the logger live from module start to module
// stop. Levels and tunables are plain atomics read without locks.
#pragma once

#include "kern_thread.h"

#include <atomic>
#include <cstdint>

enum zkudfr_trace_category {
    ZKUDFR_TRACE_ERROR = 0,
    ZKUDFR_TRACE_WARNING = 1,
    ZKUDFR_TRACE_INFO = 2,
    ZKUDFR_TRACE_CONTROLFLOW = 3,
    ZKUDFR_TRACE_CATEGORIES = 4,
};

// Modules, in the order of their index.
enum zkudfr_trace_module {
    ZKUDFR_MOD_CACHE, ZKUDFR_MOD_DEBUG_MALLOC, ZKUDFR_MOD_DESCRIPTORS, ZKUDFR_MOD_ENDIAN,
    ZKUDFR_MOD_EXTENT, ZKUDFR_MOD_FIELDS, ZKUDFR_MOD_LOGGER, ZKUDFR_MOD_METADATA,
    ZKUDFR_MOD_MOUNTINFO, ZKUDFR_MOD_ZKFSCTRL, ZKUDFR_MOD_PROCESS, ZKUDFR_MOD_READWRITE,
    ZKUDFR_MOD_SBMP, ZKUDFR_MOD_SESSION, ZKUDFR_MOD_TIME, ZKUDFR_MOD_TRACE, ZKUDFR_MOD_UTILITIES,
    ZKUDFR_MOD_DODI, ZKUDFR_MOD_VFAMDEV, ZKUDFR_MOD_VFSOPS, ZKUDFR_MOD_VNOPS,
    ZKUDFR_MOD_VOLUME_ISOLATION, ZKUDFR_MOD_SCSI,
    ZKUDFR_TRACE_MODULES,
};

// Tunables of the node "qxfamfs" (read-write integers; the values here are those at load).
struct zkudfr_tunables {
    std::atomic<int> LogFacility{0};   // 0: IOLog; other: kprintf
    std::atomic<int> MallocTrace{0};   // read once at module start
    std::atomic<int> MaxWriteMetaRetry{3};
    std::atomic<int> ReadCacheSize{1048576};
    std::atomic<int> Profile{0};
};
extern zkudfr_tunables zkudfr_tunable;

// The level table of the node "qxfamfstrc" and its "lock_levels".
extern std::atomic<int> zkudfr_trace_levels[ZKUDFR_TRACE_MODULES][ZKUDFR_TRACE_CATEGORIES];
extern std::atomic<int> zkudfr_lock_levels;
extern const char* const zkudfr_trace_module_names[ZKUDFR_TRACE_MODULES];

// True when a line of `category` that needs `needed` is written for `module`.
bool zkudfr_trace_me(int category, int needed, int module);
// Sets the load-time levels and registers "qxfamfstrc" / unregisters it.
int zkudfr_trace_init();
void zkudfr_trace_term();
// The reset of every mount (level: the mount argument), unless "lock_levels" is set.
void zkudfr_trace_mount_init(int level);

// The rate of a Profile line in thousandths of a gigabit (2^30 bits) per second: the bytes per
// millisecond x 8 000 000 / 2^30; 0 under 1 ms.
uint64_t zkudfr_profile_rate(uint64_t bytes, uint64_t ms);

// Writes one line (cut at 4095 characters); before zkudfr_logger_init, to the system log.
void zkudfr_logger_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Registers "qxfamfs" with its tunables / unregisters it. Needs the allocation tag.
int zkudfr_logger_init();
void zkudfr_logger_term();

inline unsigned int zkudfr_tid()
{
    return static_cast<unsigned int>(thread_tid(current_thread()) & 0xFFFFFFFFu);
}

#define ZKUDFR_LOG(category, needed, module, ...)                                                 \
    do {                                                                                          \
        if (zkudfr_trace_me((category), (needed), (module)))                                      \
            zkudfr_logger_printf(__VA_ARGS__);                                                    \
    } while (0)

// Error, warning and information lines with thread, function and line.
#define DODI_ERR(module, fmt, ...)                                                                \
    ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, module, "DODI{ERR }(tid=%08x)[%s:%d]" fmt, zkudfr_tid(),   \
               __func__, __LINE__, ##__VA_ARGS__)
#define DODI_WARN(module, fmt, ...)                                                               \
    ZKUDFR_LOG(ZKUDFR_TRACE_WARNING, 0, module, "DODI{WARN}(tid=%08x)[%s:%d]" fmt, zkudfr_tid(), \
               __func__, __LINE__, ##__VA_ARGS__)
#define DODI_INFO(module, needed, fmt, ...)                                                       \
    ZKUDFR_LOG(ZKUDFR_TRACE_INFO, needed, module, "DODI{INFO}(tid=%08x)[%s:%d]" fmt,             \
               zkudfr_tid(), __func__, __LINE__, ##__VA_ARGS__)
// A failed condition, and an error number.
#define DODI_CHECK_FAILED(module, text) DODI_ERR(module, "%s\n", text)
#define DODI_ERRNO(module, err) DODI_ERR(module, "err=%d\n", (int)(err))
// Control-flow lines.
#define ZKUDFR_ENTER(module, needed)                                                              \
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, needed, module, "********Enter [%s(tid=%08x)]********\n", \
               __func__, zkudfr_tid())
#define ZKUDFR_LEAVE(module, needed, err)                                                         \
    ZKUDFR_LOG(ZKUDFR_TRACE_CONTROLFLOW, needed, module,                                          \
               "********Leave [%s(tid=%08x) (err=%d)]********\n", __func__, zkudfr_tid(),         \
               (int)(err))
