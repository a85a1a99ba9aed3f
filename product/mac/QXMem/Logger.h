// The driver's logger and its settings node "QX_T7".
//
// Three settings, changeable at run time through sysctl: "QX_T7.LogFacility" (0: the system log,
// IOLog; other: the debug output, kprintf), "QX_T7.LogLevel" (verbosity; a negative level
// silences every gated line) and "QX_T7.Profile" (the FILE_READ profile switch). They are plain
// integers read at each call site; a change takes effect at the next check.
//
// Call sites write through the QXMEM_LOG_* macros below, which give the driver's line forms
// (function signature, source line, low 32 bits of the thread id) and their level gates.
#pragma once

#include "kern_thread.h"
#include "kern_types.h"

#include <atomic>

extern std::atomic<int> logFacility;
extern std::atomic<int> logLevel;
extern std::atomic<int> g_time_profile;

class Logger {
public:
    static std::atomic<int>* log_level;  // points at logLevel

    // Stores facility and level, creates the spin lock and registers the node with its three
    // entries. false (with an error line) when the node cannot be registered; the logger still
    // writes.
    static bool Init(int facility, int level);
    // Removes the node and its entries and frees the spin lock.
    static void Uninit();
    static void SetLogLevel(int level);
    // Formats one line (at most 4095 characters) into a 4096-byte buffer of its own and writes it
    // to the channel chosen by logFacility; the line is dropped when no buffer can be had.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

// The low 32 bits of the current thread's identity, as every line prints it.
inline unsigned int qxmem_tid()
{
    return static_cast<unsigned int>(thread_tid(current_thread()) & 0xFFFFFFFFu);
}

#define QXMEM_MODULE_NAME "QXMem"
#define QXMEM_LOG_GATE(min) (Logger::log_level->load(std::memory_order_relaxed) >= (min))

// Entry and exit traces of driver operations (level 1 and above).
#define QXMEM_LOG_ENTER()                                                                        \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(1))                                                                   \
            Logger::Printf("(tid=%08x)********Enter [%s(tid=%08x)]********\n", qxmem_tid(),     \
                           __PRETTY_FUNCTION__, qxmem_tid());                                    \
    } while (0)
#define QXMEM_LOG_LEAVE()                                                                        \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(1))                                                                   \
            Logger::Printf("(tid=%08x)********Leave [%s(tid=%08x)]********\n", qxmem_tid(),     \
                           __PRETTY_FUNCTION__, qxmem_tid());                                    \
    } while (0)

// A failed check, named by its text (level 0 and above): QXMEM_LOG_FAILED("request").
#define QXMEM_LOG_FAILED(text)                                                                   \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(0))                                                                   \
            Logger::Printf("DODI{ERR }(tid=%08x)[%s:%d]%s\n", qxmem_tid(), __PRETTY_FUNCTION__, \
                           __LINE__, text);                                                      \
    } while (0)

// Error, warning and user-visible failure lines (level 0 and above); the format carries its own
// "\n".
#define QXMEM_LOG_ERR(fmt, ...)                                                                  \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(0))                                                                   \
            Logger::Printf("DODI{ERR }(tid=%08x)[%s:%d]" fmt, qxmem_tid(), __PRETTY_FUNCTION__, \
                           __LINE__, ##__VA_ARGS__);                                             \
    } while (0)
#define QXMEM_LOG_WARN(fmt, ...)                                                                 \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(0))                                                                   \
            Logger::Printf("DODI{WARN}(tid=%08x)[%s:%d]" fmt, qxmem_tid(), __PRETTY_FUNCTION__, \
                           __LINE__, ##__VA_ARGS__);                                             \
    } while (0)
#define QXMEM_LOG_UERR(fmt, ...)                                                                 \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(0))                                                                   \
            Logger::Printf("DODI{UERR}{%s}(tid=%08x)" fmt, QXMEM_MODULE_NAME, qxmem_tid(),       \
                           ##__VA_ARGS__);                                                       \
    } while (0)

// Information and detail lines with the gate of their call site (0, 1 or 2).
#define QXMEM_LOG_INFO(min, fmt, ...)                                                            \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(min))                                                                 \
            Logger::Printf("DODI{INFO}(tid=%08x)[%s:%d]" fmt, qxmem_tid(), __PRETTY_FUNCTION__, \
                           __LINE__, ##__VA_ARGS__);                                             \
    } while (0)
#define QXMEM_LOG_DETAIL(min, fmt, ...)                                                          \
    do {                                                                                         \
        if (QXMEM_LOG_GATE(min))                                                                 \
            Logger::Printf("(tid=%08x)" fmt, qxmem_tid(), ##__VA_ARGS__);                        \
    } while (0)

// The module's start and stop routines: the logger and its node only; driver objects start per
// drive.
extern "C" kern_return_t com_vonq_scsi_VONQ_RHX_K9_start(kmod_info_t* ki, void* data);
extern "C" kern_return_t com_vonq_scsi_VONQ_RHX_K9_stop(kmod_info_t* ki, void* data);
