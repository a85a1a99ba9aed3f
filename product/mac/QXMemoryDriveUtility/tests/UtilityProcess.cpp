/*
 * Starts helper programs and ends them, reaping each so that no zombie stays behind.
 */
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
    return qxtest::Spawn(exe, args, out);
}

void stopProcess(pid_t& pid)
{
    // kill reads 0 and negative numbers as process groups, so they must not get through.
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
