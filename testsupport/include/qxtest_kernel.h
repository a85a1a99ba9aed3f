// For test programs that link qxiokituser: qxkernd run over card images (of the current QX_ROOT)
// as a child process, and stopped again.
#pragma once

#include "IOKitUser.h"
#include "qxkernd_protocol.h"
#include "qxtest.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

class KernelHostProcess {
public:
    ~KernelHostProcess() { stop(); }

    // Starts qxkernd with `args`; true once its socket answers (within 10 s).
    bool start(const std::vector<std::string>& args)
    {
        const std::string exe = BuildPath("product/mac/qxkernd/qxkernd");
        m_pid = Spawn(exe, args);
        if (m_pid < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                std::fprintf(stderr, "qxkernd (%s) ended at start: status %d\n", exe.c_str(), status);
                m_pid = -1;
                return false;
            }
            qxkernd_disconnect();
            std::string dump;
            if (std::filesystem::exists(qx::control::socketPath()) && qxkernd_registry_dump(&dump) == kIOReturnSuccess)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return false;
    }

    // SIGTERM, then SIGKILL after 5 s; the exit status (-1 when killed or not running).
    int stop()
    {
        qxkernd_disconnect();
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

} // namespace qxtest
