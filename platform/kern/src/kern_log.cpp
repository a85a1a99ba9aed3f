/*
 * Formats kernel messages and appends them to one of two log files, system or debug, rotating a
 * file once it outgrows the size limit. IOLog, kprintf and panic build their text first and hand
 * it to kern_log_write, which opens the channel, rotates if needed, opens again and writes. One
 * mutex guards the channels and the limits, so a message goes out whole before another thread's
 * starts. Nothing that holds that mutex may log, as it is not recursive.
 */
#include "kern_log.h"

#include "qxroot.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

struct Channel {
    const char* defaultPath;
    std::string path;     // chosen path; empty: the default
    // Compared with the wanted path before each write, so a changed path takes effect on the next
    // message without an explicit reopen.
    std::string openPath; // path of fd
    int fd = -1;
    // Limits the stderr notice to one per run of failed opens; a successful open arms it again.
    bool complained = false;
};

std::mutex g_logMutex;
uint64_t g_maxBytes = 10485760;  // guarded by g_logMutex
unsigned g_maxFiles = 8;         // guarded by g_logMutex
Channel g_channels[2] = {{"/var/log/qxkernd.log", {}, {}, -1, false},
                         {"/var/log/qxkernd-debug.log", {}, {}, -1, false}};

std::string resolvedPath(const Channel& c)
{
    return c.path.empty() ? qx::rootPath(c.defaultPath) : c.path;
}

// Called with g_logMutex held.
bool ensureOpen(Channel& c)
{
    std::string want = resolvedPath(c);
    if (c.fd >= 0 && c.openPath == want)
        return true;
    if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
    }
    std::string dir = want.substr(0, want.find_last_of('/'));
    if (!dir.empty())
        qx::makeFolders(dir);
    c.fd = ::open(want.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (c.fd < 0) {
        if (!c.complained)
            std::fprintf(stderr, "qxkern: cannot open kernel log %s\n", want.c_str());
        c.complained = true;
        return false;
    }
    c.openPath = want;
    c.complained = false;
    return true;
}

// Called with g_logMutex held: a file larger than the limit becomes "<path>.1" (older ones move
// up by one, the one beyond the count goes) and the next line begins a new file.
void rotateIfFull(Channel& c)
{
    struct stat st;
    // The size is checked before the write, so a file may pass the limit by one message. A failed
    // fstat just skips the rotation.
    if (c.fd < 0 || ::fstat(c.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= g_maxBytes)
        return;
    ::close(c.fd);
    c.fd = -1;
    const std::string path = c.openPath;
    auto older = [&path](unsigned n) { return n == 0 ? path : path + "." + std::to_string(n); };
    ::unlink(older(g_maxFiles - 1).c_str());
    // Goes from the oldest down so that no rename overwrites a file still to be moved. With 8
    // files, .7 is removed, .6 becomes .7, and at last the live file becomes .1. With 1 file the
    // live file itself is unlinked and nothing is renamed.
    for (unsigned n = g_maxFiles - 1; n > 0; --n)
        ::rename(older(n - 1).c_str(), older(n).c_str());
}

std::string vformat(const char* format, va_list args)
{
    va_list copy;
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the pass
    // that prints.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

} // namespace

void kern_log_write(kern_log_channel channel, const std::string& text)
{
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    Channel& c = g_channels[channel == KERN_LOG_DEBUG ? 1 : 0];
    if (!ensureOpen(c))
        return;
    rotateIfFull(c);
    // Rotation leaves fd at -1, and this call then creates the new file. Without a rotation it
    // returns at once.
    if (!ensureOpen(c))
        return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = ::write(c.fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        // A write may take only part of the text; the loop goes on from there, and any error other
        // than EINTR drops the rest.
        p += w;
        left -= static_cast<size_t>(w);
    }
}

void kern_log_set_limits(uint64_t maxBytes, unsigned maxFiles)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_maxBytes = maxBytes;
    // The count includes the live file, so it is at least 1; rotateIfFull subtracts 1 from it and
    // would wrap at 0.
    g_maxFiles = std::max(1u, maxFiles);
}

void kern_log_set_path(kern_log_channel channel, const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    Channel& c = g_channels[channel == KERN_LOG_DEBUG ? 1 : 0];
    c.path = path;
}

std::string kern_log_path(kern_log_channel channel)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return resolvedPath(g_channels[channel == KERN_LOG_DEBUG ? 1 : 0]);
}

void IOLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    kern_log_write(KERN_LOG_SYSTEM, text);
}

void kprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    kern_log_write(KERN_LOG_DEBUG, text);
}

void panic(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = "panic: " + vformat(format, args) + "\n";
    va_end(args);
    // The text goes to stderr as well, so it is still seen when the log file cannot be opened. The
    // call does not return.
    kern_log_write(KERN_LOG_SYSTEM, text);
    std::fputs(text.c_str(), stderr);
    std::abort();
}
