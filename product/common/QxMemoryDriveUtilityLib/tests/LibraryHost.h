// Test support of the drive library: one QX_ROOT for the whole program (the logger keeps its
// folder for the process) with the library's debug lines on, and a qxkernd per test over a fresh
// card image made by qxcard.
#pragma once

#include "DODILogger.h"
#include "DODIMacros.h"
#include "IOKitUser.h"
#include "cardimage.h"
#include "qxcf.h"
#include "qxroot.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace libtest {

// A shell command's exit status, what it printed (standard error too) into `output`.
inline int run(const std::string& command, std::string* output = nullptr)
{
    qxtest::Run r = qxtest::RunCommand(command);
    if (output)
        *output = std::move(r.output);
    return r.status;
}

// The program's root: made at the first call, with LogLevel 2 in the settings list.
inline const std::string& programRoot()
{
    static const std::string root = [] {
        const std::string& r = qxtest::EnsureRoot();
        qx::cf::PropertyList p = qx::cf::PropertyList::dictionary();
        p.setInteger("LogLevel", 2);
        const std::string settings = qx::rootPath(QX_SETTINGS_LIST_PATH);
        std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
        p.writeFile(settings);
        std::filesystem::create_directories(r + "/tmp");
        DODILogger::setCategory(DODILogger::TARGET_UTILITY);
        return r;
    }();
    return root;
}

// Every line of the program's log files so far.
inline std::string logText()
{
    std::string text;
    const std::string folder = qx::rootPath(QX_DEFAULT_LOG_FOLDER);
    if (!std::filesystem::is_directory(folder))
        return text;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    return text;
}

// Starts qxdiskarbd with `arguments` (it dies with this process) and waits for its socket; its pid.
inline pid_t startDiskArbitration(const std::vector<std::string>& arguments = {})
{
    const pid_t pid = qxtest::Spawn(qxtest::BuildPath("platform/diskarb/qxdiskarbd"), arguments);
    const std::string socket = qx::rootPath("/var/run/qxdiskarbd.sock");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pid;
}

// Ends a process started by the test and reaps it; -1 leaves nothing to do.
inline void stopProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

class HostTest : public ::testing::Test {
protected:
    // `edit` changes the card image before qxkernd starts.
    void startHost(const std::function<void(qx::CardImage&)>& edit = {})
    {
        programRoot();
        card = programRoot() + "/card-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_NO_THROW(qxtest::MakeCard(card, "--force --pictures pattern --label QXLIB --clip name=A001,frames=2"));
        if (edit) {
            qx::CardImage c = qx::CardImage::load(card);
            edit(c);
            c.save(card);
        }
        ASSERT_TRUE(host.start({"--card", card, "--poll-ms", "100"}));
        ASSERT_TRUE(waitForMedia(true));
    }
    void TearDown() override
    {
        host.stop();
        if (!card.empty())
            std::filesystem::remove_all(card);
    }
    qx::CardImage cardState() const { return qx::CardImage::load(card); }
    // The card's BSD name ("disk1"), "" without a card.
    static std::string bsdName()
    {
        io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
        const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
        return name.getString() ? *name.getString() : "";
    }
    static io_service_t storageServices() { return IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX")); }
    static bool waitForMedia(bool present)
    {
        for (int i = 0; i < 500; ++i) {
            if (bsdName().empty() != present)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string card;
    qxtest::KernelHostProcess host;
};

} // namespace libtest
