/*
 * Answers questions about processes and threads by reading /proc, behind a kernel-style proc_t
 * interface. A proc_t is a small heap record of a pid that proc_find hands out and proc_rele
 * deletes; it does not keep the process alive, so its state is read afresh on each query. Thread
 * ids are mapped to process ids through a cache that is checked against /proc before an answer is
 * reused.
 */
#include "kern_proc.h"

#include "kern_proc_internal.h"

#include "kern_thread.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>

namespace {

std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter of /proc/PID/stat, or 0 when the process does not exist.
char procState(pid_t pid)
{
    std::string stat = readLine("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces and parentheses, so the last ')' is the one
    // to look for. In "42 (a) b) S 1" the state S is two characters after it.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return 0;
    return stat[paren + 2];
}

std::string shortName(pid_t pid)
{
    // Pid 0 has no /proc entry and stands for the kernel itself.
    if (pid == 0)
        return "kernel_task";
    std::string base = "/proc/" + std::to_string(pid);
    std::string comm = readLine(base + "/comm");
    if (comm.size() == MAXCOMLEN - 1) {
        // Possibly cut by Linux: take the executable's name when it starts the same way.
        char exe[PATH_MAX];
        ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0) {
            // readlink adds no terminator, so the string is built from the returned length.
            std::string path(exe, static_cast<size_t>(n));
            std::string file = path.substr(path.find_last_of('/') + 1);
            // The prefix test keeps a name the process chose for itself. With MAXCOMLEN at 16,
            // "abcdefghijklmno" from an executable "abcdefghijklmnopqr" becomes
            // "abcdefghijklmnop".
            if (file.compare(0, comm.size(), comm) == 0)
                comm = file.substr(0, MAXCOMLEN);
        }
    }
    return comm;
}

void copyName(const std::string& name, char* buf, int size)
{
    if (!buf || size <= 0)
        return;
    // Keeps one byte for the terminator: with size 4, "launch" is stored as "lau".
    size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, name.data(), n);
    buf[n] = '\0';
}

} // namespace

pid_t proc_selfpid()
{
    return kern_thread_identity().pid;
}

void proc_selfname(char* buf, int size)
{
    proc_name(proc_selfpid(), buf, size);
}

void proc_name(int pid, char* buf, int size)
{
    copyName(pid < 0 ? std::string() : shortName(pid), buf, size);
}

proc_t proc_find(int pid)
{
    // A zombie still has a state letter and is found; proc_exiting tells it apart. Each call makes
    // a new record, so compare pids, not pointers, and release each one with proc_rele.
    if (pid < 0 || (pid > 0 && procState(pid) == 0))
        return PROC_NULL;
    return new (std::nothrow) proc{pid};
}

proc_t proc_self()
{
    return proc_find(proc_selfpid());
}

int proc_rele(proc_t p)
{
    delete p;
    return 0;
}

pid_t proc_pid(proc_t p)
{
    return p ? p->pid : -1;
}

int proc_exiting(proc_t p)
{
    if (!p || p->pid == 0)
        return 0;
    char state = procState(p->pid);
    // A process that has vanished counts as exiting too, as procState returns 0 for it.
    return state == 0 || state == 'Z' || state == 'X' || state == 'x';
}

int proc_signal(int pid, int signum)
{
    // kill treats 0 and negative pids as process groups or as every process, so they are refused,
    // as is a signal to this process itself.
    if (pid < 1 || pid == ::getpid())
        return EINVAL;
    return ::kill(pid, signum) == 0 ? 0 : errno;
}

namespace {

// The Tgid line of /proc/TID/status; -1 when there is no such thread.
pid_t readTgid(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[4096];
    size_t size = 0;
    for (ssize_t n; size < sizeof text - 1 && (n = ::read(fd, text + size, sizeof text - 1 - size)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        size += size_t(n);
    }
    ::close(fd);
    text[size] = '\0';
    // The leading newline ties the match to the start of a line. The pattern is 6 characters long,
    // so line + 6 is just past the colon, and strtol skips the tab.
    const char* line = std::strstr(text, "\nTgid:");
    if (!line)
        return -1;
    const long pid = std::strtol(line + 6, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : -1;
}

}  // namespace

pid_t kern_tid_to_pid(pid_t tid)
{
    if (tid <= 0)
        return -1;
    // Every file system request asks: a known thread costs one stat. The answer holds while
    // /proc/PID/task/TID exists; an id reused by another process fails that test.
    static std::mutex mutex;
    static std::unordered_map<pid_t, pid_t> known;
    pid_t pid = -1;
    {
        // The lock covers only the map, not the /proc access, so a slow lookup does not hold up
        // other threads. Two threads may look up the same id at once; each then stores its own
        // result.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = known.find(tid);
        if (it != known.end())
            pid = it->second;
    }
    if (pid > 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d", static_cast<int>(pid), static_cast<int>(tid));
        struct stat st;
        if (::stat(path, &st) == 0)
            return pid;
    }
    pid = readTgid(tid);
    std::lock_guard<std::mutex> lock(mutex);
    if (pid > 0) {
        // Bounds the memory used by ids of threads long gone. Dropping everything costs only a
        // fresh lookup for each id.
        if (known.size() >= 4096)
            known.clear();
        known[tid] = pid;
    } else {
        known.erase(tid);
    }
    return pid;
}
