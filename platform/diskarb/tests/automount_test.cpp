// qxdiskarbd with the real mount helper and file system: cards put into the kernel host's
// simulated drives are mounted at <QX_ROOT>/Volumes/<label> (a number added when the name is
// taken) with their virtual files, and a card pulled while a file on it is open is unmounted.
#include "DiskArbitration.h"
#include "qxbsd_attrlist.h"
#include "qxbsd_fsctl.h"
#include "qxbsd_mount.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool isMountPoint(const std::string& dir)
{
    std::vector<qx::bsd::MountEntry> table;
    if (!qx::bsd::mountTable(&table))
        return false;
    for (const auto& e : table)
        if (e.on == dir)
            return true;
    return false;
}

// Waits until `dir` is (or is no longer) a card volume showing its virtual files.
bool waitVolume(const std::string& dir, bool mounted, int seconds = 30)
{
    for (int i = 0; i < seconds * 20; ++i) {
        std::error_code e; // a volume on its way may answer an error
        const bool now = isMountPoint(dir) && fs::exists(dir + "/Clip/A001.mxf", e);
        if (now == mounted && (mounted || !isMountPoint(dir)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class AutoMount : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/fuse";
        root = qxtest::EnsureRoot();
        const char* source = std::getenv("QX_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        const qxtest::Run install =
            qxtest::RunCommand(qxtest::Quote(std::string(source) + "/scripts/install-root") + " " +
                               qxtest::Quote(qxtest::BuildPath("")));
        ASSERT_EQ(install.status, 0) << install.output;
        // Two cards of the same label, out of their drives.
        for (const char* name : {"a", "b"}) {
            const std::string card = root + "/cards/" + name;
            qxtest::MakeCard(card);
            std::ifstream in(card + "/card.json");
            std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = json.find("\"inserted\": true");
            ASSERT_NE(at, std::string::npos) << json;
            json.replace(at, 16, "\"inserted\": false");
            std::ofstream(card + "/card.json") << json;
        }
        ASSERT_TRUE(host.start({"--card", root + "/cards/a", "--card", root + "/cards/b"}));
    }
    void startDaemon(const char* option = nullptr)
    {
        std::vector<std::string> args;
        if (option)
            args.push_back(option);
        daemon = qxtest::Spawn(qxtest::BuildPath("platform/diskarb/qxdiskarbd"), args);
        for (int i = 0; i < 500 && !fs::exists(root + "/var/run/qxdiskarbd.sock"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status;
            ::waitpid(daemon, &status, 0);
        }
        for (const std::string& v : {volume, volume + " 1"})
            if (isMountPoint(v))
                qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxumount")) + " -f " + qxtest::Quote(v));
        host.stop();
        // Nothing left below the root, whatever failed above.
        std::vector<qx::bsd::MountEntry> table;
        if (qx::bsd::mountTable(&table))
            for (auto it = table.rbegin(); it != table.rend(); ++it)
                if (it->on.rfind(root + "/", 0) == 0)
                    ::umount2(it->on.c_str(), MNT_DETACH);
    }

    std::string root;
    std::string volume = qxtest::EnsureRoot() + "/Volumes/QXMEM_SAMPLE";
    qxtest::KernelHostProcess host;
    pid_t daemon = -1;
};

TEST_F(AutoMount, InsertedCardsAreMountedByLabelAndAPulledCardWithAnOpenFileIsUnmounted)
{
    startDaemon();
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    ASSERT_TRUE(waitVolume(volume, true)) << "first card";
    ASSERT_EQ(qxkernd_host_set_media(1, true), kIOReturnSuccess);
    ASSERT_TRUE(waitVolume(volume + " 1", true)) << "second card of the same label";

    // A virtual file of the second card, open and read while its card is pulled.
    const int fd = ::open((volume + " 1/Clip/A001.mxf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4096];
    EXPECT_EQ(::read(fd, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
    ASSERT_EQ(qxkernd_host_set_media(1, false), kIOReturnSuccess);
    EXPECT_TRUE(waitVolume(volume + " 1", false)) << "the pulled card's volume stays mounted";
    ::close(fd);
    EXPECT_TRUE(isMountPoint(volume)) << "the other card's volume went too";
    std::error_code e;
    EXPECT_TRUE(fs::exists(volume + "/Clip/A001.mxf", e)) << e.message();
}

// A volume mounted in a folder of Volumes before the daemon recorded it (mounted by hand, or
// asked for before the daemon took it over): its unmount removes the folder, so that the next
// mount of the card gets the name again.
TEST_F(AutoMount, UnmountingAVolumeTheDaemonDidNotRecordRemovesItsFolder)
{
    startDaemon("--no-automount");
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    fs::create_directories(volume);
    const qxtest::Run r = qxtest::RunCommand(qxtest::Quote(root + "/sbin/mount_qxfamfs") + " -o nododi /dev/disk1 " +
                                             qxtest::Quote(volume));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(isMountPoint(volume));

    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    ASSERT_NE(session, nullptr);
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, "disk1");
    ASSERT_NE(disk, nullptr);
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), "Test");
    struct Result {
        bool called = false;
        DAReturn status = 0;
    } result;
    DADiskUnmount(
        disk, kDADiskUnmountOptionDefault,
        [](DADiskRef, DADissenterRef dissenter, void* context) {
            auto* res = static_cast<Result*>(context);
            res->called = true;
            res->status = dissenter ? DADissenterGetStatus(dissenter) : 0;
            CFRunLoopStop(CFRunLoopGetCurrent());
        },
        &result);
    EXPECT_EQ(CFRunLoopRunInMode("Test", 60, false), kCFRunLoopRunStopped);
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), "Test");
    CFRelease(disk);
    CFRelease(session);
    EXPECT_TRUE(result.called);
    EXPECT_EQ(result.status, 0u);
    EXPECT_FALSE(isMountPoint(volume));
    EXPECT_FALSE(fs::exists(volume)) << "the folder stays and the next mount would be named " << volume << " 1";
}

TEST_F(AutoMount, TheHelperByHandWithAndWithoutVirtualFiles)
{
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    const std::string device = "/dev/disk1"; // the first card a fresh kernel host publishes
    const std::string dir = root + "/mnt";
    fs::create_directories(dir);
    const std::string helper = qxtest::Quote(root + "/sbin/mount_qxfamfs");
    const std::string umount = qxtest::Quote(qxtest::ToolPath("qxumount")) + " " + qxtest::Quote(dir);

    // No virtual files: the card's own files only, no agent, at once.
    qxtest::Run r = qxtest::RunCommand(helper + " -o nododi " + device + " " + qxtest::Quote(dir));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(isMountPoint(dir));
    bool raw = false, mxf = false;
    for (const auto& e : fs::directory_iterator(dir + "/Clip")) {
        const std::string ext = e.path().extension().string();
        mxf = mxf || ext == ".mxf" || ext == ".MXF";
        raw = raw || ext != ".mxf";
    }
    EXPECT_TRUE(raw);
    EXPECT_FALSE(mxf);
    r = qxtest::RunCommand(umount);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(isMountPoint(dir));

    // With them: the agent serves the virtual files once the helper returns.
    r = qxtest::RunCommand("out=$(" + helper + " " + device + " " + qxtest::Quote(dir) + ") && echo \"[$out]\"");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "[]\n");
    // The volume's name and its drive, asked of its file system.
    struct attrlist list = {};
    list.bitmapcount = ATTR_BIT_MAP_COUNT;
    list.volattr = ATTR_VOL_INFO | ATTR_VOL_NAME;
    unsigned char attrs[1040] = {};
    ASSERT_EQ(getattrlist(dir.c_str(), &list, attrs, sizeof attrs, 0), 0) << std::strerror(errno);
    attrreference_t ref;
    std::memcpy(&ref, attrs + 4, sizeof ref);
    EXPECT_STREQ(reinterpret_cast<const char*>(attrs + 4) + ref.attr_dataoffset, "QXMEM_SAMPLE");
    QXMEM_DEVICE_INFORMATION info;
    ASSERT_EQ(fsctl(dir.c_str(), QXMEMCTL_GET_DEVICE_INFORMATION, &info, 0), 0) << std::strerror(errno);
    EXPECT_EQ(std::string(info.productIdentification, 5), "QX-T7");

    std::ifstream in(dir + "/Clip/A001.mxf", std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    EXPECT_EQ(in.gcount(), 16);
    EXPECT_EQ(static_cast<unsigned char>(head[0]), 0x06u); // a KLV key
    in.close();
    r = qxtest::RunCommand(umount);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(isMountPoint(dir));

    // A device that does not exist: nothing mounted.
    r = qxtest::RunCommand(helper + " /dev/disk97 " + qxtest::Quote(dir));
    EXPECT_EQ(r.status, 71) << r.output;
    EXPECT_NE(r.output.find("/dev/disk97 on " + dir + ": "), std::string::npos) << r.output;
    EXPECT_FALSE(isMountPoint(dir));
}

// No kernel host running: the helper's kextload starts the installed one, which then answers the
// mount (a host without drives has no such device).
TEST(KextLoad, StartsTheKernelHostForTheHelper)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string root = qxtest::EnsureRoot();
    const qxtest::Run install = qxtest::RunCommand(qxtest::Quote(std::string(std::getenv("QX_SOURCE_DIR")) +
                                                                 "/scripts/install-root") +
                                                   " " + qxtest::Quote(qxtest::BuildPath("")));
    ASSERT_EQ(install.status, 0) << install.output;
    fs::create_directories(root + "/mnt");
    const qxtest::Run r = qxtest::RunCommand(qxtest::Quote(root + "/sbin/mount_qxfamfs") + " -o nododi /dev/disk1 " +
                                             qxtest::Quote(root + "/mnt"));
    pid_t pid = 0;
    std::ifstream(root + "/var/run/qxkernd.pid") >> pid;
    ASSERT_GT(pid, 0) << r.output;
    EXPECT_EQ(::kill(pid, 0), 0) << "the kernel host is not running";
    EXPECT_EQ(r.status, 71) << r.output;
    EXPECT_NE(r.output.find("/dev/disk1 on " + root + "/mnt: "), std::string::npos) << r.output;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

} // namespace
