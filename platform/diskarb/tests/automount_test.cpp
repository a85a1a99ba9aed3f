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
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

// A folder outside the root (as a user's own folder elsewhere); whatever is mounted below it is
// detached when it goes.
struct OwnFolder {
    std::string dir;
    OwnFolder()
    {
        char name[] = "/tmp/qxown-XXXXXX";
        if (::mkdtemp(name))
            dir = name;
    }
    ~OwnFolder()
    {
        if (dir.empty())
            return;
        std::vector<qx::bsd::MountEntry> table;
        if (qx::bsd::mountTable(&table))
            for (auto it = table.rbegin(); it != table.rend(); ++it)
                if (it->on.rfind(dir + "/", 0) == 0)
                    ::umount2(it->on.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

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

// A mount (or, with `unmount`, a forced unmount) asked of the daemon through a disk arbitration
// session: the dissenter's status (0 for success), or -1 when no answer came within `seconds`, after
// which the session is released (the request given up).
int64_t askDaemon(const std::string& disk, bool unmount, const char* path = nullptr,
                  std::vector<const char*> arguments = {}, double seconds = 60)
{
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    if (!session)
        return -2;
    DADiskRef d = DADiskCreateFromBSDName(kCFAllocatorDefault, session, disk.c_str());
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), "Test");
    struct Result {
        bool called = false;
        DAReturn status = 0;
    } result;
    auto done = [](DADiskRef, DADissenterRef dissenter, void* context) {
        auto* res = static_cast<Result*>(context);
        res->called = true;
        res->status = dissenter ? DADissenterGetStatus(dissenter) : 0;
        CFRunLoopStop(CFRunLoopGetCurrent());
    };
    arguments.push_back(nullptr);
    if (unmount)
        DADiskUnmount(d, kDADiskUnmountOptionForce, done, &result);
    else
        DADiskMountWithArguments(d, path, kDADiskMountOptionDefault, done, &result, arguments.data());
    CFRunLoopRunInMode("Test", seconds, false);
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), "Test");
    CFRelease(d);
    CFRelease(session);
    return result.called ? int64_t(result.status) : -1;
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
    void startDaemon(const char* option = nullptr) { startDaemonWith(option ? std::vector<std::string>{option} : std::vector<std::string>{}); }
    // `rootAs`: another spelling of the root for the daemon's QX_ROOT (through a link).
    void startDaemonWith(const std::vector<std::string>& args, const std::string& rootAs = "")
    {
        fs::remove(root + "/var/run/qxdiskarbd.sock");
        daemon = qxtest::Spawn(qxtest::BuildPath("platform/diskarb/qxdiskarbd"), args, daemonLog, true, [&rootAs] {
            if (!rootAs.empty())
                ::setenv("QX_ROOT", rootAs.c_str(), 1);
        });
        for (int i = 0; i < 500 && !fs::exists(root + "/var/run/qxdiskarbd.sock"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void stopDaemon()
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status;
            ::waitpid(daemon, &status, 0);
            daemon = -1;
        }
    }
    std::string log() const
    {
        std::ifstream in(daemonLog);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Waits until the daemon's log holds `line` (`times` times).
    bool waitLog(const std::string& line, int seconds = 30, size_t times = 1) const
    {
        for (int i = 0; i < seconds * 20; ++i) {
            const std::string text = log();
            size_t seen = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
                ++seen;
            if (seen >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The kernel host killed: its volumes stay behind, dead.
    void killHost()
    {
        const pid_t pid = host.pid();
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
        qxkernd_disconnect();
    }
    bool restartHost() { return host.start({"--card", root + "/cards/a", "--card", root + "/cards/b"}); }
    // A mount helper that runs the real one, unless <root>/helper-fails exists (then it mounts the
    // card without virtual files and exits 22) or <root>/helper-hangs names the device (then it
    // never ends).
    std::string wrappedHelper()
    {
        const std::string path = root + "/helper-wrapper";
        std::ofstream(path) << "#!/bin/sh\n"
                               "R=" << qxtest::Quote(root) << "\n" << R"SH(n=$#; i=0; dev=
for a; do i=$((i + 1)); [ $i -eq $((n - 1)) ] && dev=$a; done
if [ -f "$R/helper-hangs" ] && [ "$(cat "$R/helper-hangs")" = "$dev" ]; then exec sleep 600; fi
if [ -f "$R/helper-fails" ]; then "$R/sbin/mount_qxfamfs" -o nododi "$@"; exit 22; fi
exec "$R/sbin/mount_qxfamfs" "$@"
)SH";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    qxtest::Run umount(const std::string& dir, bool force = false)
    {
        return qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxumount")) + (force ? " -f " : " ") + qxtest::Quote(dir));
    }
    void TearDown() override
    {
        stopDaemon();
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
    std::string daemonLog = qxtest::EnsureRoot() + "/qxdiskarbd.log";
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

// A volume unmounted by hand is forgotten: its folder goes, the card's pull is no failure, and the
// card put back is mounted again under its own name.
TEST_F(AutoMount, AVolumeUnmountedByHandIsForgottenAndTheCardMountsAgain)
{
    startDaemon();
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    // The volume shows its files a moment before the helper ends (it waits for its agent's ready
    // signal), and the mount is the daemon's only from then: unmounted by hand before that, it is
    // the daemon's mount that fails.
    const std::string mounted = "mounted disk1 at " + volume + "\n";
    ASSERT_TRUE(waitLog(mounted)) << log();
    ASSERT_TRUE(waitVolume(volume, true));
    const qxtest::Run r = umount(volume);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(isMountPoint(volume));
    EXPECT_FALSE(fs::exists(volume)) << "the mount folder stays";
    EXPECT_TRUE(waitLog("disk1 was unmounted from " + volume)) << log();
    ASSERT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    EXPECT_TRUE(waitLog(mounted, 30, 2)) << log();
    EXPECT_TRUE(waitVolume(volume, true)) << log();
    EXPECT_FALSE(fs::exists(volume + " 1"));
    EXPECT_EQ(log().find("failed"), std::string::npos) << log();
}

// The kernel host stopped or killed (its volumes then dead) and started again: the card that is
// in is mounted again under its own name, and a card put in later is mounted too.
TEST_F(AutoMount, TheCardsAreMountedAgainWhenTheKernelHostComesBack)
{
    startDaemon();
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    ASSERT_TRUE(waitVolume(volume, true));
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "SIGKILL" : "SIGTERM");
        if (killed)
            killHost();
        else
            host.stop();
        ASSERT_TRUE(restartHost());
        EXPECT_TRUE(waitVolume(volume, true)) << log();
        EXPECT_FALSE(fs::exists(volume + " 1")) << "the card came back renamed";
    }
    ASSERT_EQ(qxkernd_host_set_media(1, true), kIOReturnSuccess);
    EXPECT_TRUE(waitVolume(volume + " 1", true)) << "a card put in later" << log();
}

// Volumes left dead by a killed kernel host: qxumount (forced or not) clears them, as do the
// kernel host and the daemon when they start; the card then mounts afresh under its own name.
TEST_F(AutoMount, DeadVolumesAreCleared)
{
    const std::string helper = qxtest::Quote(root + "/sbin/mount_qxfamfs");
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    ASSERT_EQ(qxkernd_host_set_media(1, true), kIOReturnSuccess);
    // qxumount, plain and forced, with the kernel host down and with it back: the host that is back
    // serves them not, and leaves alone those outside its root (on folders of a user's own).
    const OwnFolder ownFolder;
    ASSERT_FALSE(ownFolder.dir.empty()) << std::strerror(errno);
    for (const bool hostBack : {false, true}) {
        SCOPED_TRACE(hostBack ? "the kernel host back" : "the kernel host down");
        const std::string mnt[] = {(hostBack ? ownFolder.dir : root) + "/mnt1",
                                   (hostBack ? ownFolder.dir : root) + "/mnt2"};
        if (hostBack)
            ASSERT_TRUE(restartHost());
        for (int i = 0; i < 2; ++i) {
            fs::create_directories(mnt[i]);
            const qxtest::Run r = qxtest::RunCommand(helper + " -o nododi /dev/disk" + std::to_string(i + 1) + " " +
                                                     qxtest::Quote(mnt[i]));
            ASSERT_EQ(r.status, 0) << r.output;
        }
        killHost();
        if (hostBack)
            ASSERT_TRUE(restartHost());
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 1 ? "forced" : "plain");
            struct stat st;
            ASSERT_NE(::stat(mnt[i].c_str(), &st), 0);
            ASSERT_EQ(errno, ENOTCONN);
            const qxtest::Run r = umount(mnt[i], i == 1);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_FALSE(isMountPoint(mnt[i]));
        }
    }
    killHost();

    // The kernel host at its start.
    ASSERT_TRUE(restartHost());
    fs::create_directories(volume);
    qxtest::Run r = qxtest::RunCommand(helper + " -o nododi /dev/disk1 " + qxtest::Quote(volume));
    ASSERT_EQ(r.status, 0) << r.output;
    killHost();
    ASSERT_TRUE(restartHost());
    for (int i = 0; i < 200 && (isMountPoint(volume) || fs::exists(volume)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(isMountPoint(volume));
    EXPECT_FALSE(fs::exists(volume));

    // The daemon at its start, the kernel host still down.
    fs::create_directories(volume);
    r = qxtest::RunCommand(helper + " -o nododi /dev/disk1 " + qxtest::Quote(volume));
    ASSERT_EQ(r.status, 0) << r.output;
    killHost();
    startDaemon();
    EXPECT_TRUE(waitLog("cleared the dead card volume " + volume)) << log();
    EXPECT_FALSE(isMountPoint(volume));
    ASSERT_TRUE(restartHost());
    EXPECT_TRUE(waitVolume(volume, true)) << log();
    EXPECT_TRUE(waitVolume(volume + " 1", true)) << log();
    EXPECT_FALSE(fs::exists(volume + " 2")) << "a card came back renamed";
}

// A helper that fails after mounting leaves nothing mounted, and the card is tried again when it
// is put in again.
TEST_F(AutoMount, AFailedHelperLeavesNothingMountedAndTheNextInsertionTriesAgain)
{
    startDaemonWith({"--mount-helper", wrappedHelper()});
    std::ofstream(root + "/helper-fails") << "\n";
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    ASSERT_TRUE(waitLog("mount of disk1 failed: helper exit status 22")) << log();
    EXPECT_FALSE(isMountPoint(volume)) << "a half-made mount stays";
    EXPECT_FALSE(fs::exists(volume));
    fs::remove(root + "/helper-fails");
    ASSERT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    EXPECT_TRUE(waitVolume(volume, true)) << log();
    EXPECT_FALSE(fs::exists(volume + " 1"));
}

// One card's helper hangs: another card is mounted meanwhile; the hung helper is given up after
// its time (nothing of it stays), and a request whose caller gave up waiting is not carried out.
TEST_F(AutoMount, AHangingHelperHoldsUpNoOtherCard)
{
    startDaemonWith({"--mount-helper", wrappedHelper(), "--mount-seconds", "30"});
    std::ofstream(root + "/helper-hangs") << "/dev/disk1\n";
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    for (int i = 0; i < 600 && !fs::exists(volume); ++i) // the first card's mount has begun
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Asked for behind the hanging mount, given up after a second; were it carried out later, it
    // would mount (the helper hangs no more).
    const std::string asked = root + "/Volumes/asked";
    fs::create_directories(asked);
    EXPECT_EQ(askDaemon("disk1", false, asked.c_str(), {}, 1), -1);
    fs::remove(root + "/helper-hangs");

    ASSERT_EQ(qxkernd_host_set_media(1, true), kIOReturnSuccess);
    EXPECT_TRUE(waitVolume(volume + " 1", true)) << "the second card waits for the first" << log();
    EXPECT_TRUE(waitLog("mount of disk1 failed: the helper did not end within 30 s", 60)) << log();
    EXPECT_TRUE(waitLog("mount of disk1 not carried out: its caller gave up")) << log();
    EXPECT_FALSE(isMountPoint(volume));
    EXPECT_FALSE(fs::exists(volume)) << "the hung mount's folder stays";
    EXPECT_FALSE(isMountPoint(asked)) << "a request given up was carried out";
}

// A disk is mounted once; qxumount unmounts card volumes only.
TEST_F(AutoMount, NeitherADiskMountedTwiceNorAnotherMountUnmountedByQxumount)
{
    startDaemon("--no-automount");
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    const std::string byHand = root + "/mnt";
    fs::create_directories(byHand);
    const qxtest::Run r = qxtest::RunCommand(qxtest::Quote(root + "/sbin/mount_qxfamfs") + " -o nododi /dev/disk1 " +
                                             qxtest::Quote(byHand));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(askDaemon("disk1", false), int64_t(kDAReturnBusy)) << log();
    EXPECT_FALSE(isMountPoint(volume)) << "mounted twice";
    const qxtest::Run u = umount(byHand);
    EXPECT_EQ(u.status, 0) << u.output;

    const std::string tmp = root + "/tmpfs";
    fs::create_directories(tmp);
    ASSERT_EQ(::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    for (const bool force : {false, true}) {
        const qxtest::Run t = umount(tmp, force);
        EXPECT_EQ(t.status, 1) << t.output;
        EXPECT_NE(t.output.find("not a card volume"), std::string::npos) << t.output;
        EXPECT_TRUE(isMountPoint(tmp));
    }
    ::umount2(tmp.c_str(), MNT_DETACH);
}

// Mounts go below Volumes or on the caller's own folders, with option words of a known list; an
// empty folder left in Volumes is used again.
TEST_F(AutoMount, MountsOutsideTheirPlaceOrWithUnknownWordsAreRefused)
{
    startDaemonWith({"--no-automount", "--admin-group", "nogroup"});
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    // A folder of another user's, and a link below Volumes to it.
    const std::string other = root + "/elsewhere";
    fs::create_directories(other);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    fs::create_directories(root + "/Volumes");
    fs::create_symlink(other, root + "/Volumes/link");
    for (const std::string& place : {other, root + "/Volumes/link"}) {
        SCOPED_TRACE(place);
        EXPECT_EQ(askDaemon("disk1", false, place.c_str()), int64_t(kDAReturnNotPermitted)) << log();
        EXPECT_FALSE(isMountPoint(other));
    }
    // A member of the administrators' group (nobody, of nogroup here) over a folder of root's.
    const std::string system = root + "/system";
    fs::create_directories(system);
    ::chmod(root.c_str(), 0755);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        const int64_t status = askDaemon("disk1", false, system.c_str());
        ::_exit(status == int64_t(kDAReturnNotPermitted) ? 0 : status == int64_t(kDAReturnNotPrivileged) ? 2 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log();
    EXPECT_FALSE(isMountPoint(system));
    for (const char* word : {"update", "noro", "perm", "nododi,update", "ro -u 0"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(askDaemon("disk1", false, nullptr, {"nododi", word}), int64_t(kDAReturnBadArgument)) << log();
        EXPECT_FALSE(isMountPoint(volume));
    }
    fs::create_directories(volume); // left empty by an earlier mount: used again
    EXPECT_EQ(askDaemon("disk1", false, nullptr, {"nododi", "nobrowse", "RDONLY"}), 0) << log();
    EXPECT_TRUE(isMountPoint(volume));
    EXPECT_EQ(askDaemon("disk1", true), 0) << log();
    EXPECT_FALSE(isMountPoint(volume));
}

// The daemon's root spelt through a link, and a mount on a folder of the caller's own outside the
// root: the daemon finds the mounts it made, to refuse a second one and to unmount them.
TEST_F(AutoMount, MountsAreFoundThroughALinkedRootAndOnAFolderOutsideIt)
{
    const OwnFolder own;
    ASSERT_FALSE(own.dir.empty()) << std::strerror(errno);
    const std::string link = own.dir + "/root";
    fs::create_directory_symlink(root, link);
    startDaemonWith({"--no-automount"}, link);
    ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
    const std::string mine = own.dir + "/mine";
    fs::create_directories(mine);
    for (const std::string& place : {std::string(), mine}) {
        const std::string on = place.empty() ? volume : place;
        SCOPED_TRACE(on);
        EXPECT_EQ(askDaemon("disk1", false, place.empty() ? nullptr : place.c_str(), {"nododi"}), 0) << log();
        EXPECT_TRUE(isMountPoint(on));
        const std::string other = root + "/Volumes/other";
        fs::create_directories(other);
        EXPECT_EQ(askDaemon("disk1", false, other.c_str(), {"nododi"}), int64_t(kDAReturnBusy)) << log();
        EXPECT_FALSE(isMountPoint(other)) << "mounted twice";
        EXPECT_EQ(askDaemon("disk1", true), 0) << log();
        EXPECT_FALSE(isMountPoint(on));
    }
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
