#include "kern_proc.h"

#include "kern_proc_internal.h"

#include "kern_thread.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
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
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return 0;
    return stat[paren + 2];
}

std::string shortName(pid_t pid)
{
    if (pid == 0)
        return "kernel_task";
    std::string base = "/proc/" + std::to_string(pid);
    std::string comm = readLine(base + "/comm");
    if (comm.size() == MAXCOMLEN - 1) {
        // Possibly cut by Linux: take the executable's name when it starts the same way.
        char exe[PATH_MAX];
        ssize_t n = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0) {
            std::string path(exe, static_cast<size_t>(n));
            std::string file = path.substr(path.find_last_of('/') + 1);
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
    return state == 0 || state == 'Z' || state == 'X' || state == 'x';
}

int proc_signal(int pid, int signum)
{
    if (pid < 1 || pid == ::getpid())
        return EINVAL;
    return ::kill(pid, signum) == 0 ? 0 : errno;
}

pid_t kern_tid_to_pid(pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 5, "Tgid:") == 0)
            return static_cast<pid_t>(std::stol(line.substr(5)));
    return -1;
}
