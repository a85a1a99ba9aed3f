// mount_qxfamfs run as a program against a stand-in kernel host (standin_kernd, which records
// each mount call's record) and a stand-in agent script in the bundle: exit statuses and
// messages, the record at its offsets, kextload, and the agent's start and ready signal.
#include "qxfamfs_mount_args.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The stand-in agent: AGENT_MODE (a file in the root) says what it does; it records its
// arguments, its standard streams, its working directory and whether it leads its own session.
const char* kAgentScript = R"SH(#!/bin/sh
log="$QX_ROOT/agent.log"
in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)
{
  echo "args $*"
  echo "stdin $in"
  echo "stdout $out"
  echo "stderr $err"
  echo "cwd $(pwd)"
  echo "session $(cut -d' ' -f6 /proc/$$/stat) pid $$"
} >> "$log"
echo $$ > "$QX_ROOT/agent.pid"
case "$(cat "$QX_ROOT/agent-mode" 2>/dev/null)" in
  crash) kill -SEGV $$ ;;
  silent) exec sleep 60 ;;
  *) kill -HUP $PPID; exec sleep 20 ;;
esac
)SH";

// A file that cannot be opened gives an empty string, so a log nobody has written yet reads as one
// without lines.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class MountHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = qxtest::EnsureRoot();
        ::chmod(root.c_str(), 0755); // the unprivileged case walks it
        const std::string bundle = root + "/Library/Filesystems/qxfamfs.fs";
        fs::create_directories(bundle + "/QxMxfUserAgent.app/Contents/MacOS");
        // BundleFolder looks for "QxFAMFS.fs" while the real folder is spelled "qxfamfs.fs". The
        // link's target is relative, so it resolves beside the link. The two names can coexist
        // only where the file system tells upper from lower case.
        fs::create_symlink("qxfamfs.fs", root + "/Library/Filesystems/QxFAMFS.fs");
        const std::string agent = bundle + "/QxMxfUserAgent.app/Contents/MacOS/QxMxfUserAgent";
        std::ofstream(agent) << kAgentScript;
        // runAgent starts this file with execl, which needs the execute bit. The temporary stream
        // above has closed by now, so the script is complete on disk.
        fs::permissions(agent, fs::perms(0755));
        fs::create_directories(root + "/System/Library/Extensions/QxFAMFS.kext/Contents");
        fs::create_directories(root + "/sbin");
        fs::create_symlink(qxtest::BuildPath("platform/bsd/kextload"), root + "/sbin/kextload");
        // This is the host that kextload starts when none answers. The kextload test removes this
        // link to make that start fail.
        fs::create_symlink(qxtest::BuildPath("product/mac/qxfamfs/mount_qxfamfs.tproj/tests/standin_kernd"),
                           root + "/sbin/qxkernd");
        mountDir = root + "/Volumes/CARD";
        fs::create_directories(mountDir);
    }
    void TearDown() override
    {
        // The agent leads its own session and outlives the helper. The script stores its number
        // before "exec sleep", which keeps the same number, so killing it ends the sleep. A
        // missing file leaves pid at 0, and the check above zero matters because kill with 0 would
        // signal the test's own process group.
        for (const char* file : {"/var/run/qxkernd.pid", "/agent.pid"}) {
            std::ifstream in(root + file);
            pid_t pid = 0;
            if (in >> pid && pid > 0)
                ::kill(pid, SIGKILL);
        }
    }

    // The stand-in kernel host, started by the test (kextload finds it answering).
    void startKernel()
    {
        // A failed ASSERT returns from startKernel only; the calling test is marked failed but
        // carries on.
        ASSERT_EQ(qxtest::RunCommand(qxtest::Quote(root + "/sbin/kextload") + " " +
                                     qxtest::Quote(root + "/System/Library/Extensions/QxFAMFS.kext"))
                      .status,
                  0);
    }

    // The arguments go to the shell as they are, so callers quote any path. A value in env has to
    // be in the form NAME=value, since it stands before the program as an assignment.
    qxtest::Run helper(const std::string& arguments, const std::string& env = "")
    {
        return qxtest::RunCommand(env + " " + qxtest::Quote(helperPath) + " " + arguments);
    }

    std::vector<std::string> mountCalls()
    {
        // Log lines of other kinds, such as "started", are skipped. The order of the log is kept,
        // so the last element is the latest mount.
        std::vector<std::string> calls;
        std::istringstream in(slurp(root + "/standin/calls.log"));
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 6, "mount ") == 0)
                calls.push_back(line);
        return calls;
    }

    // The record of the last mount call.
    std::vector<uint8_t> lastRecord()
    {
        const std::vector<std::string> calls = mountCalls();
        if (calls.empty())
            return {};
        // The digits run from behind "record=" (7 characters) to the end of the line, so the
        // record has to be the line's last field. Two digits make a byte: "454d" becomes 0x45,
        // 0x4D. Without a mount call the result is empty.
        const std::string hex = calls.back().substr(calls.back().find("record=") + 7);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    std::string root;
    std::string mountDir;
    const std::string helperPath = qxtest::BuildPath("product/mac/qxfamfs/mount_qxfamfs.tproj/mount_qxfamfs");
};

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. A read past
// the end gives zero, which would satisfy a check for 0; check the record's size before relying on
// one.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST_F(MountHelper, ExitStatusesAndMessagesBeforeAndAtTheMount)
{
    startKernel();
    // The output is a prefix of the expected standard error. The last member says whether the run
    // gets as far as the mount call, which is true just for the final row.
    struct Case {
        const char* arguments;
        int status;
        const char* output;
        bool mounts;
    } cases[] = {
        {"-s /dev/disk2 DIR", 64, "usage: mount_qxfamfs [-o options]\n\t\t\t\t\tbdev dir\n", false},
        {"/dev/disk2", 64, "usage: mount_qxfamfs [-o options]\n", false},
        {"-L 9 /dev/disk2 DIR", 64, "mount_qxfamfs: invalid log level: 9\n", false},
        {"-u nobody-at-all /dev/disk2 DIR", 67, "mount_qxfamfs: unknown user id: nobody-at-all\n", false},
        {"/dev/disk2 DIR/missing", 71, "mount_qxfamfs: invalid mount point", false},
        {"/dev/disk9 DIR", 71, "mount_qxfamfs: /dev/disk9 on DIR: No such device or address\n", true},
    };
    // Set once for the whole table: the earlier rows stop before the mount call and never meet
    // this error.
    std::ofstream(root + "/standin/mount-errno") << ENXIO; // a missing device
    for (const Case& c : cases) {
        std::string arguments = c.arguments;
        std::string output = c.output;
        // Replaces the first DIR in each string, so "DIR/missing" becomes a path below the mount
        // folder for which realpath fails.
        for (std::string* s : {&arguments, &output})
            if (size_t p = s->find("DIR"); p != std::string::npos)
                s->replace(p, 3, mountDir);
        // The log grows from row to row, so the check compares with the count before the run. In
        // the command below the order of the redirections counts: standard error takes over the
        // captured stream first, then standard output is dropped. Swapped, both would vanish.
        const size_t before = mountCalls().size();
        // Standard error alone.
        const qxtest::Run r =
            qxtest::RunCommand("(" + qxtest::Quote(helperPath) + " " + arguments + " 2>&1 >/dev/null)");
        EXPECT_EQ(r.status, c.status) << arguments << "\n" << r.output;
        EXPECT_EQ(r.output.compare(0, output.size(), output), 0) << arguments << "\n" << r.output;
        EXPECT_EQ(mountCalls().size(), before + (c.mounts ? 1 : 0)) << arguments;
    }
}

TEST_F(MountHelper, TheRecordAtItsOffsetsAndTheAgentOnTheDeviceWrittenBack)
{
    startKernel();
    // Two different numbers, so that swapped owner and group fields would show. No -u, -g or -m is
    // given below, so the record must take them from this folder. Changing the owner needs root.
    ASSERT_EQ(::chown(mountDir.c_str(), 321, 654), 0);
    const auto start = std::chrono::steady_clock::now();
    // As a caller that reads the output to its end: the agent must not hold the pipe.
    const qxtest::Run r = helper("-L 3 -o nobrowse,bogus,rw /dev/disk2 " + qxtest::Quote(mountDir));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(contains(r.output, "unknown mount option \"bogus\" ignored, and with it the rest of its list: rw"))
        << r.output;

    const std::vector<std::string> calls = mountCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The lengths are those of "mount " (6), "qxfamfs " (8) and "/dev/disk2 " (11), followed by
    // the folder.
    EXPECT_EQ(calls[0].compare(0, 6 + 8 + 11 + mountDir.size(), "mount qxfamfs /dev/disk2 " + mountDir), 0)
        << calls[0];
    // The sum of 0x100000 and 0x200000. The first shows that "nobrowse", standing before the
    // unknown word, was still applied. The blank at the end keeps a longer number from matching.
    EXPECT_TRUE(contains(calls[0], "flags=0x300000 ")) << calls[0]; // do-not-browse, ignore-ownership
    const std::vector<uint8_t> rec = lastRecord();
    ASSERT_EQ(rec.size(), 292u);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "EMXQ"); // 0x51584D45 in this machine's order
    EXPECT_EQ(at<uint32_t>(rec, 0), 0x51584D45u);
    EXPECT_EQ(at<uint32_t>(rec, 4), 321u);
    EXPECT_EQ(at<uint32_t>(rec, 8), 654u);
    EXPECT_EQ(at<uint16_t>(rec, 12), 0777);
    // The gap between the 16-bit mode at 12 and the 32-bit offset at 16 must be zero too.
    EXPECT_EQ(at<uint16_t>(rec, 14), 0);
    EXPECT_EQ(at<int32_t>(rec, 20), 3);
    EXPECT_EQ(at<uint32_t>(rec, 24), QXFAMFS_EXT_REDIRECT);
    // These 256 bytes leave the helper empty, so the device name in the agent's arguments can only
    // come from the record the mount call hands back.
    EXPECT_EQ(std::string(rec.begin() + 28, rec.begin() + 284), std::string(256, '\0'));
    // Without a settings list the defaults apply: 0 for SetLock here and 1 for
    // SetModifiedPermission at 288.
    EXPECT_EQ(at<uint32_t>(rec, 284), 0u);
    EXPECT_EQ(at<uint32_t>(rec, 288), 1u);
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    // tm_gmtoff is in seconds and the record holds minutes: two hours east of UTC is 7200 / 60 =
    // 120.
    EXPECT_EQ(at<int32_t>(rec, 16), local.tm_gmtoff / 60);

    // The agent: the device the kernel wrote back, its own session, "/" and /dev/null.
    const std::string log = slurp(root + "/agent.log");
    // The helper passes the folder as realpath resolved it, so this match needs a root path
    // without symbolic links.
    EXPECT_TRUE(contains(log, "args -S -L3 " + mountDir + " /dev/qxmem3\n")) << log;
    EXPECT_TRUE(contains(log, "stdin /dev/null\nstdout /dev/null\nstderr /dev/null\ncwd /\n")) << log;
    // The line reads "session N pid M"; the second read into word just skips "pid". After setsid
    // the session's number equals the process number, and exec changes neither.
    std::istringstream s(log.substr(log.find("session ")));
    std::string word, pid;
    std::string session;
    s >> word >> session >> word >> pid;
    EXPECT_EQ(session, pid) << log;
}

TEST_F(MountHelper, NoDodiMountsWithoutAnAgentAndGetsTheBareDeviceName)
{
    startKernel();
    const qxtest::Run r = helper("-o nododi -m 0555 /dev/disk2 " + qxtest::Quote(mountDir));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // With nododi, main returns right after the mount, before startAgent, so no agent can have
    // written the log.
    EXPECT_FALSE(fs::exists(root + "/agent.log"));
    const std::vector<uint8_t> rec = lastRecord();
    EXPECT_EQ(at<uint32_t>(rec, 24), QXFAMFS_EXT_REDIRECT | QXFAMFS_EXT_NOVFAM);
    EXPECT_EQ(at<uint16_t>(rec, 12), 0555);
    const std::vector<std::string> calls = mountCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(contains(calls[0], "flags=0x0 ")) << calls[0]; // -m given: ownership kept
}

TEST_F(MountHelper, RecInhibitMountsReadOnlyEvenWithRw)
{
    startKernel();
    const std::string folder = root + "/Library/Application Support/QXMemoryDrive/UserSetting";
    fs::create_directories(folder);
    std::ofstream(folder + "/com.vonq.filesystems.qxvfam.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>RecInhibit</key><true/>"
           "<key>SetLock</key><true/></dict></plist>";
    // Owner, group and mode are given to keep ignore-ownership out of the flags, so that read-only
    // (0x1) is the sole bit expected. ApplySettings runs after the options are parsed, which is
    // why RecInhibit wins over "rw".
    const qxtest::Run r = helper("-o rw,nododi -u 0 -g 0 -m 0755 /dev/disk2 " + qxtest::Quote(mountDir));
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> calls = mountCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(contains(calls[0], "flags=0x1 ")) << calls[0];
    EXPECT_EQ(at<uint32_t>(lastRecord(), 284), 1u);
}

TEST_F(MountHelper, KextloadStartsTheKernelHostWhenNoneAnswers)
{
    // Nothing answers: the helper runs kextload, which starts <root>/sbin/qxkernd.
    const qxtest::Run r = helper("-o nododi /dev/disk2 " + qxtest::Quote(mountDir));
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string calls = slurp(root + "/standin/calls.log");
    // The log's first line shows that the host was started during this run, since the test itself
    // did not call startKernel.
    EXPECT_EQ(calls.compare(0, 8, "started\n"), 0) << calls;
    EXPECT_EQ(mountCalls().size(), 1u);
    EXPECT_TRUE(fs::exists(root + "/var/run/qxkernd.pid"));

    // A kernel host that cannot start: the file system is not available, nothing is mounted.
    std::ifstream pidFile(root + "/var/run/qxkernd.pid");
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    // Waits up to 100 x 50 ms = 5 seconds for the socket to go. Otherwise the next run might still
    // find the old host answering and succeed.
    for (int i = 0; i < 100 && fs::exists(root + "/var/run/qxkernd.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Removes the link, not the built program it points to.
    fs::remove(root + "/sbin/qxkernd");
    const qxtest::Run failed = helper("-o nododi /dev/disk2 " + qxtest::Quote(mountDir));
    // kextload's failure makes loadFileSystem return false, and main then stops before the mount
    // call.
    EXPECT_EQ(failed.status, 71);
    EXPECT_TRUE(contains(failed.output, ": zkudf filesystem is not available\n")) << failed.output;
}

TEST_F(MountHelper, AUserOtherThanRootIsRefusedByTheMount)
{
    // The kernel host is started under the test's own user; the helper alone runs as 65534. The
    // open folder mode below leaves the mount call as the step that refuses.
    startKernel();
    ::chmod(mountDir.c_str(), 0777);
    const qxtest::Run r = qxtest::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                             qxtest::Quote(helperPath) + " -o nododi /dev/disk2 " +
                                             qxtest::Quote(mountDir));
    EXPECT_EQ(r.status, 71) << r.output;
    EXPECT_TRUE(contains(r.output, "/dev/disk2 on " + mountDir + ": Operation not permitted")) << r.output;
}

TEST_F(MountHelper, AnAgentThatCrashesAtStartLeavesTheVolumeMountedWithStatus22)
{
    startKernel();
    std::ofstream(root + "/agent-mode") << "crash";
    // Standard output alone carries this one line; the log line and the final message go to
    // standard error, which the second run checks.
    const qxtest::Run out = qxtest::RunCommand("(" + qxtest::Quote(helperPath) + " /dev/disk2 " + qxtest::Quote(mountDir) + " 2>/dev/null)");
    EXPECT_EQ(out.status, 22);
    EXPECT_EQ(out.output, "failed to launch DODIUserAgent\n");
    const qxtest::Run all = helper(qxtest::Quote("/dev/disk2") + " " + qxtest::Quote(mountDir));
    EXPECT_EQ(all.status, 22);
    // The system log's line (echoed on standard error) and the final message.
    EXPECT_TRUE(contains(all.output, "failed to launch QxMxfUserAgent")) << all.output;
    EXPECT_TRUE(contains(all.output, "mount_qxfamfs: volume corrupted\n")) << all.output;
    // Both runs reached the mount call: the agent is started after it, and its crash does not undo
    // the mount.
    EXPECT_EQ(mountCalls().size(), 2u);
}

TEST_F(MountHelper, AnAgentThatNeverSignalsIsGivenUpAtTheLimitAndOtherSighupsDoNotCount)
{
    startKernel();
    std::ofstream(root + "/agent-mode") << "silent";
    qxtest::TempDir out;
    const std::string outFile = out.path + "/out";
    const auto start = std::chrono::steady_clock::now();
    // Forked here instead of going through the helper function, because the test needs the process
    // number to send a signal.
    const pid_t child = ::fork();
    if (child == 0) {
        qxtest::DieWithParent(::getppid());
        ::setenv("QX_MOUNT_AGENT_LIMIT_SECONDS", "8", 1);
        // "exec" replaces the shell, so child is the helper itself and the SIGHUP below reaches
        // it. The limit of 8 seconds lies above the 5 after which the waiting line is printed, so
        // that line appears before the helper gives up.
        const std::string command = qxtest::Quote(helperPath) + " /dev/disk2 " + qxtest::Quote(mountDir) + " >" +
                                    qxtest::Quote(outFile) + " 2>&1";
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Once the agent runs, the helper waits for its signal: a SIGHUP from here is not it.
    for (int i = 0; i < 100 && !fs::exists(root + "/agent.log"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The helper installs its handler before it forks the agent. Once this log exists, a SIGHUP
    // therefore lands in onSighup, which ignores it because the sender is not the agent, instead
    // of ending the helper.
    ASSERT_TRUE(fs::exists(root + "/agent.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(child, SIGHUP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto took = std::chrono::steady_clock::now() - start;
    // A helper ended by the signal would fail here, before its status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 22);
    // The helper counts whole clock seconds. Started at 0.9, it sees 8 seconds passed at 8.0,
    // after only 7.1, hence 7 as the lower bound.
    EXPECT_GE(took, std::chrono::seconds(7));
    EXPECT_LT(took, std::chrono::seconds(15));
    const std::string output = slurp(outFile);
    EXPECT_TRUE(contains(output, "mount_qxfamfs: waiting for QxMxfUserAgent (pid ")) << output;
    EXPECT_TRUE(contains(output, "failed to launch DODIUserAgent\n")) << output;
    EXPECT_TRUE(contains(output, "volume corrupted\n")) << output;
    // The line comes once.
    EXPECT_EQ(output.find("waiting for"), output.rfind("waiting for")) << output;
}

} // namespace
