// The listener against qxkernd over qxcard cards, under the display of gkxrun, with a stand-in
// utility (QXMemoryDriveUtility.app) beside it that records each start in LISTENER_TEST_RECORD.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

int run(const std::string& command, std::string* output = nullptr)
{
    qxtest::Run r = qxtest::RunCommand(command);
    if (output)
        *output = std::move(r.output);
    return r.status;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool waitFor(const std::function<bool()>& done, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qxlistener-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("QX_ROOT", root.c_str(), 1);
        fs::create_directories(root + "/tmp");
        // Debug lines on, so that every library call shows in the log.
        qx::cf::PropertyList settings = qx::cf::PropertyList::dictionary();
        settings.setInteger("LogLevel", 2);
        const std::string settingsPath = qx::rootPath(QX_SETTINGS_LIST_PATH);
        fs::create_directories(fs::path(settingsPath).parent_path());
        settings.writeFile(settingsPath);
        record = root + "/record";
        ::setenv("LISTENER_TEST_RECORD", record.c_str(), 1);
        apps = root + "/Applications";
        fs::create_directories(apps);
        copyBundle(LISTENER_APP, apps + "/QXMemoryDriveUtilityListener.app");
        copyBundle(UTILITY_APP, apps + "/QXMemoryDriveUtility.app");
    }

    void TearDown() override
    {
        stopListener();
        quitUtility();
        host.stop();
        fs::remove_all(root);
    }

    static void copyBundle(const std::string& from, const std::string& to)
    {
        fs::copy(from, to, fs::copy_options::recursive);
    }

    // A qxcard card with the given media status and drive product.
    std::string makeCard(const std::string& name, uint32_t mediaStatus, const std::string& product = "QX-T7")
    {
        const std::string dir = root + "/" + name;
        EXPECT_NO_THROW(qxtest::MakeCard(dir));
        qx::CardImage card = qx::CardImage::load(dir);
        card.mediaStatus = mediaStatus;
        card.product = product;
        card.serialNumber = "QXT7" + name;
        card.save(dir);
        return dir;
    }

    bool startHost(const std::vector<std::string>& cards)
    {
        std::vector<std::string> args;
        for (const auto& c : cards) {
            args.push_back("--card");
            args.push_back(c);
        }
        hostArgs = args;
        return host.start(args);
    }

    // The listener from its bundle at `bundle` (the copy in Applications by default).
    void startListener(const std::vector<std::string>& args = {}, bool display = true, std::string bundle = "")
    {
        if (bundle.empty())
            bundle = apps + "/QXMemoryDriveUtilityListener.app";
        const std::string exe = bundle + "/QXMemoryDriveUtilityListener";
        const std::string out = root + "/listener.out";
        listener = qxtest::Spawn(exe, args, out, true, [display] {
            if (!display)
                ::unsetenv("DISPLAY");
        });
        ASSERT_GT(listener, 0);
    }

    bool listenerAlive() const
    {
        int status = 0;
        return listener > 0 && ::waitpid(listener, &status, WNOHANG) == 0;
    }

    void stopListener()
    {
        if (listener <= 0)
            return;
        ::kill(listener, SIGTERM);
        int status = 0;
        if (!waitFor([&] { return ::waitpid(listener, &status, WNOHANG) == listener; }, 5)) {
            ::kill(listener, SIGKILL);
            ::waitpid(listener, &status, 0);
        }
        listener = -1;
    }

    // The log without the debug lines, for failure messages.
    std::string lines() const
    {
        std::istringstream all(log());
        std::string out;
        for (std::string line; std::getline(all, line);)
            if (line.rfind("[D]", 0) != 0)
                out += line + "\n";
        return out;
    }

    std::string log() const
    {
        std::string text;
        const std::string folder = qx::rootPath(QX_DEFAULT_LOG_FOLDER);
        if (fs::is_directory(folder))
            for (const auto& e : fs::directory_iterator(folder))
                text += readFile(e.path());
        return text;
    }

    size_t starts() const { return count(readFile(record), "start "); }
    size_t examined() const { return count(log(), " examined: "); }
    bool watching() const { return count(log(), "Watching for memory cards.") > 0; }

    // Tells the stand-in utility to quit and waits until no copy of it runs.
    void quitUtility()
    {
        std::ofstream(record + ".quit").put('\n');
        std::vector<pid_t> pids;
        std::istringstream lines(readFile(record));
        for (std::string word; lines >> word;)
            if (word != "start")
                pids.push_back(std::stoi(word));
        EXPECT_TRUE(waitFor([&] {
            for (pid_t pid : pids)
                if (processLives(pid))
                    return false;
            return true;
        }, 10));
        fs::remove(record + ".quit");
    }

    // User and system time the process has used so far.
    static double cpuSeconds(pid_t pid)
    {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        unsigned long utime = 0, stime = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                        &utime, &stime) != 2)
            return -1;
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

    static bool processLives(pid_t pid)
    {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    void media(int drive, bool in)
    {
        std::string out;
        ASSERT_EQ(run(qxtest::ToolPath("qxhost") + " media " + std::to_string(drive) + (in ? " in" : " out"), &out), 0) << out;
    }

    // No further start within a settling time after the listener examined `cards` cards.
    void expectStartsSettle(size_t cards, size_t wanted)
    {
        ASSERT_TRUE(waitFor([&] { return examined() >= cards; })) << lines();
        if (wanted) {
            ASSERT_TRUE(waitFor([&] { return starts() >= wanted; })) << lines();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(starts(), wanted) << lines();
    }

    std::string root, record, apps;
    qxtest::KernelHostProcess host;
    std::vector<std::string> hostArgs;
    pid_t listener = -1;
};

// Each status bit of MEDIA_INFO page 0 byte 13 that needs attention starts the utility once; a
// good card or one only busy formatting or salvaging starts nothing. The card is in before the
// listener starts, so the first drain examines it.
TEST_F(ListenerTest, MediaStatusTable)
{
    const struct {
        uint32_t status;
        size_t starts;
    } table[] = {
        {0x00, 0}, {0x01, 1}, {0x02, 0}, {0x04, 1}, {0x08, 0}, {0x10, 1}, {0x20, 1}, {0x80, 1}, {0xB5, 1},
    };
    const std::string card = makeCard("table", 0);
    for (const auto& row : table) {
        SCOPED_TRACE("mediaStatus " + std::to_string(row.status));
        qx::CardImage image = qx::CardImage::load(card);
        image.mediaStatus = row.status;
        image.save(card);
        ASSERT_TRUE(startHost({card}));
        fs::remove(record);
        startListener();
        expectStartsSettle(1, row.starts);
        stopListener();
        quitUtility();
        host.stop();
        fs::remove_all(qx::rootPath(QX_DEFAULT_LOG_FOLDER));
    }
}

// While the utility runs, the card out and in again starts nothing; once it quits, the next
// insertion starts it again. Cards of two drives that come in together start one copy.
TEST_F(ListenerTest, RunningUtilityIsNotStartedTwice)
{
    ASSERT_TRUE(startHost({makeCard("a", 0x20), makeCard("b", 0x04)}));
    media(0, false);
    media(1, false);
    startListener();
    ASSERT_TRUE(waitFor([&] { return watching(); })) << lines();
    media(0, true);
    media(1, true);
    expectStartsSettle(2, 1);

    media(0, false);
    media(0, true);
    expectStartsSettle(3, 1);

    quitUtility();
    media(0, false);
    media(0, true);
    expectStartsSettle(4, 2);
}

// A card in a drive of another product is left alone, though its state would need attention.
// Its card goes in before a QX-T7 drive's: once the listener has examined the QX-T7 card it has
// handled every event before it, the other card's included.
TEST_F(ListenerTest, OtherProductIsIgnored)
{
    const std::string qx = makeCard("qx", 0x00);
    {
        qx::CardImage c = qx::CardImage::load(qx);
        c.inserted = false;
        c.save(qx);
    }
    ASSERT_TRUE(startHost({makeCard("other", 0x20, "ZX-9"), qx}));
    media(0, false);
    startListener();
    ASSERT_TRUE(waitFor([&] { return watching(); })) << lines();
    media(0, true);
    media(1, true);
    ASSERT_TRUE(waitFor([&] { return examined() >= 1; })) << lines();
    EXPECT_EQ(examined(), 1u) << lines();
    EXPECT_EQ(count(log(), " examined: nothing to do"), 1u) << lines();
    EXPECT_EQ(starts(), 0u) << "the other product's card needs attention, but is not the listener's";
}

// The kernel host comes up after the listener, and restarts under it: the cards are examined
// each time it is back.
TEST_F(ListenerTest, HostLateAndRestarted)
{
    const std::string card = makeCard("late", 0x80);
    startListener();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(listenerAlive());
    ASSERT_TRUE(startHost({card}));
    expectStartsSettle(1, 1);
    quitUtility();

    host.stop();
    ASSERT_TRUE(waitFor([&] { return count(log(), "The kernel host went away") > 0; })) << lines();
    // Waiting for the host costs next to nothing: the dropped socket is no longer watched.
    const double before = cpuSeconds(listener);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpuSeconds(listener) - before, 0.2);
    ASSERT_TRUE(host.start(hostArgs));
    expectStartsSettle(2, 2);
}

// A listener bundle of another name still finds the utility beside it.
TEST_F(ListenerTest, RenamedListenerBundle)
{
    const std::string copy = apps + "/Listener copy.app";
    copyBundle(apps + "/QXMemoryDriveUtilityListener.app", copy);
    fs::remove_all(apps + "/QXMemoryDriveUtilityListener.app");
    ASSERT_TRUE(startHost({makeCard("copy", 0x01)}));
    startListener({}, true, copy);
    expectStartsSettle(1, 1);
    EXPECT_EQ(count(log(), "Started " + apps + "/QXMemoryDriveUtility.app"), 1u) << lines();
}

// A configured program that is missing: one error line per attempt, and the listener goes on.
TEST_F(ListenerTest, MissingUtilityIsLoggedAndListeningGoesOn)
{
    const std::string missing = root + "/nowhere/QXMemoryDriveUtility.app";
    ASSERT_TRUE(startHost({makeCard("missing", 0x10)}));
    startListener({"-UtilityPath", missing});
    ASSERT_TRUE(waitFor([&] { return examined() >= 1; })) << lines();
    ASSERT_TRUE(waitFor([&] { return count(log(), "[E]") >= 1; })) << lines();
    EXPECT_EQ(count(log(), "Cannot start " + missing + ": no such file"), 1u) << lines();

    media(0, false);
    media(0, true);
    ASSERT_TRUE(waitFor([&] { return examined() >= 2; })) << lines();
    ASSERT_TRUE(waitFor([&] { return count(log(), "Cannot start " + missing) >= 2; })) << lines();
    EXPECT_TRUE(listenerAlive());
    EXPECT_EQ(starts(), 0u);
}

// Every window of the display (xwininfo's tree, nested ones too): id to its line.
std::map<std::string, std::string> windows()
{
    std::string out;
    run("xwininfo -root -tree", &out);
    std::map<std::string, std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, 2, "0x") != 0)
            continue;
        found[line.substr(at, line.find(' ', at) - at)] = line.substr(at);
    }
    return found;
}

std::string screenshot(const std::string& file)
{
    run("import -window root rgb:'" + file + "'");
    return readFile(file);
}

// The listener shows nothing a person can see: GNUstep's X backend makes its windows (group
// leader, helpers, the suppressed application icon), but none of them is ever mapped, and the
// screen is unchanged by the listener's start.
TEST_F(ListenerTest, NoWindow)
{
    ASSERT_TRUE(startHost({makeCard("window", 0x00)}));
    const std::map<std::string, std::string> before = windows();
    const std::string shot = screenshot(root + "/before.rgb");
    ASSERT_FALSE(shot.empty());
    startListener();
    expectStartsSettle(1, 0);
    std::string made, viewable;
    for (const auto& [id, line] : windows()) {
        if (before.count(id))
            continue;
        made += line + "\n";
        std::string info;
        run("xwininfo -id " + id, &info);
        if (info.find("IsViewable") != std::string::npos)
            viewable += line + "\n";
    }
    EXPECT_NE(made.find("\"QXMemoryDriveUtilityListener\""), std::string::npos) << "the listener's windows are seen:\n"
                                                                               << made;
    EXPECT_EQ(viewable, "") << made;
    EXPECT_EQ(screenshot(root + "/after.rgb"), shot);
}

// Without a display the listener runs the same and starts a configured plain program.
TEST_F(ListenerTest, NoDisplayStartsPlainProgram)
{
    const std::string script = root + "/utility.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"start $$\" >> \"$LISTENER_TEST_RECORD\"\n"
                            "while [ ! -e \"$LISTENER_TEST_RECORD.quit\" ]; do sleep 0.05; done\n";
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(startHost({makeCard("plain", 0x20)}));
    startListener({"-UtilityPath", script}, false);
    expectStartsSettle(1, 1);
    EXPECT_EQ(count(log(), "Started " + script), 1u) << lines();
    // Out and in while it runs: nothing more.
    media(0, false);
    media(0, true);
    expectStartsSettle(2, 1);
}

} // namespace
