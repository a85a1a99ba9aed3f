// The card's volume through disk arbitration: qxdiskarbd mounts the card (with a stand-in mount
// helper that mounts a small tmpfs from the card's device), LockVolume unmounts it with a file held
// open, UnLockVolume mounts it again; peers outside the administrators' group, a stopped daemon
// and a failing helper; a pulled card's volume is unmounted. Needs root (mounts, other users).
#include "DiskArbitration.h"
#include "LibraryHost.h"
#include "QxMemDrive.h"
#include "QxMemoryDriveUtilityLib.h"
#include "qxbsd_mount.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstring>
#include <iterator>

using libtest::HostTest;

namespace {

// Stands in for mount_qxfamfs: records its command line, mounts a tmpfs from the device (so the
// mount table names the card's device) and puts (unless <root>/standin-nocatalogue exists) the
// catalogue file and then a clip in it (the clip last: tests wait for it); exits with the status
// written in <root>/standin-exit when that file exists, and first sleeps the seconds in
// <root>/standin-sleep.
const char* kStandIn = R"SH(#!/bin/sh
echo "$*" >> "$QX_ROOT/standin.log"
if [ -f "$QX_ROOT/standin-exit" ]; then exit "$(cat "$QX_ROOT/standin-exit")"; fi
if [ -f "$QX_ROOT/standin-sleep" ]; then sleep "$(cat "$QX_ROOT/standin-sleep")"; fi
while [ $# -gt 2 ]; do shift; done
mount -t tmpfs -o size=1m,mode=0755 "$1" "$2" || exit 71
[ -f "$QX_ROOT/standin-nocatalogue" ] || echo '<catalogue/>' > "$2/VADEZUDA.xml"
echo clip > "$2/A001.mxf"
)SH";

constexpr uid_t kNobody = 65534;

class CardVolume : public HostTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        startHost();
        const std::string root = libtest::programRoot();
        ::chmod(root.c_str(), 0755); // other users reach the sockets
        std::filesystem::remove(root + "/standin-exit");
        std::filesystem::remove(root + "/standin-sleep");
        std::filesystem::remove(root + "/standin.log");
        std::filesystem::remove(root + "/standin-nocatalogue");
        helper = root + "/sbin/mount_qxfamfs";
        std::filesystem::create_directories(root + "/sbin");
        std::ofstream(helper) << kStandIn;
        ::chmod(helper.c_str(), 0755);
        name = bsdName();
        ASSERT_FALSE(name.empty());
    }
    void TearDown() override
    {
        stopDaemon();
        // Nothing stays mounted below the root.
        std::vector<qx::bsd::MountEntry> table;
        if (qx::bsd::mountTable(&table))
            for (auto it = table.rbegin(); it != table.rend(); ++it)
                if (it->on.rfind(libtest::programRoot() + "/", 0) == 0)
                    ::umount2(it->on.c_str(), MNT_DETACH);
        std::filesystem::remove_all(libtest::programRoot() + "/Volumes");
        HostTest::TearDown();
    }
    void startDaemon(const char* adminGroup = "qxmemadmin")
    {
        daemon = libtest::startDiskArbitration({"--mount-helper", helper, "--admin-group", adminGroup});
    }
    void stopDaemon() { libtest::stopProcess(daemon); }
    // Where the card's device is mounted below this program's root (tests of other programs
    // mount their own "disk1"); "" when it is not.
    std::string mountPoint() const
    {
        std::vector<qx::bsd::MountEntry> table;
        std::string on;
        if (qx::bsd::mountTable(&table))
            for (const auto& e : table)
                if (e.from == "/dev/" + name && e.on.rfind(libtest::programRoot() + "/", 0) == 0)
                    on = e.on;
        return on;
    }
    // Mounted means the stand-in has also written its file.
    bool waitForMount(bool mounted) const
    {
        for (int i = 0; i < 1000; ++i) {
            const std::string on = mountPoint();
            if (mounted ? !on.empty() && std::filesystem::exists(on + "/A001.mxf") : on.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs `body` in a child that is user and group nobody; its exit status.
    static int asNobody(const std::function<int()>& body)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            qxkernd_disconnect();
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(90);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The daemon's list of its mounts, once it reads `expected` (it records a mount just after
    // the mount table shows it); the last list read otherwise.
    static std::string mountsOnceThey(const std::string& expected)
    {
        std::string list;
        for (int i = 0; i < 500; ++i) {
            if (qx::diskarb::listMounts(&list) && list == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return list;
    }
    std::string standInLog() const
    {
        std::ifstream in(libtest::programRoot() + "/standin.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string helper;
    std::string name;
    pid_t daemon = -1;
};

TEST_F(CardVolume, MountedAtItsLabelANumberAddedWhenTaken)
{
    const std::string volumes = libtest::programRoot() + "/Volumes";
    // A folder of the name that holds something (an empty one would be used again).
    std::filesystem::create_directories(volumes + "/QXLIB");
    std::ofstream(volumes + "/QXLIB/kept") << "kept\n";
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    EXPECT_EQ(mountPoint(), volumes + "/QXLIB 1");
    EXPECT_NE(standInLog().find("/dev/" + name + " " + volumes + "/QXLIB 1"), std::string::npos) << standInLog();
    const std::string expected = name + " " + volumes + "/QXLIB 1\n";
    EXPECT_EQ(mountsOnceThey(expected), expected);
}

TEST_F(CardVolume, LockVolumeUnmountsWithAFileHeldOpenAndUnLockVolumeMountsAgain)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    const std::string dir = mountPoint();
    QxMemDrive drive(dir, 0); // a card by its mount point
    EXPECT_EQ(drive.BsdName(), "/dev/" + name);
    EXPECT_TRUE(drive.IsOpened());
    const int held = ::open((dir + "/A001.mxf").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(drive.LockVolume());
    EXPECT_EQ(mountPoint(), "");
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the folder it made goes with the mount";
    ::close(held);
    // A volume that is not mounted: success.
    EXPECT_TRUE(drive.LockVolume());
    EXPECT_TRUE(drive.UnLockVolume());
    EXPECT_EQ(mountPoint(), dir);
    EXPECT_TRUE(std::filesystem::exists(dir + "/A001.mxf"));
    EXPECT_TRUE(drive.IsUnitReady());
}

TEST_F(CardVolume, APeerOutsideTheAdministratorsCannotUnmountOrChangeTheCard)
{
    // qxkernd's socket open to nobody's group, so that its commands reach the driver.
    host.stop();
    startHost();
    host.stop();
    ASSERT_TRUE(host.start({"--card", card, "--poll-ms", "100", "--socket-group", "nogroup"}));
    ASSERT_TRUE(waitForMedia(true));
    name = bsdName();
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    ::chmod((libtest::programRoot() + "/var/run").c_str(), 0755);
    const std::string disk = "/dev/" + name;
    const int status = asNobody([&] {
        QxMemDrive drive(disk, 0);
        if (!drive.IsOpened())
            return 10;
        if (drive.LockVolume() || drive.CommandErrorCode() != QXMEM_ERR_NOT_PERMITTED)
            return 11;
        QX_SF_SENSE_DATA sense{};
        if (drive.ExecuteFormat("X", &sense) != -1 || drive.CommandErrorCode() != QXMEM_ERR_NOT_PERMITTED)
            return 12;
        if (drive.ExecuteFsLock(&sense) != -1 || drive.CommandErrorCode() != QXMEM_ERR_NOT_PERMITTED)
            return 13;
        if (!drive.IsQXT7Drive()) // queries stay open to everyone
            return 14;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(mountPoint().empty());
    EXPECT_EQ(cardState().label, "QXLIB");
    // qxhost refuses other users.
    const std::string qxhost = qxtest::ToolPath("qxhost");
    EXPECT_EQ(asNobody([&] { return ::system((qxhost + " media 0 out >/dev/null 2>&1").c_str()) >> 8; }), 77);
    EXPECT_EQ(asNobody([&] { return ::system((qxhost + " fault 0 '{\"opcode\": 0, \"transport\": \"timeout\"}' >/dev/null 2>&1").c_str()) >> 8; }), 77);
    EXPECT_TRUE(cardState().inserted);
    EXPECT_TRUE(cardState().drive.value("faults", nlohmann::json::array()).empty());

    // With nobody's group as the administrators' group, the same peer may unmount and mount.
    stopDaemon();
    startDaemon("nogroup");
    // Once the new daemon has taken the mounted volume over (it answers requests before).
    const std::string held = name + " " + libtest::programRoot() + "/Volumes/QXLIB\n";
    ASSERT_EQ(mountsOnceThey(held), held);
    EXPECT_EQ(asNobody([&] {
                  QxMemDrive drive(disk, 0);
                  return drive.LockVolume() && drive.UnLockVolume() ? 0 : 20;
              }),
              0);
    EXPECT_TRUE(waitForMount(true));
    EXPECT_EQ(mountPoint(), libtest::programRoot() + "/Volumes/QXLIB") << "the folder of the volume taken over went with it";
}

TEST_F(CardVolume, WithTheDaemonStoppedTheUnmountFails)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    stopDaemon();
    QxMemDrive drive("/dev/" + name, 0);
    EXPECT_FALSE(drive.LockVolume());
    EXPECT_EQ(drive.CommandErrorCode(), QXMEM_ERR_NOT_REACHABLE);
    EXPECT_FALSE(drive.UnLockVolume());
    EXPECT_FALSE(mountPoint().empty());
}

TEST_F(CardVolume, AFailingMountHelperGivesItsExitStatus)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    QxMemDrive drive("/dev/" + name, 0);
    ASSERT_TRUE(drive.LockVolume());
    std::ofstream(libtest::programRoot() + "/standin-exit") << "22\n";
    EXPECT_FALSE(drive.UnLockVolume());
    EXPECT_EQ(mountPoint(), "");
    EXPECT_FALSE(std::filesystem::exists(libtest::programRoot() + "/Volumes/QXLIB")) << "its folder is taken away";

    // The dissenter's status, and the arguments as the helper's -o list.
    struct Result {
        bool called = false;
        DAReturn status = 0;
    } result;
    auto record = [](DADiskRef, DADissenterRef dissenter, void* context) {
        auto* r = static_cast<Result*>(context);
        r->called = true;
        r->status = DADissenterGetStatus(dissenter);
        CFRunLoopStop(CFRunLoopGetCurrent());
    };
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    ASSERT_NE(session, nullptr);
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, ("/dev/" + name).c_str());
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(DADiskGetBSDName(disk), name.c_str());
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), "Test");
    const char* arguments[] = {"nobrowse", "rdonly", nullptr};
    DADiskMountWithArguments(
        disk, nullptr, kDADiskMountOptionDefault,
        record,
        &result, arguments);
    EXPECT_EQ(CFRunLoopRunInMode("Test", 20, false), kCFRunLoopRunStopped);
    EXPECT_TRUE(result.called);
    EXPECT_EQ(result.status, kDAReturnMountHelperExit | 22);
    EXPECT_NE(standInLog().find("-o nobrowse,rdonly /dev/" + name), std::string::npos) << standInLog();
    // Unmounting what is not mounted: kDAReturnNotMounted.
    result = {};
    DADiskUnmount(
        disk, kDADiskUnmountOptionForce,
        record,
        &result);
    EXPECT_EQ(CFRunLoopRunInMode("Test", 20, true), kCFRunLoopRunStopped);
    EXPECT_EQ(result.status, kDAReturnNotMounted);
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), "Test");
    CFRelease(disk);
    // Names that are no disk make no disk object.
    for (const char* bad : {"", "disk", "sda", "/dev/disk3x", "disk3s", "/dev/disk", "../disk3", "/dev//disk3"})
        EXPECT_EQ(DADiskCreateFromBSDName(kCFAllocatorDefault, session, bad), nullptr) << bad;
    CFRelease(session);
}

TEST_F(CardVolume, WaitsThatRunOutAreFailures)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    QxMemDrive drive("/dev/" + name, 0);
    ASSERT_TRUE(drive.LockVolume());
    std::ofstream(libtest::programRoot() + "/standin-sleep") << "45\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(drive.UnLockVolume());
    EXPECT_EQ(drive.CommandErrorCode(), QXMEM_ERR_TIMED_OUT);
    EXPECT_NE(libtest::logText().find("Mount Error: runloop timeout."), std::string::npos);
    // The daemon is still in that mount: the unmount waits its 20 seconds and fails too.
    EXPECT_FALSE(drive.LockVolume());
    EXPECT_EQ(drive.CommandErrorCode(), QXMEM_ERR_TIMED_OUT);
    EXPECT_NE(libtest::logText().find("UnMount Error: runloop timeout."), std::string::npos);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 39.0);
    EXPECT_LT(took, 44.0) << "each wait is 20 seconds";
}

TEST_F(CardVolume, APulledCardIsUnmountedWithAFileOpen)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    const int held = ::open((mountPoint() + "/A001.mxf").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    std::string out;
    ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " media 0 out", &out), 0) << out;
    EXPECT_TRUE(waitForMount(false));
    ::close(held);
    EXPECT_EQ(mountsOnceThey(""), "");
    // Inserted again: mounted again.
    ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " media 0 in", &out), 0) << out;
    ASSERT_TRUE(waitForMedia(true));
    name = bsdName(); // the new media object may have another unit
    EXPECT_TRUE(waitForMount(true));
}

// ---- the long operations over a mounted volume ----

namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

class LongOperations : public CardVolume {
protected:
    void qxhost(const std::string& arguments)
    {
        std::string out;
        ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " " + arguments, &out), 0) << arguments << "\n" << out;
    }
    // Restarts qxkernd over the card changed by `edit` (before the daemon starts).
    void restartWith(const std::function<void(qx::CardImage&)>& edit)
    {
        host.stop();
        qx::CardImage c = cardState();
        edit(c);
        c.save(card);
        ASSERT_TRUE(host.start({"--card", card, "--poll-ms", "100"}));
        ASSERT_TRUE(waitForMedia(true));
        name = bsdName();
    }
    std::string disk() const { return "/dev/" + name; }
    int mountCount() const
    {
        const std::string log = standInLog();
        return int(std::count(log.begin(), log.end(), '\n'));
    }
    // True once the drive is busy with a long operation (its polls have begun).
    bool waitForBusy() const
    {
        for (int i = 0; i < 1000; ++i) {
            if (cardState().drive.contains("busy"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(LongOperations, FormatAndEraseRemountWithTheNewLabelAndNoClips)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    for (bool erase : {false, true}) {
        const std::string label = erase ? "ERASED" : "NEWCARD";
        SCOPED_TRACE(label);
        qxhost("busy 0 format 2"); // the drive keeps an erase as a format
        const int mounts = mountCount();
        QXMEM_ERROR_INFO error{};
        ASSERT_TRUE(erase ? lib::Erase(disk(), label.c_str(), &error, 0) : lib::Format(disk(), label.c_str(), &error, 0))
            << std::hex << error.code;
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(mountCount(), mounts + 1) << "unmounted and mounted again";
        EXPECT_TRUE(waitForMount(true));
        EXPECT_EQ(mountPoint(), libtest::programRoot() + "/Volumes/" + label);
        QXMediaInformation m;
        ASSERT_TRUE(UIUsed_GetQXMediaInformation(disk(), m, "", &error, true, 0));
        EXPECT_EQ(m.volumeName, label);
        EXPECT_EQ(m.totalNumberOfFile, 0u) << "no clips after the format";
        EXPECT_EQ(cardState().label, label);
    }
}

// Ctrl-C during qxmemdrive's format waits for the format's end, so the volume is mounted again
// with the new label; meanwhile the tool says every three seconds what it waits for.
TEST_F(LongOperations, QxmemdriveFinishesAFormatInterruptedByCtrlC)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    qxhost("busy 0 format 5");
    const int mounts = mountCount();
    const std::string output = libtest::programRoot() + "/qxmemdrive.out";
    const std::string tool = qxtest::ToolPath("qxmemdrive");
    const std::string target = disk();
    const pid_t pid = qxtest::Spawn(tool, {"format", "HELD", target}, output, false);
    EXPECT_TRUE(waitForMount(false)) << "the format has begun";
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(output);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("qxmemdrive: finishing the operation first"), std::string::npos) << out;
    EXPECT_NE(out.find("waiting for the format (3 s)"), std::string::npos) << out;
    EXPECT_EQ(mountCount(), mounts + 1) << "mounted again";
    EXPECT_TRUE(waitForMount(true));
    EXPECT_EQ(mountPoint(), libtest::programRoot() + "/Volumes/HELD");
    EXPECT_EQ(cardState().label, "HELD");
}

TEST_F(LongOperations, AProtectedCardIsRefusedAndStaysMounted)
{
    for (int protect : {1, 2}) {
        SCOPED_TRACE(protect == 1 ? "hardware" : "software");
        stopDaemon();
        restartWith([&](qx::CardImage& c) {
            c.writeProtected = protect == 1;
            c.softwareWriteProtected = protect == 2;
        });
        startDaemon();
        ASSERT_TRUE(waitForMount(true));
        const std::string before = mountPoint();
        const int mounts = mountCount();
        QXMEM_ERROR_INFO error{};
        EXPECT_FALSE(lib::Format(before, "NEW", &error, 0));
        EXPECT_EQ(error.code, 0x072700);
        EXPECT_EQ(mountPoint(), before) << "never unmounted";
        EXPECT_EQ(mountCount(), mounts);
        stopDaemon();
        for (auto on = mountPoint(); !on.empty(); on = mountPoint())
            ::umount2(on.c_str(), MNT_DETACH);
    }
}

TEST_F(LongOperations, SalvageOfACardThatNeedsIt)
{
    restartWith([](qx::CardImage& c) { c.mediaStatus = 0x04; });
    startDaemon();
    qxhost("busy 0 salvage 2");
    QXMEM_ERROR_INFO error{};
    EXPECT_TRUE(lib::IsNeedSalvage(disk(), 0));
    ASSERT_TRUE(lib::Salvage(disk(), &error, 0)) << std::hex << error.code;
    EXPECT_EQ(cardState().mediaStatus & 0x0C, 0u);
    EXPECT_FALSE(lib::IsNeedSalvage(disk(), 0));
    // A card that does not need it: refused.
    EXPECT_FALSE(lib::Salvage(disk(), &error, 0));
    EXPECT_NE(error.code, 0);
}

TEST_F(LongOperations, ACardPulledDuringAFormatOrSalvageEndsItAtTheNextPoll)
{
    for (bool salvage : {false, true}) {
        SCOPED_TRACE(salvage ? "salvage" : "format");
        stopDaemon();
        restartWith([&](qx::CardImage& c) { c.mediaStatus = salvage ? 0x04 : 0; });
        startDaemon();
        ASSERT_TRUE(waitForMount(true));
        qxhost(std::string("busy 0 ") + (salvage ? "salvage" : "format") + " 1000");
        std::thread puller([this] {
            if (waitForBusy()) // the operation's poll loop has been reached
                qxhost("media 0 out");
        });
        const auto start = std::chrono::steady_clock::now();
        QXMEM_ERROR_INFO error{};
        EXPECT_FALSE(salvage ? lib::Salvage("", &error, storageServices())
                             : lib::Format("", "GONE", &error, storageServices()));
        puller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(error.code, 0x023A00);
        EXPECT_EQ(std::wstring(error.message), L"No memory card is inserted to the drive.");
        EXPECT_NE(libtest::logText().find("Remount failed!"), std::string::npos) << "the remount attempt is logged";
        qxhost("media 0 in");
        ASSERT_TRUE(waitForMedia(true));
        name = bsdName();
    }
}

// A poll the drive does not answer while it formats is polled again: the format is reported done,
// and a volume that does not come back afterwards is reported as such.
TEST_F(LongOperations, AFormatIsReportedAsWhatHappened)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    const std::string root = libtest::programRoot();
    const struct {
        bool remountFails;
        bool ok;
        int code;
        const char* label;
    } cases[] = {
        {false, true, 0, "AFTERTIMEOUT"},
        {true, false, QXMEM_ERR_NOT_REMOUNTED, "NOTBACK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qxhost("busy 0 format 3");
        // MEDIA_INFO: the first is the protection check, the second the format's first poll.
        qxhost(R"(fault 0 '{"opcode": "0xF2", "nth": 2, "count": 1, "transport": "timeout"}')");
        if (c.remountFails)
            std::ofstream(root + "/standin-exit") << "71";
        QXMEM_ERROR_INFO error{};
        EXPECT_EQ(lib::Format(disk(), c.label, &error, 0), c.ok);
        EXPECT_EQ(error.code, c.code) << std::hex << error.code;
        EXPECT_EQ(cardState().label, c.label) << "the card was formatted";
        EXPECT_TRUE(cardState().drive.value("faults", nlohmann::json::array()).empty()) << "the poll time-out was met";
        std::filesystem::remove(root + "/standin-exit");
    }
    std::ofstream(root + "/standin-exit") << "71";
    std::string out;
    EXPECT_EQ(libtest::run(qxtest::ToolPath("qxmemdrive") + " format LAST " + disk(), &out), 1) << out;
    std::filesystem::remove(root + "/standin-exit");
    EXPECT_EQ(cardState().label, "LAST");
    EXPECT_NE(out.find("0x100009 The operation was done, but the volume of the memory card could not be mounted "
                       "again.\n"),
              std::string::npos)
        << out;
}

TEST_F(LongOperations, TheDetailWaitFindsTheCatalogueWhereTheCardIsMounted)
{
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    // Another root's kernel host has a disk of the same name, mounted later, without a catalogue:
    // not this card's volume.
    struct Decoy {
        std::string dir;
        ~Decoy()
        {
            ::umount2(dir.c_str(), MNT_DETACH);
            ::rmdir(dir.c_str());
        }
    } decoy;
    char dir[] = "/tmp/qxdecoy.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    decoy.dir = dir;
    ASSERT_EQ(::mount(("/dev/" + name).c_str(), dir, "tmpfs", MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
    QxMemDrive drive(disk(), 0);
    uint8_t page1[32] = {};
    QX_SF_SENSE_DATA sense{};
    ASSERT_EQ(drive.ExecuteMediaInfo(page1, 32, 1, &sense), 32);
    const uint32_t entries = uint32_t(page1[8]) << 24 | uint32_t(page1[9]) << 16 | uint32_t(page1[10]) << 8 | page1[11];
    QXMediaInformation m;
    QXMEM_ERROR_INFO error{};
    ASSERT_TRUE(UIUsed_GetQXMediaInformation(disk(), m, "", &error, true, 0));
    EXPECT_EQ(m.totalNumberOfFile, entries - 1);
    EXPECT_GE(m.totalNumberOfFile, 1u) << "the clip";
    EXPECT_EQ(m.volumeName, "QXLIB");
    // Mounted without the catalogue file: the wait ends at once, without page 1.
    stopDaemon();
    for (auto on = mountPoint(); !on.empty(); on = mountPoint())
        ::umount2(on.c_str(), MNT_DETACH);
    std::ofstream(libtest::programRoot() + "/standin-nocatalogue") << "";
    startDaemon();
    ASSERT_TRUE(waitForMount(true));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(UIUsed_GetQXMediaInformation(disk(), m, "", &error, true, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(m.totalNumberOfFile, 0xFFFFFFFFu);
}

} // namespace
