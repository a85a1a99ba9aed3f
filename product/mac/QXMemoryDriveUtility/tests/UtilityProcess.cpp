#include "UtilityProcess.h"

#include "GkTestSupport.h"
#include "qxtest.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace utilitytest {

pid_t launch(const std::string& exe, const std::vector<std::string>& args, const std::string& out)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        qxtest::DieWithParent(parent);
        if (!out.empty()) {
            std::FILE* f = std::freopen(out.c_str(), "a", stdout);
            (void)f;
            ::dup2(::fileno(stdout), 2);
        }
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

void stopProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!gktest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

} // namespace utilitytest
