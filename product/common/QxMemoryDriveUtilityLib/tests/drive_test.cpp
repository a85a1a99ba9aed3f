// The drive library against qxkernd over a simulated drive: opening by every name, the command
// blocks as the drive sees them, the checks, routing by system version, failures (nothing named,
// refused commands, time-outs at each door, no card) and the library's log lines.
#include "LibraryHost.h"
#include "QxMemDrive.h"

#include <cstring>

using libtest::HostTest;

namespace {

// Which door a drive object uses.
enum class Door { StorageServices, MediaClient, RawNode };

// Names the door in failure traces. The default branch covers RawNode, so every enumerator returns
// a text.
const char* doorName(Door d)
{
    switch (d) {
    case Door::StorageServices: return "storage services user client";
    case Door::MediaClient: return "media user client";
    default: return "raw node";
    }
}

// Sets the system version for the object's lifetime.
class SystemVersion {
public:
    explicit SystemVersion(const char* version) { ::setenv("QX_GESTALT_SYSTEM_VERSION", version, 1); }
    // Removes the variable instead of restoring an earlier value, so nested objects would leave
    // the outer one without its version.
    ~SystemVersion() { ::unsetenv("QX_GESTALT_SYSTEM_VERSION"); }
};

// Gives each test its own qxkernd and fresh card through SetUp. A test that needs another card
// state stops the host and calls startHost again with an edit.
class DriveLibrary : public HostTest {
protected:
    void SetUp() override { startHost(); }
    std::string disk() { return "/dev/" + bsdName(); }
    // Opens the same drive through the chosen door: the storage-services object with an empty
    // path, or the card's node under a system version that selects the raw node (10.7) or the user
    // client (10.13).
    std::unique_ptr<QxMemDrive> open(Door door)
    {
        // The version is in force only while the drive object is constructed. The return
        // expression is evaluated before v is destroyed, so later commands on the returned object
        // run with the variable unset.
        SystemVersion v(door == Door::RawNode ? "10.7" : "10.13");
        if (door == Door::StorageServices)
            return std::make_unique<QxMemDrive>("", storageServices());
        return std::make_unique<QxMemDrive>(disk(), 0);
    }
    // Scripts a fault for drive 0 through qxhost. The JSON travels in single quotes on a shell
    // command line, so it must not contain one. A failed assertion leaves only this helper, and
    // the calling test goes on.
    void fault(const std::string& json)
    {
        std::string out;
        ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " fault 0 '" + json + "'", &out), 0) << out;
    }
};

uint32_t be32(const uint8_t* p)
{
    // Most significant byte first: 00 00 01 02 gives 0x102. The casts come before the shifts so
    // that a first byte of 0x80 or more does not shift into the sign bit of an int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST_F(DriveLibrary, OpensADriveByItsServicesAndACardByEitherNode)
{
    const std::string name = disk();
    // Without a card bsdName() is empty and disk() is just "/dev/", so this stops the test before
    // it compares meaningless names.
    ASSERT_NE(name, "/dev/");
    // The raw path is built by cutting "/dev/" off and prefixing "/dev/r": "/dev/disk1" becomes
    // "/dev/rdisk1". Whichever name opens the drive, BsdName() must report the block node.
    const struct {
        std::string path;
        io_service_t service;
    } cases[] = {
        {"", storageServices()},
        {name, 0},
        {"/dev/r" + name.substr(5), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.empty() ? "storage services" : c.path);
        QxMemDrive drive(c.path, c.service);
        EXPECT_TRUE(drive.IsOpened());
        EXPECT_EQ(drive.BsdName(), name);
        EXPECT_NE(drive.Connection(), 0u);
        EXPECT_TRUE(drive.IsQXT7Drive());
        EXPECT_TRUE(drive.IsUnitReady());
    }
}

// Every wrapper once, in the order of the block table, with what reached the drive.
TEST_F(DriveLibrary, EveryWrapperReachesTheDriveAsTheBlockTableSays)
{
    for (Door door : {Door::MediaClient, Door::RawNode}) {
        SCOPED_TRACE(doorName(door));
        auto drive = open(door);
        ASSERT_TRUE(drive->IsOpened());
        // Taken anew for each door, because MAINTENANCE 2 below changes the serial number: the
        // second pass must find "1234567" in INQUIRY page 0x80, not the serial of the new card.
        const qx::CardImage before = cardState();
        uint8_t data[256];
        QX_SF_SENSE_DATA sense;
        // One row of the table. ExecuteMainte returns a bool, so its rows turn success into 12 and
        // failure into -1 to fit the common result; there the 12 is not a measured count.
        struct Case {
            const char* name;
            std::function<int()> run;
            int result;                         // bytes transferred
            std::function<void()> check;        // what the drive did or answered
        };
        // Longer than the 64 characters that the card keeps. The expected counts of the label
        // commands fit the cut label plus a NUL, rounded up to a multiple of four: 64 gives 68, 1
        // gives 4, and "QXLIB" gives 8.
        const std::string longLabel(70, 'L');
        // The rows share data, sense and the card, so their order matters: FS UNLOCK undoes FS
        // LOCK, and the page 0 label is read before FORMAT replaces it. The maintenance values
        // carry extra bits to show which part is used: 0x1A5 stores 0xA5, 0x203 stores 3, and
        // 0x0A0B0C0D stores its two upper bytes, 10 and 11.
        const Case cases[] = {
            {"TEST UNIT READY", [&] { return drive->ExecuteTestUnitReady(&sense); }, 0, [] {}},
            {"INQUIRY standard", [&] { return drive->ExecuteInquary(data, 36, 0, 0, &sense); }, 36,
             [&] {
                 // INQUIRY text fields have a fixed width and no terminating NUL, so the strings
                 // are built with explicit lengths.
                 EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 4), "VONQ");
                 EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 5), "QX-T7");
             }},
            {"INQUIRY 0x80", [&] { return drive->ExecuteInquary(data, 20, 1, 0x80, &sense); }, 20,
             [&] {
                 // Searched for instead of compared, since a serial can be shorter than the
                 // 16-byte field, as the seven digits set by MAINTENANCE 2 are.
                 EXPECT_NE(std::string(reinterpret_cast<char*>(data + 4), 16).find(before.serialNumber),
                           std::string::npos);
             }},
            {"INQUIRY 0xC1", [&] { return drive->ExecuteInquary(data, 18, 1, 0xC1, &sense); }, 18,
             [&] { EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 4), 14), before.mediumUniqueId); }},
            {"INQUIRY 0xC2", [&] { return drive->ExecuteInquary(data, 24, 1, 0xC2, &sense); }, 24, [] {}},
            {"MODE SENSE(10)", [&] { return drive->ExecuteModeSense10(data, 8, 0x3F, &sense); }, 8, [] {}},
            {"MEDIA_INFO page 0", [&] { return drive->ExecuteMediaInfo(data, 108, 0, &sense); }, 108,
             [&] { EXPECT_STREQ(reinterpret_cast<char*>(data + 40), "QXLIB"); }},
            {"MEDIA_INFO page 1", [&] { return drive->ExecuteMediaInfo(data, 32, 1, &sense); }, 32,
             [&] { EXPECT_GE(be32(data + 8), 1u); }},
            {"MAINTENANCE 1", [&] { return drive->ExecuteMainte(1, 0x1A5, &sense) ? 12 : -1; }, 12,
             [&] { EXPECT_EQ(cardState().drive["maintenance"]["config"], 0xA5); }},
            {"MAINTENANCE 2", [&] { return drive->ExecuteMainte(2, 0x01234567, &sense) ? 12 : -1; }, 12,
             [&] { EXPECT_EQ(cardState().serialNumber, "1234567"); }},
            {"MAINTENANCE 3", [&] { return drive->ExecuteMainte(3, 0x0A0B0C0D, &sense) ? 12 : -1; }, 12,
             [&] { EXPECT_EQ(cardState().drive["maintenance"]["deviceType"], nlohmann::json({10, 11})); }},
            {"MAINTENANCE 4", [&] { return drive->ExecuteMainte(4, 0x203, &sense) ? 12 : -1; }, 12,
             [&] { EXPECT_EQ(cardState().drive["maintenance"]["hangUpLimit"], 3); }},
            {"MAINTENANCE 5 sends nothing", [&] { return drive->ExecuteMainte(5, 1, &sense) ? 12 : -1; }, -1, [] {}},
            {"FS LOCK", [&] { return drive->ExecuteFsLock(&sense); }, 0,
             [&] {
                 EXPECT_TRUE(cardState().softwareWriteProtected);
                 EXPECT_FALSE(drive->IsMediaWP()) << "only the hardware bit counts";
             }},
            {"FS UNLOCK", [&] { return drive->ExecuteFsUnLock(&sense); }, 0,
             [&] { EXPECT_FALSE(cardState().softwareWriteProtected); }},
            {"FORMAT, a label of 70", [&] { return drive->ExecuteFormat(longLabel, &sense); }, 68,
             [&] { EXPECT_EQ(cardState().label, longLabel.substr(0, 64)); }},
            {"ERASE, a label of 1", [&] { return drive->ExecuteErase("E", &sense); }, 4,
             [&] { EXPECT_EQ(cardState().label, "E"); }},
            {"WRITE BUFFER start", [&] { return drive->ExecuteWriteBuffer(4, 1, 0, nullptr, 0, false, &sense); }, 0,
             [] {}},
        };
        // Makes a format finish at once. Otherwise the commands after FORMAT could be answered
        // with the busy code 0x020407 instead of success.
        libtest::run(qxtest::ToolPath("qxhost") + " busy 0 format 0");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Overwrites what the previous row left, so a check cannot pass on stale data. The
            // filled sense also shows that a successful wrapper leaves it reading as no error,
            // without relying on the caller to clear it.
            std::memset(data, 0xEE, sizeof data);
            std::memset(&sense, 0xEE, sizeof sense);
            EXPECT_EQ(c.run(), c.result);
            // A row that expects -1 sent no command, so it has neither sense data nor an effect to
            // check.
            if (c.result != -1) {
                EXPECT_EQ(SenseErrorCode(sense), 0);
                c.check();
            }
        }
        // Only selectors 0 (drive) and 1 (card) name a last-error word; another value fails.
        EXPECT_EQ(drive->ExecuteLastError(2), -1);
        // Put the label back for the next door.
        EXPECT_EQ(drive->ExecuteFormat("QXLIB", &sense), 8);
    }
}

TEST_F(DriveLibrary, LastErrorWordsAreReadLowByteFirst)
{
    // SetUp has already started a host. It must stop first, because startHost applies the edit to
    // the card file before qxkernd loads it.
    host.stop();
    startHost([](qx::CardImage& c) {
        c.drive["lastError"] = {{"drive", {0x01, 0x02, 0x03, 0}}, {"card", {0x04, 0x05, 0x06, 0}}};
    });
    QxMemDrive drive("", storageServices());
    // The bytes 01 02 03 combine as 0x01 | 0x02 << 8 | 0x03 << 16 = 0x030201.
    EXPECT_EQ(drive.ExecuteLastError(0), 0x030201);
    EXPECT_EQ(drive.ExecuteLastError(1), 0x060504);
    EXPECT_EQ(drive.ExecuteLastError(-1), -1);
}

TEST_F(DriveLibrary, ChecksFollowTheCardsProtectAndStatusBits)
{
    // The hardware switch alone decides wp. Salvage needs status bit 0x04 and a card without
    // hardware protection, so the last row, which has both, expects false.
    const struct {
        const char* name;
        bool hardware, software;
        uint32_t status;
        bool wp, salvage;
    } cases[] = {
        {"plain", false, false, 0, false, false},
        {"hardware protect", true, false, 0, true, false},
        {"software protect", false, true, 0, false, false},
        {"salvage needed", false, false, 0x04, false, true},
        {"salvage needed, protected", true, false, 0x04, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.stop();
        startHost([&](qx::CardImage& card) {
            card.writeProtected = c.hardware;
            card.softwareWriteProtected = c.software;
            card.mediaStatus = c.status;
        });
        // The node name is asked for again after each restart, not carried over from the previous
        // host.
        QxMemDrive drive("/dev/" + bsdName(), 0);
        EXPECT_EQ(drive.IsMediaWP(), c.wp);
        EXPECT_EQ(drive.IsSalvagePossible(), c.salvage);
    }
}

TEST_F(DriveLibrary, APathThatNamesNothingOpensNothing)
{
    // The name is derived from the path's form, before anything opens: a raw node maps to its
    // block node, and even "/dev/diskette" is kept as given. A path outside /dev counts as a mount
    // point and gives an empty name when no volume is there.
    const struct {
        const char* path;
        const char* bsdName;
    } cases[] = {
        {"", ""},
        {"/nonexistent/mount/point", ""},
        {"/dev/disk99", "/dev/disk99"},
        {"/dev/rdisk99", "/dev/disk99"},
        {"/dev/diskette", "/dev/diskette"},
    };
    // One version for each route, so the failure must look the same through the raw node and the
    // user client.
    for (const char* version : {"10.7", "10.13"}) {
        SystemVersion v(version);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(version) + " " + c.path);
            QxMemDrive drive(c.path, 0);
            EXPECT_FALSE(drive.IsOpened());
            EXPECT_EQ(drive.BsdName(), c.bsdName);
            QX_SF_SENSE_DATA sense{};
            uint8_t data[108];
            EXPECT_EQ(drive.ExecuteTestUnitReady(&sense), -1);
            EXPECT_EQ(drive.ExecuteInquary(data, 36, 0, 0, &sense), -1);
            EXPECT_EQ(drive.ExecuteMediaInfo(data, 108, 0, &sense), -1);
            EXPECT_EQ(drive.ExecuteFsLock(&sense), -1);
            EXPECT_EQ(drive.ExecuteFormat("X", &sense), -1);
            EXPECT_EQ(drive.ExecuteLastError(0), -1);
            EXPECT_FALSE(drive.ExecuteMainte(1, 1, &sense));
            EXPECT_FALSE(drive.IsUnitReady());
            EXPECT_FALSE(drive.IsQXT7Drive());
            // No command reached a drive, so there is no sense data and its code stays 0. That
            // zero does not mean success; CommandErrorCode() is what tells the two apart.
            EXPECT_EQ(SenseErrorCode(sense), 0);
            EXPECT_EQ(drive.CommandErrorCode(), QXMEM_ERR_NOT_REACHABLE);
        }
    }
}

TEST_F(DriveLibrary, RoutingBySystemVersion)
{
    // The change lies between 10.7.5 and 10.8. The parts must compare as numbers, major first: as
    // text "10.13.6" would sort before "10.7", and 11.0 has a minor number below 7. A version that
    // cannot be parsed takes the user client.
    const struct {
        const char* version;
        bool userClient;
    } cases[] = {
        {"10.3", false}, {"10.7", false}, {"10.7.5", false}, {"10.8", true}, {"10.13.6", true},
        {"11.0", true},  {"11.7", true},  {"12.3", true},    {"unreadable", true},
    };
    const std::string name = "/dev/" + bsdName();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        SystemVersion v(c.version);
        QxMemDrive drive(name, 0);
        ASSERT_TRUE(drive.IsOpened());
        EXPECT_EQ(drive.Connection() != 0, c.userClient);
        // Together with the line above, this requires exactly one handle: a connection with
        // descriptor -1, or a descriptor with connection 0.
        EXPECT_EQ(drive.Descriptor() != -1, !c.userClient);
        uint8_t data[36] = {};
        QX_SF_SENSE_DATA sense{};
        EXPECT_EQ(drive.ExecuteInquary(data, 36, 0, 0, &sense), 36);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 5), "QX-T7");
        // A drive named by its storage-services object takes its user client on every system.
        QxMemDrive byService("", storageServices());
        EXPECT_NE(byService.Connection(), 0u);
        EXPECT_TRUE(byService.IsQXT7Drive());
    }
}

TEST_F(DriveLibrary, ARefusedFormatGivesItsCodeAndText)
{
    for (Door door : {Door::StorageServices, Door::MediaClient, Door::RawNode}) {
        SCOPED_TRACE(doorName(door));
        // JSON numbers are decimal: 39 is 0x27, so the sense [7, 39, 0] becomes 0x072700. A count
        // of 1 uses the fault up, which is why each door scripts its own.
        fault(R"({"opcode": "0xF5", "nth": 1, "count": 1, "sense": [7, 39, 0]})");
        auto drive = open(door);
        QX_SF_SENSE_DATA sense{};
        // The return value alone does not show success. A refusal still counts as a completed
        // exchange, and the reason is in the sense data; -1 is left for a command without an
        // answer.
        EXPECT_NE(drive->ExecuteFormat("NEW", &sense), -1) << "a refusal is an answer";
        EXPECT_EQ(SenseErrorCode(sense), 0x072700);
        EXPECT_EQ(drive->CommandErrorCode(), 0x072700);
        QXMEM_ERROR_INFO info{};
        translateError(SenseErrorCode(sense), &info);
        EXPECT_EQ(std::wstring(info.message), L"The memory card is write protected.");
        EXPECT_EQ(cardState().label, "QXLIB") << "the refused format changed nothing";
    }
}

TEST_F(DriveLibrary, ATimeOutIsNoAnswerAtEveryDoor)
{
    for (Door door : {Door::StorageServices, Door::MediaClient, Door::RawNode}) {
        SCOPED_TRACE(doorName(door));
        fault(R"({"opcode": "0xF1", "nth": 1, "count": 1, "transport": "timeout"})");
        auto drive = open(door);
        QX_SF_SENSE_DATA sense{};
        EXPECT_EQ(drive->ExecuteFsLock(&sense), -1);
        EXPECT_EQ(drive->CommandErrorCode(), QXMEM_ERR_NO_ANSWER);
        EXPECT_EQ(SenseErrorCode(sense), 0);
        EXPECT_FALSE(cardState().softwareWriteProtected);
        // The next one is answered.
        EXPECT_EQ(drive->ExecuteFsUnLock(&sense), 0);
        // The code describes the latest command only, so a success clears the time-out recorded
        // before it.
        EXPECT_EQ(drive->CommandErrorCode(), 0);
    }
}

TEST_F(DriveLibrary, QxhostAnswersEachRequestAndKeepsAnOperationBusy)
{
    // The rows run in order against one host, and the accepted ones leave state behind: the format
    // busy time of 2 and the 0xC6 refusal are what the commands after the loop meet.
    const struct {
        const char* arguments;
        int status;
    } cases[] = {
        {"--help", 0},
        {"busy 0 format 2", 0},
        {"busy 0 defrag 2", 65},
        {"busy 0 format", 64},
        {"fault 0 '{\"opcode\": \"0xC6\", \"sense\": [3, 49, 0]}'", 0},
        {"fault 0 '{\"opcode\": 512, \"sense\": [3, 49, 0]}'", 65},
        {"fault 0 '{\"opcode\": 0, \"sense\": [3, 49]}'", 65},
        {"fault 0 'not json'", 65},
        {"fault 0 '{\"opcode\": 0, \"nth\": \"first\", \"transport\": \"failure\"}'", 65},
        {"fault 0 '{\"opcode\": 0, \"transport\": 1}'", 65},
        {"fault 0 '{\"opcode\": 0, \"sense\": {\"key\": 3}}'", 65},
        {"fault 7 '{\"opcode\": 0, \"transport\": \"failure\"}'", 1},
        {"media 0 sideways", 64},
        {"media x in", 64},
        {"eject 0", 64},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " " + c.arguments, &out), c.status) << c.arguments << "\n" << out;
    }
    QxMemDrive drive("", storageServices());
    QX_SF_SENSE_DATA sense{};
    // ExecuteLastError has no sense parameter, so unlike ExecuteFormat it turns a refusal into -1.
    // The reason remains in CommandErrorCode(): [3, 49, 0] is 0x033100.
    EXPECT_EQ(drive.ExecuteLastError(0), -1) << "the scripted GET LAST ERROR refusal";
    EXPECT_EQ(drive.CommandErrorCode(), 0x033100);
    // The format is answered at once with no error, while the drive stays busy with it afterwards.
    EXPECT_EQ(drive.ExecuteFormat("BUSY", &sense), 8);
    EXPECT_EQ(SenseErrorCode(sense), 0);
    // Opcode 0 is TEST UNIT READY, the one the rejected fault requests named. Had one of them been
    // stored, this command would not get the plain busy answer.
    EXPECT_EQ(drive.ExecuteTestUnitReady(&sense), 0);
    EXPECT_EQ(SenseErrorCode(sense), 0x020407) << "formatting";
    EXPECT_FALSE(drive.IsUnitReady());
}

TEST_F(DriveLibrary, WithoutACardTheDriveStillAnswers)
{
    // Kept before the card leaves, since bsdName() is empty afterwards and the old node is still
    // needed below.
    const std::string name = "/dev/" + bsdName();
    std::string out;
    ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " media 0 out", &out), 0) << out;
    // The media object goes away some time after qxhost returns, so the test polls for its absence
    // before it opens the drive.
    ASSERT_TRUE(waitForMedia(false));
    QxMemDrive drive("", storageServices());
    EXPECT_TRUE(drive.IsOpened());
    EXPECT_EQ(drive.BsdName(), "");
    EXPECT_TRUE(drive.IsQXT7Drive());
    EXPECT_FALSE(drive.IsUnitReady());
    QX_SF_SENSE_DATA sense{};
    // Zero is the byte count of a command without data, not a verdict; the missing card shows only
    // in the sense code.
    EXPECT_EQ(drive.ExecuteTestUnitReady(&sense), 0);
    EXPECT_EQ(SenseErrorCode(sense), 0x023A00);
    EXPECT_TRUE(drive.LockVolume()) << "no card: nothing to unmount";
    QxMemDrive card(name, 0);
    EXPECT_FALSE(card.IsOpened());
    EXPECT_NE(libtest::logText().find("Execute TestUnitReady fail!(KEY=02,ASC=3a,ASCQ=00)"), std::string::npos);
}

TEST_F(DriveLibrary, LinesGoToTheSharedLogFolder)
{
    {
        // The inner scope destroys both drive objects before the log is read, so lines written
        // during their destruction are included.
        QxMemDrive drive("/dev/disk99", 0);
        QX_SF_SENSE_DATA sense{};
        drive.ExecuteTestUnitReady(&sense);
        QxMemDrive good("/dev/r" + bsdName(), 0);
        good.IsQXT7Drive();
    }
    // Reads the whole log folder, which all tests of this process share, so lines of earlier tests
    // are in the text too.
    const std::string text = libtest::logText();
    for (const std::string line :
         {"[D] ", "QxMemDrive.cpp:", "QxMemDrive::ExecuteDriveCommand(", "() QXMEM_LIB_DRIVE Enter!", "QXMEM_LIB_DRIVE Leave!",
          "[E] ", "Open device /dev/disk99 fail!", "Device BSD Name=/dev/disk99", "QxMemDrive::IsQXT7Drive()"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Errors carry no location.
    const size_t error = text.find("Open device /dev/disk99 fail!");
    // Steps back to the newline before the message. When there is none, npos + 1 wraps to 0, the
    // start of the text.
    const size_t lineStart = text.rfind('\n', error) + 1;
    EXPECT_EQ(text.substr(lineStart, error - lineStart).find(".cpp:"), std::string::npos)
        << text.substr(lineStart, error - lineStart);
    // Every file is the utility's.
    for (const auto& e : std::filesystem::directory_iterator(qx::rootPath(QX_DEFAULT_LOG_FOLDER)))
        EXPECT_EQ(e.path().filename().string().rfind("UTILITY_", 0), 0u) << e.path();
}

} // namespace
