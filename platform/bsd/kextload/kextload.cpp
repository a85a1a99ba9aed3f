// kextload: "loads" the card file system's kernel extension, which here lives in the kernel host:
// when nothing answers on the control socket, starts <QX_ROOT>/sbin/qxkernd and waits for its
// socket.
#include "qxmessage.h"
#include "qxroot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kWaitSeconds = 20;

bool hostAnswers()
{
    const int fd = qx::msg::connectUnix(qx::rootPath("/var/run/qxkernd.sock"));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int usage(FILE* out, int status)
{
    std::fprintf(out, "usage: kextload KEXT\n"
                      "Loads the kernel extension KEXT (a folder): starts the kernel host\n"
                      "<QX_ROOT>/sbin/qxkernd unless its control socket answers, and waits until it does.\n"
                      "Its process id goes to <QX_ROOT>/var/run/qxkernd.pid.\n");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return usage(stdout, 0);
    if (argc != 2)
        return usage(stderr, 64);
    struct stat st;
    if (::stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kextload: %s: no such kernel extension\n", argv[1]);
        return 71;
    }
    if (hostAnswers())
        return 0;

    const std::string host = qx::rootPath("/sbin/qxkernd");
    const std::string runDir = qx::rootPath("/var/run");
    const std::string logFile = qx::rootPath("/var/log/kextload.log");
    qx::makeFolders(runDir);
    qx::makeFolders(qx::rootPath("/var/log"));
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("kextload: fork");
        return 71;
    }
    if (pid == 0) {
        // The host outlives this program: its own session, nothing of the caller's streams (a
        // caller reading them to their end would wait for the host); its stray output goes to
        // <QX_ROOT>/var/log/kextload.log.
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::dup2(null, 0);
        ::dup2(log >= 0 ? log : null, 1);
        ::dup2(log >= 0 ? log : null, 2);
        if (::chdir("/") != 0)
            ::_exit(71);
        ::execl(host.c_str(), host.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "kextload: %s: %s\n", host.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    std::ofstream(runDir + "/qxkernd.pid") << pid << "\n";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (hostAnswers())
            return 0;
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "kextload: %s ended before its socket answered (see %s)\n", host.c_str(),
                     logFile.c_str());
            return 71;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "kextload: %s did not answer within %d s\n", host.c_str(), kWaitSeconds);
    ::kill(pid, SIGTERM);
    return 71;
}
