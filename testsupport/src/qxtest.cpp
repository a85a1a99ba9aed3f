/*
 * Gives test programs temporary folders, a private QX_ROOT and ways to run the project's built
 * programs. RunCommand goes through the shell and waits for the output, while Spawn forks and
 * execs directly and hands the caller a pid to wait for. QX_ROOT is process-wide state, so
 * ScopedRoot objects must be destroyed in reverse order of creation for the old value to come
 * back.
 */
#include "qxtest.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qxtest {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix)
{
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (!::mkdtemp(&tmpl[0]))
        throw std::runtime_error("cannot make a temporary folder " + tmpl);
    path = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

ScopedRoot::ScopedRoot(const std::string& prefix) : m_dir(prefix)
{
    const char* previous = std::getenv("QX_ROOT");
    // Kept apart from the value, so that a variable set to empty is not restored as unset.
    m_hadPrevious = previous != nullptr;
    if (previous)
        m_previous = previous;
    ::setenv("QX_ROOT", m_dir.path.c_str(), 1);
}

ScopedRoot::~ScopedRoot()
{
    if (m_hadPrevious)
        ::setenv("QX_ROOT", m_previous.c_str(), 1);
    else
        ::unsetenv("QX_ROOT");
}

const std::string& EnsureRoot()
{
    static const TempDir root("qxroot");
    static const bool set = ::setenv("QX_ROOT", root.path.c_str(), 1) == 0;
    (void)set;
    return root.path;
}

Run RunCommand(const std::string& command, bool withStderr)
{
    Run r{-1, ""};
    std::string line = command + (withStderr ? " 2>&1" : " 2>/dev/null");
    FILE* p = ::popen(line.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reading to end of file before pclose keeps a command with much output from blocking on a
    // full pipe or dying of SIGPIPE.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // Closes the quote, adds an escaped one and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string BuildPath(const std::string& relative)
{
    return std::string(QX_BINARY_DIR) + "/" + relative;
}

std::string ToolPath(const std::string& tool)
{
    return BuildPath("tools/" + tool + "/" + tool);
}

void DieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent died before the line above
        ::_exit(127);
}

pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& out, bool append,
            const std::function<void()>& inChild)
{
    // Made before the fork: a threaded test's child must not allocate.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    DieWithParent(parent);
    if (inChild)
        inChild();
    if (!out.empty()) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
        // _exit skips exit handlers and static destructors, so the child cannot remove the folder
        // EnsureRoot made for its parent.
        if (fd < 0)
            ::_exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
}

void MakeCard(const std::string& dir, const std::string& options)
{
    // The options go in unquoted, so the shell splits them into words; a value with spaces needs
    // Quote from the caller.
    std::string command = Quote(ToolPath("qxcard")) + " make " + Quote(dir) + " " + options;
    Run r = RunCommand(command);
    if (r.status != 0)
        throw std::runtime_error(command + " failed:\n" + r.output);
}

} // namespace qxtest
