// Test helper: runs qxkernd over card images in a fresh QX_ROOT and stops it again.
#pragma once

#include "IOKitUser.h"
#include "qxkernd_protocol.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

class KernelHostProcess {
public:
    // The build folder: the test program lives in <build>/product/mac/qxkernd.
    static std::string buildDir()
    {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        return self.parent_path().parent_path().parent_path().parent_path().string();
    }

    ~KernelHostProcess() { stop(); }

    // In a forked child: dies with the process that forked it (the forking thread, strictly: tests
    // fork from their main thread), so that a test killed midway leaves nothing holding ctest's pipe.
    static void dieWithParent(pid_t parent)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the parent died before the line above
            ::_exit(127);
    }

    // Starts qxkernd with `args`; true once its socket answers (within 10 s).
    bool start(const std::vector<std::string>& args)
    {
        const std::string exe = buildDir() + "/product/mac/qxkernd/qxkernd";
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            dieWithParent(parent);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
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
