// The drive library and qxmemdrive over a card mounted by the real mount helper and file system
// (qxdiskarbd, mount_qxfamfs, the user agent, FUSE): the detail wait finds the card's description
// file on the volume, format and erase give it back empty and mounted again with the new label,
// LockVolume and UnLockVolume take the volume away with a file held open and bring it back, and a
// protected card's format is refused while its volume stays. Needs root and /dev/fuse.
#include "LibraryHost.h"
#include "QxMemDrive.h"
#include "QxMemoryDriveUtilityLib.h"
#include "qxbsd_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

using libtest::HostTest;
namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

namespace {

class RealVolume : public HostTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/fuse";
        const std::string root = libtest::programRoot();
        const char* source = std::getenv("QX_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::string out;
        ASSERT_EQ(libtest::run(qxtest::Quote(std::string(source) + "/scripts/install-root") + " " +
                                   qxtest::Quote(qxtest::BuildPath("")),
                               &out),
                  0)
            << out;
        startHost();
        name = bsdName();
        ASSERT_FALSE(name.empty());
        daemon = libtest::startDiskArbitration();
        ASSERT_TRUE(waitForVolume("QXLIB", true)) << "the card is mounted";
    }
    void TearDown() override
    {
        libtest::stopProcess(daemon);
        std::vector<qx::bsd::MountEntry> table;
        if (qx::bsd::mountTable(&table))
            for (auto it = table.rbegin(); it != table.rend(); ++it)
                if (it->on.rfind(libtest::programRoot() + "/", 0) == 0)
                    ::umount2(it->on.c_str(), MNT_DETACH);
        HostTest::TearDown();
    }
    std::string volume(const std::string& label) const { return libtest::programRoot() + "/Volumes/" + label; }
    static bool isMountPoint(const std::string& dir)
    {
        std::vector<qx::bsd::MountEntry> table;
        if (qx::bsd::mountTable(&table))
            for (const auto& e : table)
                if (e.on == dir)
                    return true;
        return false;
    }
    // Mounted means the volume also shows its description file.
    bool waitForVolume(const std::string& label, bool mounted, int seconds = 30) const
    {
        const std::string dir = volume(label);
        for (int i = 0; i < seconds * 20; ++i) {
            std::error_code e;
            const bool now = isMountPoint(dir) && std::filesystem::exists(dir + "/VADEZUDA.xml", e);
            if (now == mounted && (mounted || !isMountPoint(dir)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string disk() const { return "/dev/" + name; }
    // qxmemdrive with a bound, so that a wait that never ends fails the test instead of hanging it.
    int qxmemdrive(const std::string& arguments, std::string* out)
    {
        return libtest::run("timeout 60 " + qxtest::ToolPath("qxmemdrive") + " " + arguments, out);
    }
    void qxhost(const std::string& arguments)
    {
        std::string out;
        ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " " + arguments, &out), 0) << arguments << "\n" << out;
    }
    // The card's file count as the drive answers page 1.
    uint32_t fileCount()
    {
        QxMemDrive drive(disk(), 0);
        uint8_t page1[32] = {};
        QX_SF_SENSE_DATA sense{};
        EXPECT_EQ(drive.ExecuteMediaInfo(page1, 32, 1, &sense), 32);
        return (uint32_t(page1[8]) << 24 | uint32_t(page1[9]) << 16 | uint32_t(page1[10]) << 8 | page1[11]) - 1;
    }

    std::string name;
    pid_t daemon = -1;
};

TEST_F(RealVolume, InfoDetailFindsTheDescriptionFileOnTheVolume)
{
    const std::string files = "files " + std::to_string(fileCount()) + " ";
    for (const std::string& target : {disk(), volume("QXLIB")}) {
        SCOPED_TRACE(target);
        std::string out;
        ASSERT_EQ(qxmemdrive("info --detail " + qxtest::Quote(target), &out), 0) << out;
        EXPECT_NE(out.find("label QXLIB "), std::string::npos) << out;
        EXPECT_NE(out.find(files), std::string::npos) << out;
    }
}

// After a format or erase the card holds only its empty description file; mounted again, the
// agent's host announcement has the drive fill it and the volume refresh its size, so the detail
// wait ends with the card's file count.
TEST_F(RealVolume, FormatAndEraseRemountWithTheNewLabelAndTheDetailWaitEnds)
{
    std::string label = "QXLIB";
    for (const char* op : {"format", "erase"}) {
        const std::string command = op;
        SCOPED_TRACE(command);
        const std::string next = command == "format" ? "NEWCARD" : "ERASED";
        qxhost("busy 0 format 4");
        std::string out;
        ASSERT_EQ(qxmemdrive(command + " " + next + " " + disk(), &out), 0) << out;
        EXPECT_NE(out.find("waiting for the " + command + " (3 s)"), std::string::npos) << out;
        EXPECT_FALSE(isMountPoint(volume(label))) << "the old volume is gone";
        ASSERT_TRUE(waitForVolume(next, true)) << "mounted again under the new label";
        std::error_code e;
        EXPECT_FALSE(std::filesystem::exists(volume(next) + "/Clip", e)) << "no clips";
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(qxmemdrive("info --detail " + disk(), &out), 0) << out;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the wait found the file";
        EXPECT_NE(out.find("label " + next + " "), std::string::npos) << out;
        EXPECT_NE(out.find("files 0 "), std::string::npos) << out;
        EXPECT_GT(std::filesystem::file_size(volume(next) + "/VADEZUDA.xml"), 0u);
        label = next;
    }
}

TEST_F(RealVolume, LockVolumeUnmountsWithAFileHeldOpenAndUnLockVolumeMountsAgain)
{
    const int fd = ::open((volume("QXLIB") + "/Clip/A001.mxf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QxMemDrive drive(disk(), 0);
    ASSERT_TRUE(drive.LockVolume());
    EXPECT_TRUE(waitForVolume("QXLIB", false));
    ::close(fd);
    ASSERT_TRUE(drive.UnLockVolume());
    EXPECT_TRUE(waitForVolume("QXLIB", true));
    std::error_code e;
    EXPECT_TRUE(std::filesystem::exists(volume("QXLIB") + "/Clip/A001.mxf", e)) << e.message();
}

TEST_F(RealVolume, AProtectedCardsFormatIsRefusedAndItsVolumeStays)
{
    ASSERT_EQ(qxmemdrive("protect on " + disk(), nullptr), 0);
    std::string out;
    EXPECT_EQ(qxmemdrive("format NEW " + disk(), &out), 1);
    EXPECT_EQ(out, "0x072700 The memory card is write protected.\n");
    EXPECT_TRUE(isMountPoint(volume("QXLIB")));
    std::error_code e;
    EXPECT_TRUE(std::filesystem::exists(volume("QXLIB") + "/Clip/A001.mxf", e)) << e.message();
    EXPECT_EQ(qxmemdrive("protect off " + disk(), nullptr), 0);
}

} // namespace
