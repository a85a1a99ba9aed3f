// The device lookups against qxkernd over two simulated drives (one with the sample card, one
// empty), run from a folder laid out as the utility's bundle (its Resources), and the row texts
// from crafted records. A copy of this program in a folder deeper than the image-path buffer
// checks that no update is offered from there.
#import <Foundation/Foundation.h>

#import "Node.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "driverMediaFunction.h"

#include "cardimage.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class PoolEnvironment : public ::testing::Environment {
public:
    void SetUp() override { pool_ = [NSAutoreleasePool new]; }
private:
    NSAutoreleasePool* pool_ = nil;
};
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

struct Pool {
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    ~Pool() { [pool release]; }
};

std::string str(NSString* s)
{
    return s ? std::string([s UTF8String]) : std::string("(nil)");
}

const char* kLabel = "カード ÄÖ 映像";

Node* rowWithSerial(NSArray* rows, NSString* serial)
{
    for (NSUInteger i = 0; i < [rows count]; ++i)
        if ([[[rows objectAtIndex: i] driverSerialNumber] isEqualToString: serial])
            return [rows objectAtIndex: i];
    return nil;
}

uint64_t bytesBelow(const std::string& dir)
{
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            total += e.file_size();
    return total;
}

// qxkernd over drive A (the sample card, edited) and drive B (no card). Shared by the cases of
// this program and by the deep copy, which finds the running host through QX_ROOT.
class Drives : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("QX_LOOKUP_CHILD"))
            return;
        root_ = new qxtest::ScopedRoot("qxutility");
        cardA_ = root_->path() + "/A";
        qxtest::MakeCard(cardA_);
        qx::CardImage a = qx::CardImage::load(cardA_);
        a.serialNumber = "QXT70000001";
        a.label = kLabel;
        a.drive["powerOnMinutes"] = 600;
        a.drive["dipSwitch"] = true;
        a.drive["lastError"] = {{"drive", {1, 1, 0, 0}}, {"card", {0, 0, 0, 0}}};
        a.save(cardA_);
        const std::string cardB = root_->path() + "/B";
        qxtest::MakeCard(cardB);
        qx::CardImage b = qx::CardImage::load(cardB);
        b.inserted = false;
        b.serialNumber = "QXT70000042";
        b.save(cardB);
        host_ = new qxtest::KernelHostProcess;
        ASSERT_TRUE(host_->start({"--card", cardA_, "--card", cardB}));
    }
    static void TearDownTestSuite()
    {
        delete host_;
        host_ = nullptr;
        delete root_;
        root_ = nullptr;
    }
    static qxtest::ScopedRoot* root_;
    static qxtest::KernelHostProcess* host_;
    static std::string cardA_;
};
qxtest::ScopedRoot* Drives::root_ = nullptr;
qxtest::KernelHostProcess* Drives::host_ = nullptr;
std::string Drives::cardA_;

} // namespace

TEST_F(Drives, ScanGivesBothRowsWithTheCardsValues)
{
    Pool pool;
    NSMutableArray* rows = nil;
    getAllInfoToArray(&rows, false);
    ASSERT_NE(rows, nil);
    ASSERT_EQ([rows count], 2u);
    Node* a = rowWithSerial(rows, @"QXT70000001");
    Node* b = rowWithSerial(rows, @"QXT70000042");
    ASSERT_NE(a, nil);
    ASSERT_NE(b, nil);

    // Drive A: the drive fields through the library's record.
    EXPECT_EQ(str([a modelName]), "QX-T7");
    EXPECT_EQ(str([a driverCurrentVersion]), "0.100");
    EXPECT_EQ(str([a driverUpdateVersion]), "0.200"); // the bundle's drive image
    EXPECT_EQ(str([a m_batteryTime]), "10 h");
    EXPECT_EQ(str([a dipSw]), "NG");
    EXPECT_EQ(str([a driverCourt]), "01-0100");
    EXPECT_EQ(str([a driverDetail]), "The drive temperature is high.");
    // Its card, read quickly: label intact, file count not read.
    const qx::CardImage card = qx::CardImage::load(cardA_);
    EXPECT_TRUE([a m_HaveMedia]);
    EXPECT_EQ(str([a volumeName]), kLabel);
    EXPECT_EQ(str([a totalNumberOfFile]), "---");
    const uint64_t freeBytes = card.capacity - bytesBelow(card.filesDir());
    EXPECT_EQ(str([a freeSpace]), std::to_string(uint64_t(double(freeBytes) / 1e9)) + " GByte");
    const std::string id = card.mediumUniqueId;
    const size_t s = id.find('S');
    EXPECT_EQ(str([a mediaCapacity]), "QX-" + id.substr(0, s + 3));
    EXPECT_EQ(str([a mediaSerialNumber]), id.substr(s + 3));
    EXPECT_EQ(str([a mediaCurrentVersion]), "1.000");
    EXPECT_EQ(str([a mediaUpdateVersion]), "2.000"); // the bundle's card image
    EXPECT_EQ(str([a mediaCourt]), "00-0000");
    EXPECT_EQ(str([a mediaDetail]), "---");
    EXPECT_EQ(str([a writeSituation]), "Read/Write");
    EXPECT_EQ(str([a mountState]), "Normal");
    EXPECT_EQ([a bMountState], 0);
    EXPECT_FALSE([a isWp]);
    ASSERT_NE([a m_driveBsdName], nil);
    EXPECT_EQ(str([a m_driveBsdName]).rfind("disk", 0), 0u);

    // Drive B: a row without a card.
    EXPECT_FALSE([b m_HaveMedia]);
    EXPECT_EQ([b volumeName], nil);
    EXPECT_EQ([b m_driveBsdName], nil);
    EXPECT_EQ(str([b dipSw]), "---");
    EXPECT_EQ([b media], nil);
    EXPECT_EQ([[a media] count], 1u);
    [rows release];
}

TEST_F(Drives, LookupsBySerialAndBsdName)
{
    Pool pool;
    const io_service_t driveA = getDriverHandleFormSerial(@"QXT70000001");
    EXPECT_NE(driveA, 0u);
    EXPECT_NE(getDriverHandleFormSerial(@"QXT70000042"), 0u);
    EXPECT_TRUE(IsDriverExisting(@"QXT70000042"));
    NSString* name = getMediaBsdnameForDriverSerial(@"QXT70000001");
    ASSERT_NE(name, nil);
    EXPECT_EQ(getMediaBsdnameForDriverSerial(@"QXT70000042"), nil);
    io_service_t found = 0;
    EXPECT_TRUE(IsQXDMediaFromBsdname(name, &found));
    EXPECT_EQ(found, driveA);
    EXPECT_FALSE(IsQXDMediaFromBsdname(@"disk999", &found));
    QXDriveInformation info;
    EXPECT_TRUE(GetDriverInfoFromSerial(@"QXT70000001", info));
    EXPECT_EQ(info.serialNumber, "QXT70000001");

    // A serial no drive has.
    EXPECT_EQ(getDriverHandleFormSerial(@"QXT79999999"), 0u);
    EXPECT_EQ(getMediaBsdnameForDriverSerial(@"QXT79999999"), nil);
    EXPECT_FALSE(IsDriverExisting(@"QXT79999999"));
}

TEST_F(Drives, BundleDeeperThanTheImageBufferOffersNoUpdate)
{
    Pool pool;
    // This program and the bundle's resources, copied into a folder whose path is longer than
    // the 1024-byte buffer the lookups use.
    std::string deep = root_->path();
    while (deep.size() < 1100)
        deep += "/" + std::string(60, 'd');
    deep += "/QXMemoryDriveUtility.app";
    fs::create_directories(deep + "/Contents");
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string exe = deep + "/utility_lookup_tests";
    fs::copy_file(self, exe);
    fs::create_directory_symlink(fs::canonical(fs::path(self).parent_path() / "Resources"), deep + "/Resources");
    fs::create_directory_symlink("../Resources", deep + "/Contents/Resources");
    const qxtest::Run run = qxtest::RunCommand("QX_LOOKUP_CHILD=1 " + qxtest::Quote(exe) +
                                               " --gtest_filter='DeepBundle.*'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// Runs only in the deep copy above.
TEST(DeepBundle, NoUpdateOffered)
{
    if (!std::getenv("QX_LOOKUP_CHILD"))
        GTEST_SKIP() << "run by BundleDeeperThanTheImageBufferOffersNoUpdate";
    Pool pool;
    ASSERT_GT([[[NSBundle mainBundle] bundlePath] length], 1024u);
    char buffer[1024];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(getUpdateFile(buffer, sizeof buffer, false));
    EXPECT_FALSE(getUpdateFile(buffer, sizeof buffer, true));
    EXPECT_EQ(buffer[0], '\0');
    NSMutableArray* rows = nil;
    getAllInfoToArray(&rows, false);
    Node* a = rowWithSerial(rows, @"QXT70000001");
    ASSERT_NE(a, nil);
    EXPECT_EQ(str([a driverCurrentVersion]), "0.100");
    EXPECT_EQ([[a driverUpdateVersion] length], 0u);
    EXPECT_EQ([[a mediaUpdateVersion] length], 0u);
    EXPECT_EQ(str([a volumeName]), kLabel); // everything else as before
    [rows release];
}

TEST(RowTexts, CardRecordFields)
{
    Pool pool;
    struct Case {
        uint32_t files;
        uint64_t freeBytes;
        const char* filesText;
        const char* freeText;
    } cases[] = {
        {0xFFFFFFFF, 128000000000ull, "---", "128 GByte"},
        {0, 999999999ull, "0", "0 GByte"},   // a card just formatted
        {5, 1000000000ull, "5", "1 GByte"},
        {12, 0xFFFFFFFFFFFFFFFFull, "12", "4294967295 GByte"},
    };
    for (const auto& c : cases) {
        Node* row = [[[Node alloc] init] autorelease];
        [row setTotalNumberOfFile: @"---"];   // as the quick read left it
        QXMediaInformation info;
        info.totalNumberOfFile = c.files;
        info.freeSpace = c.freeBytes;
        info.alarmCode = "00-0000";
        info.writeStatus = QXWriteStatusReadOnlyHard;
        info.mountStatus = QXMountStatusSalvage;
        info.volumeName = "日本語";
        SetMediaInfoToNode(info, row, @"disk4");
        EXPECT_EQ(str([row totalNumberOfFile]), c.filesText);
        EXPECT_EQ(str([row freeSpace]), c.freeText);
        EXPECT_EQ(str([row mediaDetail]), "---"); // "000000" has no text
        EXPECT_TRUE([row isWp]);
        EXPECT_EQ([row bMountState], 1);
        EXPECT_EQ(str([row mountState]), "Salvage needed");
        EXPECT_EQ(str([row volumeName]), "日本語");
        EXPECT_TRUE([row m_HaveMedia]);
    }
}

TEST(RowTexts, DriveRecordAndTables)
{
    Pool pool;
    struct Dip {
        int value;
        const char* text;
    } dips[] = {{0, "OK"}, {1, "NG"}, {-1, "---"}, {2, "---"}};
    for (const auto& d : dips) {
        Node* row = [[[Node alloc] init] autorelease];
        QXDriveInformation info;
        info.dipSwitch = d.value;
        info.powerOnHours = "3";
        SetDriverInfoToNode(info, row);
        EXPECT_EQ(str([row dipSw]), d.text);
        EXPECT_EQ(str([row m_batteryTime]), "3 h");
        EXPECT_EQ([row driverDetail], nil); // no alarm code, no detail
    }
    EXPECT_EQ(str(QXWriteStatusToString(QXWriteStatus(7))), "unknown");
    EXPECT_EQ(str(QXMountStatusToString(QXMountStatusUnknown)), "");
    EXPECT_EQ(str(QXAlarmTypeToString(2)), "Error");
    EXPECT_EQ(str(QXAlarmTypeToString(9)), "unknown");
    EXPECT_EQ(str(getEngMessageConvert(@"010100")), "The drive temperature is high.");
    EXPECT_EQ(str(getEngMessageConvert(@"777777")), "---");
    struct Month {
        NSString* in;
        const char* out;
    } months[] = {{@"Jan", "01"}, {@"Nov", "11"}, {@"Dec", "12"}, {@"xyz", "12"}, {@"jan", "12"}};
    for (const auto& m : months)
        EXPECT_EQ(str(getMonthFromString(m.in)), m.out);
}

TEST(RowTexts, ImagePathMustFitItsBuffer)
{
    Pool pool;
    NSString* bundle = @"/b";
    const std::string full = "/b/Contents/Resources/accessory/QX-T7PKG.bin";
    std::vector<char> exact(full.size() + 1);
    EXPECT_TRUE(getUpdateFileInBundle(bundle, exact.data(), exact.size(), false));
    EXPECT_EQ(std::string(exact.data()), full);
    std::vector<char> shortBy1(full.size(), 'x');
    EXPECT_FALSE(getUpdateFileInBundle(bundle, shortBy1.data(), shortBy1.size(), false));
    EXPECT_EQ(shortBy1[0], '\0');
    char card[128];
    EXPECT_TRUE(getUpdateFileInBundle(bundle, card, sizeof card, true));
    EXPECT_EQ(std::string(card), "/b/Contents/Resources/accessory/QX-T7PKG_TOLVEN.bin");
}

TEST(RowTexts, AboutVersion)
{
    Pool pool;
    struct Case {
        NSString* in;
        const char* out;
    } cases[] = {{@"1.23", "1.2.3"}, {@"1.2", "1.2.0"}, {@"2.10", "2.1.0"}, {@"2.5", "2.5.0"},
                 {@"3", "3.0.0"}, {@"3.", "3.0.0"}, {@"", ".0.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(str(QXAboutVersion(c.in)), c.out) << [c.in UTF8String];
}

// An update is offered only for an image above the device's version: never for the same one.
TEST(RowTexts, FirmwareUpdateOfferedOnlyForANewerImage)
{
    Pool pool;
    const struct {
        NSString* current;
        NSString* image;
        bool offered;
    } cases[] = {
        {@"0.100", @"0.200", true},  {@"0.200", @"0.200", false}, {@"0.300", @"0.200", false},
        {@"1.000", @"2.000", true},  {@"0.900", @"0.1000", true}, {@"", @"0.200", false},
        {nil, @"0.200", false},      {@"0.100", nil, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str(c.current) + " -> " + str(c.image));
        EXPECT_EQ(QXFirmwareIsNewer(c.current, c.image), c.offered);
    }
}
