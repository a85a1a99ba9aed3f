// The kernel's log: IOLog (the system log) and kprintf (the debug output).
//
// Each channel is a file under QX_ROOT: the system log "<QX_ROOT>/var/log/qxkernd.log", the debug
// output "<QX_ROOT>/var/log/qxkernd-debug.log". Text is written as given (callers end their lines
// with "\n"), one write per call, so lines of different threads never mix inside a line. Tests
// point a channel at a file of their own with kern_log_set_path. Each file is size-limited as the
// logger's own files are: one larger than the limit (10485760 bytes) makes the next text begin a
// new file, the full one becoming "<path>.1" (older ones "<path>.2" and so on), and at most 8
// files of a channel are kept, the oldest removed. Left out: time stamps and the message buffer
// of a real kernel; a channel that cannot be opened drops its text and says so on standard error
// once.
#pragma once

#include <cstdint>
#include <string>

enum kern_log_channel { KERN_LOG_SYSTEM = 0, KERN_LOG_DEBUG = 1 };

void IOLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `text` as it is to a channel.
void kern_log_write(kern_log_channel channel, const std::string& text);

// The largest size a file reaches before the next text begins a new one, and how many files of a
// channel (the live one included, at least one) are kept.
void kern_log_set_limits(uint64_t maxBytes, unsigned maxFiles);

// Sends a channel to `path` from now on; an empty path goes back to the default under QX_ROOT
// (resolved at the next write).
void kern_log_set_path(kern_log_channel channel, const std::string& path);
std::string kern_log_path(kern_log_channel channel);

// Writes "panic: <message>\n" to the system log and standard error, then aborts the process.
[[noreturn]] void panic(const char* format, ...) __attribute__((format(printf, 1, 2)));
