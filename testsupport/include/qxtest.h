// What the project's test programs share: temporary folders, a QX_ROOT of their own, running a
// tool and reading what it printed, and card images made by qxcard.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qxtest {

// A fresh folder below /tmp, removed with all it holds by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qxtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path;
};

// QX_ROOT names a fresh folder for the object's lifetime; the previous value (or none) comes
// back with the destructor.
class ScopedRoot {
public:
    explicit ScopedRoot(const std::string& prefix = "qxroot");
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

    const std::string& path() const { return m_dir.path; }

private:
    TempDir m_dir;
    bool m_hadPrevious;
    std::string m_previous;
};

// For a whole test program: at the first call QX_ROOT is set to a fresh folder, removed at exit.
// Returns that folder.
const std::string& EnsureRoot();

// A shell command's exit status (-1 when it did not exit) and what it printed.
struct Run {
    int status;
    std::string output;
};
// Runs `command` under /bin/sh; stderr is captured with stdout unless `withStderr` is false
// (then it goes to /dev/null).
Run RunCommand(const std::string& command, bool withStderr = true);

// `text` quoted for the shell.
std::string Quote(const std::string& text);

// A path in the build tree: BuildPath("product/mac/qxkernd/qxkernd").
std::string BuildPath(const std::string& relative);
// One of the project's tools in the build tree: "qxcard" gives <build>/tools/qxcard/qxcard.
std::string ToolPath(const std::string& tool);

// In a forked child: dies with the process that forked it (the forking thread, strictly: tests
// fork from their main thread), so that a test killed midway leaves nothing holding ctest's pipe.
void DieWithParent(pid_t parent);

// Runs `exe` with `args` in a forked child that dies with this process. Its standard output and
// error go to the file `out` when one is named (appended to, or emptied first when `append` is
// false); `inChild` runs in the child before the program starts. The child's pid, -1 when the fork
// fails; the child ends with 127 when the program cannot start.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& out = "",
            bool append = true, const std::function<void()>& inChild = nullptr);

// `qxcard make DIR OPTIONS`: a card image with the sample clips unless OPTIONS name others. Throws std::runtime_error with qxcard's output when it fails.
void MakeCard(const std::string& dir, const std::string& options = "");

} // namespace qxtest
