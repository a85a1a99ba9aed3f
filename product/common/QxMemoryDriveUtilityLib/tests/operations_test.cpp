// The library's public operations against qxkernd over a simulated drive: the information
// records against card.json, the version texts, maintenance, write protect, unlock, the firmware
// downloads (progress over busy polls, refusals before any command, the apply bound) and the
// format refusals that come before the volume is touched.
#include "LibraryHost.h"
#include "QxMemDrive.h"
#include "QxMemoryDriveUtilityLib.h"

#include <unistd.h>

#include <sys/wait.h>

#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

using libtest::HostTest;
namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

namespace {

// A firmware image of `size` bytes whose version word (little-endian at byte 16) is `version`.
std::string writeImage(const std::string& path, size_t size, uint32_t version)
{
    // The filler is never zero, so a version read from any offset but 16 gives 0x5A5A5A5A-like
    // digits and not a plausible number. Version 0x0121 puts 0x21 at byte 16, 0x01 at 17 and zeros
    // at 18 and 19.
    std::string bytes(size, '\x5A');
    // The second condition keeps the write inside the string for an image shorter than 20 bytes,
    // which then holds only part of the version, or none of it.
    for (int i = 0; i < 4 && 16 + i < int(size); ++i)
        bytes[16 + i] = char(version >> (8 * i));
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // library can open the complete file as soon as the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The library's progress callback receives nothing but a percentage, so the values have to go to a
// global. It outlives a test, which is why SetUp and the tests that run several updates clear it.
std::vector<int> progressSeen;
std::mutex progressMutex;
void recordProgress(int percent)
{
    // Only the append is locked. The tests clear the list before a library call and read it after
    // the call has returned, so they rely on no callback running outside that call.
    std::lock_guard<std::mutex> lock(progressMutex);
    progressSeen.push_back(percent);
}

// Each test gets a running host over its own card image. Tests act through the library or the
// qxmemdrive tool, plant faults through qxhost, and then compare the answers with the state read
// back by cardState().
class Operations : public HostTest {
protected:
    void SetUp() override
    {
        // The revision is fixed because the version tests count from it: 0120 is shown as 0.120,
        // image 0x0121 is newer and 0x0119 older.
        startHost([](qx::CardImage& c) { c.revision = "0120"; });
        // Both waits are removed and not set to zero, so a test starts from the library's own
        // defaults even when an earlier one stored a short bound.
        setSetting(QXMEM_KEY_OPERATION_WAIT, 0);
        setSetting(QXMEM_KEY_REMOVAL_WAIT, 0);
        progressSeen.clear();
    }
    std::string disk() { return "/dev/" + bsdName(); }
    void qxhost(const std::string& arguments)
    {
        std::string out;
        // A fatal assertion in a helper returns only from the helper. The calling test runs on
        // after a failed qxhost command, so its later failures may be mere consequences of this
        // one.
        ASSERT_EQ(libtest::run(qxtest::ToolPath("qxhost") + " " + arguments, &out), 0) << arguments << "\n" << out;
    }
    // The single quotes make the JSON one argument of the command line, so a rule must not contain
    // a single quote itself. In a rule, "nth" is the matching command at which it starts and
    // "count" how many it hits.
    void fault(const std::string& json) { qxhost("fault 0 '" + json + "'"); }
    // A key of the settings list; 0 removes it.
    static void setSetting(const char* key, int64_t value)
    {
        // The list is read, changed and written back whole, so the other keys keep their values.
        // The path goes through rootPath, as the library under test must find the same file.
        const std::string path = qx::rootPath(QX_SETTINGS_LIST_PATH);
        qx::cf::PropertyList p = qx::cf::PropertyList::readFile(path);
        // Because 0 stands for removal, this helper cannot store a zero.
        if (value)
            p.setInteger(key, value);
        else
            p.remove(key);
        p.writeFile(path);
    }
    // True when the next WRITE BUFFER still meets the refusal planted before: none was sent since.
    bool noWriteBufferSent()
    {
        // The probe sends a WRITE BUFFER itself and looks for the planted sense 5, 36, 0, which
        // SenseErrorCode packs as 0x05, 0x24, 0x00 into 0x052400. If the library had sent one
        // before, that would have used up the refusal. The probe uses it up too, so a new fault
        // must be planted before each call.
        QxMemDrive drive("", storageServices());
        QX_SF_SENSE_DATA sense{};
        drive.ExecuteWriteBuffer(4, 1, 0, nullptr, 0, true, &sense);
        return SenseErrorCode(sense) == 0x052400;
    }
    std::string image(size_t size, uint32_t version)
    {
        // The version goes into the name in decimal, 0x0121 as 289, so images of different
        // versions can exist side by side. A second image of the same version overwrites the
        // first, whatever its size.
        return writeImage(card + "-image-" + std::to_string(version) + ".bin", size, version);
    }
    // Restarts qxkernd over the card changed by `edit`.
    void restartWith(const std::function<void(qx::CardImage&)>& edit)
    {
        // The host is stopped before the card is read, so the edit starts from the state it left
        // and no running host can write over the saved change.
        host.stop();
        qx::CardImage c = cardState();
        edit(c);
        c.save(card);
        ASSERT_TRUE(host.start({"--card", card, "--poll-ms", "100"}));
        // This wait needs a card that is inserted and gets published. An edit that takes the card
        // out or changes the product would make it fail, so such cases are set up another way.
        ASSERT_TRUE(waitForMedia(true));
    }
};

// These are pure conversions and need no host, so they run without the fixture.
TEST(VersionTexts, AsTheDisplayRecordsShowThem)
{
    EXPECT_EQ(ImageVersionText(0x00000120), "0.120");
    EXPECT_EQ(ImageVersionText(0x00000130), "0.130");
    // A version above 0xFFF does not spill into the digit before the point: the seven low
    // hexadecimal digits, 0010200, all follow it.
    EXPECT_EQ(ImageVersionText(0x00010200), "0.0010200");
    // The revision text is read as hexadecimal, not decimal, which makes it directly comparable
    // with an image's version word.
    EXPECT_EQ(DriveVersionNumber("0120"), 0x0120u);
    // A card's version is packed two digits to a byte. The first two digits stand before the point
    // without a leading zero, the next three after it, and the rest are dropped: 01 23 45 67 gives
    // 01, 234 and so 1.234. The number is the same five digits read as hexadecimal, 0x01234.
    const struct {
        uint8_t bytes[4];
        const char* text;
        uint32_t number;
    } cards[] = {
        {{0x00, 0x95, 0x00, 0x00}, "0.950", 0x950},
        {{0x01, 0x23, 0x45, 0x67}, "1.234", 0x1234},
        {{0x12, 0x34, 0x56, 0x78}, "12.345", 0x12345},
    };
    for (const auto& c : cards) {
        EXPECT_EQ(CardVersionText(c.bytes), c.text);
        EXPECT_EQ(CardVersionNumber(c.bytes), c.number);
    }
    char field[8] = {'a', 'b', ' ', ' ', 'c', ' ', ' ', ' '};
    // The arguments are the last character and then the first, both inclusive. Only the trailing
    // blanks become zero bytes; the two blanks inside the text stay.
    trimString(field + 7, field);
    // Both strings are built with an explicit length of 8, as a comparison that ended at the first
    // zero byte would not see whether the rest of the field was cleared.
    EXPECT_EQ(std::string(field, 8), std::string("ab  c\0\0\0", 8));
    trimString(field, field + 7); // end below start: nothing
}

TEST_F(Operations, InformationRecordsMatchTheCard)
{
    const qx::CardImage c = cardState();
    // The two images lie one step on either side of the drive's 0x0120, so a comparison that is
    // off by one is noticed.
    const std::string newer = image(64, 0x0121), older = image(64, 0x0119);
    // The library takes its target either as a device path or as an I/O service with an empty
    // path. Both must give the same records, so every check runs once for each.
    for (const std::string& path : {std::string(), disk()}) {
        SCOPED_TRACE(path.empty() ? "storage services" : path);
        const io_service_t service = path.empty() ? storageServices() : 0;
        QXDriveInformation d;
        QXMEM_ERROR_INFO error{};
        ASSERT_TRUE(UIUsed_GetQXDriveInformation(path, d, newer, &error, service));
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(d.modelName, c.product);
        EXPECT_EQ(d.serialNumber, c.serialNumber);
        EXPECT_EQ(d.currentVersion, "0.120");
        EXPECT_EQ(d.updateVersion, "0.121");
        EXPECT_TRUE(d.updateAvailable);
        EXPECT_EQ(d.alarmCode, "00-0000");
        EXPECT_EQ(d.dipSwitch, 0);
        // The same record is filled a second time, so this also checks that updateAvailable is set
        // back to false and does not keep the earlier answer.
        ASSERT_TRUE(UIUsed_GetQXDriveInformation(path, d, older, &error, service));
        EXPECT_FALSE(d.updateAvailable);

        QXMediaInformation m;
        ASSERT_TRUE(UIUsed_GetQXMediaInformation(path, m, older, &error, false, service));
        EXPECT_EQ(m.volumeName, "QXLIB");
        EXPECT_EQ(m.mediaCapacity, "QX-MQA7K1S64");
        EXPECT_EQ(m.mediaSerialNumber, "00001");
        EXPECT_EQ(m.currentVersion, "1.000");
        EXPECT_EQ(m.mountStatus, QXMountStatusNoError) << "the status comes through the same target";
        EXPECT_EQ(m.writeStatus, QXWriteStatusReadWrite);
        EXPECT_EQ(m.totalNumberOfFile, 0xFFFFFFFFu) << "page 1 is read only in detail";
        EXPECT_GT(m.freeSpace, 0u);
        EXPECT_LE(m.freeSpace, c.capacity);
        EXPECT_EQ(m.updateVersion, "0.119");
        // The expected value works out as false: the card's 1.000 is the number 0x1000 and the
        // image has 0x119. The condition is written out to show the rule, by which an equal
        // version would count as available.
        EXPECT_TRUE(m.updateAvailable == (0x1000u <= 0x119u));
    }
}

TEST_F(Operations, AFailedLastErrorReadShowsFfFfff)
{
    // Sense 3, 49, 0 fails a single 0xC6 command. The record as a whole must still succeed, with
    // the fields of the last error filled with all ones in place of values that look like "no
    // error".
    fault(R"({"opcode": "0xC6", "nth": 1, "count": 1, "sense": [3, 49, 0]})");
    QXDriveInformation d;
    QXMEM_ERROR_INFO error{};
    ASSERT_TRUE(UIUsed_GetQXDriveInformation("", d, "/nonexistent", &error, storageServices()));
    EXPECT_EQ(d.alarmCode, "ff-ffff");
    EXPECT_EQ(d.lastErrorCategory, 255u);
    EXPECT_EQ(d.updateVersion, "") << "a missing image is no error";
}

TEST_F(Operations, UnsupportedCardAndMissingCard)
{
    // Opcode 0x00 is TEST UNIT READY. The large count makes every readiness check of this test
    // meet the fault, however often the library repeats it.
    fault(R"({"opcode": "0x00", "nth": 1, "count": 1000, "sense": [3, 49, 0]})");
    QXMediaInformation m;
    QXMEM_ERROR_INFO error{};
    EXPECT_FALSE(UIUsed_GetQXMediaInformation(disk(), m, "", &error, false, 0));
    EXPECT_EQ(m.mountStatus, QXMountStatusUnsupportedMedia);
    // The sense bytes 3, 49 and 0 are packed as 0x03, 0x31 and 0x00. A target that cannot be
    // opened gives all ones instead, which no sense triple can produce.
    EXPECT_EQ(lib::QueryUnitStatus(disk(), 0), 0x033100u);
    EXPECT_EQ(lib::QueryUnitStatus("/dev/nonexistent", 0), 0xFFFFFFFFu);
}

TEST_F(Operations, MaintenanceSerialAndConfig)
{
    const io_service_t s = storageServices();
    // The lower-case digits come back in upper case, so a caller that looks the drive up by serial
    // afterwards has to use the upper-case form.
    EXPECT_TRUE(lib::MainteSetSerial("", "1A2b3C4d", s));
    EXPECT_EQ(cardState().serialNumber, "1A2B3C4D");
    // One text has nine digits where eight is the limit, the other has a letter outside A to F.
    // Both must leave the serial set above as it is.
    for (const char* bad : {"1A2B3C4D5", "12G4"}) {
        EXPECT_FALSE(lib::MainteSetSerial("", bad, s)) << bad;
        EXPECT_EQ(cardState().serialNumber, "1A2B3C4D") << "nothing sent for " << bad;
    }
    // The five flags fill the value from the highest bit down: off, on, off, on, on is binary
    // 01011, that is 0x0B.
    EXPECT_TRUE(lib::MainteSetConfig("", false, true, false, true, true, s));
    EXPECT_EQ(cardState().drive["maintenance"]["config"], 0x0B);
    EXPECT_TRUE(lib::MainteSetHupLimit("", 7, s));
    EXPECT_EQ(cardState().drive["maintenance"]["hangUpLimit"], 7);
    EXPECT_EQ(lib::GetLastErrorCode("", 2, s), 0xFFFFFFFFu);
}

TEST_F(Operations, ProtectOnAndOffAndTheStateChecks)
{
    const std::string d = disk();
    EXPECT_TRUE(lib::IsQXMemoryDevice(d, 0));
    EXPECT_TRUE(lib::IsMediaInjected(d, 0));
    EXPECT_FALSE(lib::IsNeedFormat(d, 0));
    // Success is checked in the card's stored state as well as by the return value, so a call that
    // answers true without changing anything fails here. The next record read must also report the
    // protection as software, not hardware.
    EXPECT_TRUE(lib::FsLcok(d, 0));
    EXPECT_TRUE(cardState().softwareWriteProtected);
    QXMediaInformation m;
    QXMEM_ERROR_INFO error{};
    ASSERT_TRUE(UIUsed_GetQXMediaInformation(d, m, "", &error, false, 0));
    EXPECT_TRUE(m.softWriteProtect);
    EXPECT_EQ(m.writeStatus, QXWriteStatusReadOnlySoft);
    EXPECT_TRUE(lib::FsUnLcok(d, 0));
    EXPECT_FALSE(cardState().softwareWriteProtected);
}

// Hardware or software protection refuses a format before the volume is touched: no disk
// arbitration runs in this test, so an unmount attempt would fail with another code.
TEST_F(Operations, FormatOfAProtectedCardIsRefusedWithTheProtectCode)
{
    for (int protect : {1, 2}) {
        SCOPED_TRACE(protect == 1 ? "hardware" : "software");
        // Exactly one kind of protection is on in each round, because the two flags are stored
        // separately and either one alone has to refuse the format.
        restartWith([&](qx::CardImage& c) {
            c.writeProtected = protect == 1;
            c.softwareWriteProtected = protect == 2;
        });
        for (bool erase : {false, true}) {
            QXMEM_ERROR_INFO error{};
            EXPECT_FALSE(erase ? lib::Erase(disk(), "NEW", &error, 0) : lib::Format(disk(), "NEW", &error, 0));
            EXPECT_EQ(error.code, 0x072700);
            EXPECT_EQ(std::wstring(error.message), L"The memory card is write protected.");
        }
        EXPECT_EQ(cardState().label, "QXLIB");
    }
    // The last round left the card software protected, yet a null label is answered as an invalid
    // argument. The argument is therefore checked before the state of the card.
    QXMEM_ERROR_INFO error{};
    EXPECT_FALSE(lib::Format(disk(), nullptr, &error, 0));
    EXPECT_EQ(error.code, QXMEM_ERR_INVALID_ARGUMENT);
}

// A salvage the card cannot take is refused before the volume is touched; a protected card says
// why, as the drive itself would.
TEST_F(Operations, ASalvageTheCardCannotTakeIsRefusedBeforeAnyCommand)
{
    // Bit 0x04 of the media status marks a card that needs a salvage. In the first case the need
    // is real and only the protection stands in the way, so the reason given must be 0x072700.
    const struct {
        bool hardwareProtected;
        uint32_t status;
        int code;
    } cases[] = {
        {true, 0x04, 0x072700},          // needs it, but protected
        {false, 0x00, QXMEM_ERR_SALVAGE_NOT_NEEDED}, // does not need it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        restartWith([&](qx::CardImage& image) {
            image.writeProtected = c.hardwareProtected;
            image.mediaStatus = c.status;
        });
        QXMEM_ERROR_INFO error{};
        EXPECT_FALSE(lib::Salvage(disk(), &error, 0));
        EXPECT_EQ(error.code, c.code);
        // The card file is read again after the refusal: an unchanged status and no "busy" entry
        // show that the drive never began the work.
        EXPECT_EQ(cardState().mediaStatus, c.status);
        EXPECT_FALSE(cardState().drive.contains("busy")) << "no salvage was started";
    }
}

TEST_F(Operations, ALongLabelIsCutBetweenCharacters)
{
    QxMemDrive drive(disk(), 0);
    QX_SF_SENSE_DATA sense{};
    // A plain cut at 64 bytes would keep 0xC3 and lose 0xA9, leaving half a character. The whole
    // character has to go, so 63 bytes remain.
    const std::string label = std::string(63, 'A') + "\xC3\xA9"; // 65 bytes, the last character across 64
    ASSERT_NE(drive.ExecuteFormat(label, &sense), -1);
    EXPECT_EQ(SenseErrorCode(sense), 0) << "the drive took a valid label";
    // Byte 13 starts with bit 0x02 set so that the loop below runs at least once. Each answer
    // overwrites the page, and the loop ends when the drive clears the bit.
    uint8_t page[108] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
    for (int i = 0; i < 20 && (page[13] & 0x02); ++i)
        drive.ExecuteMediaInfo(page, 108, 0, &sense); // polled to its end
    // The loop may also end after its 20 polls with the format unfinished; the label comparison
    // would then show it.
    EXPECT_EQ(cardState().label, std::string(63, 'A'));
}

TEST_F(Operations, UnlockWaitsForTheCardToLeave)
{
    // The simulated card stays in for two more polls after the eject. This makes Unlock wait,
    // where a card that left at once would hide a missing wait.
    restartWith([](qx::CardImage& c) { c.drive["ejectRemovalPolls"] = 2; });
    QXMEM_ERROR_INFO error{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(lib::Unlock(disk(), &error, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900)) << "two polls a second apart";
    // On success the code is not zero: "no memory card" is exactly the state Unlock waits for, and
    // it is handed back as it came. Callers have to go by the return value.
    EXPECT_EQ(error.code, 0x023A00);
    EXPECT_FALSE(cardState().inserted);
}

TEST_F(Operations, UnlockTakesOnlyNoCardAsGoneAndEndsAtItsBound)
{
    // A hundred polls a second apart are far more than this test lets pass, so the card never
    // leaves and only an error or the bound can end the wait.
    restartWith([](qx::CardImage& c) { c.drive["ejectRemovalPolls"] = 100; });
    fault(R"({"opcode": "0xF2", "nth": 2, "count": 1, "transport": "timeout"})");
    QXMEM_ERROR_INFO error{};
    EXPECT_FALSE(lib::Unlock("", &error, storageServices())) << "a poll without answer is no removal";
    EXPECT_EQ(error.code, QXMEM_ERR_NO_ANSWER);
    // The bound is set only after the first Unlock, which has to end by the lost answer and not by
    // time.
    setSetting(QXMEM_KEY_REMOVAL_WAIT, 2);
    EXPECT_FALSE(lib::Unlock("", &error, storageServices()));
    EXPECT_EQ(error.code, QXMEM_ERR_TIMED_OUT);
    EXPECT_NE(libtest::logText().find("The card was not taken out in time!"), std::string::npos);
}

TEST_F(Operations, CardFirmwareProgressRisesOverBusyPollsToTheNewVersion)
{
    qxhost("busy 0 firmware 3");
    DRIVE_UPDATE_INFORMATION update{};
    // The update record holds only a pointer to the characters of this string, so the string has
    // to live until the update has returned.
    const std::string path = image(70000, 0x0200);
    update.imagePath = path.c_str();
    update.progress = recordProgress;
    QXMEM_ERROR_INFO error{};
    ASSERT_TRUE(lib::MediaFirmwareUpdate(disk(), &update, &error, 0)) << error.code;
    // The transfer takes the values 0 to 5, here in three steps for 70000 bytes. The three busy
    // polls of the apply then give 9, 14 and 19, and completion jumps to 100.
    EXPECT_EQ(progressSeen, (std::vector<int>{0, 2, 4, 5, 9, 14, 19, 100}));
    QXMediaInformation m;
    ASSERT_TRUE(UIUsed_GetQXMediaInformation(disk(), m, path, &error, false, 0));
    EXPECT_EQ(m.currentVersion, "0.200");
    EXPECT_TRUE(m.updateAvailable) << "the same version counts";
}

TEST_F(Operations, DriveFirmwareGoesOnlyToAnEmptyDrive)
{
    const std::string path = image(40, 0x0130);
    // The fields are filled by position, image path first and progress callback second.
    DRIVE_UPDATE_INFORMATION update{path.c_str(), recordProgress};
    // A card in (ready, or unsupported): refused, nothing sent.
    fault(R"({"opcode": "0x3B", "nth": 1, "count": 1, "sense": [5, 36, 0]})");
    QXMEM_ERROR_INFO error{};
    EXPECT_FALSE(lib::DriveFirmwareUpdate("", &update, &error, storageServices()));
    EXPECT_EQ(error.code, QXMEM_ERR_NOT_PERMITTED);
    // An unsupported card makes the readiness check fail, but it is still a card in the drive. The
    // refusal must therefore rest on "no card" and not on "not ready".
    fault(R"({"opcode": "0x00", "nth": 1, "count": 1, "sense": [3, 49, 0]})");
    EXPECT_FALSE(lib::DriveFirmwareUpdate("", &update, &error, storageServices()));
    // The WRITE BUFFER refusal planted before the first attempt is still there after the second,
    // so neither of them sent one.
    EXPECT_TRUE(noWriteBufferSent());
    EXPECT_EQ(cardState().revision, "0120");
    // No card: applied.
    qxhost("media 0 out");
    ASSERT_TRUE(waitForMedia(false));
    qxhost("busy 0 firmware 2");
    progressSeen.clear();
    ASSERT_TRUE(lib::DriveFirmwareUpdate("", &update, &error, storageServices())) << error.code;
    // Unlike a card's update, the drive's busy polls do not raise the percentage: 0 and 5 come
    // from the transfer, the next two 5s from the two polls, and 100 from the end.
    EXPECT_EQ(progressSeen, (std::vector<int>{0, 5, 5, 5, 100}));
    QXDriveInformation d;
    ASSERT_TRUE(UIUsed_GetQXDriveInformation("", d, path, &error, storageServices()));
    EXPECT_EQ(d.currentVersion, "0.130");
}

TEST_F(Operations, UnusableImagesAreRefusedBeforeAnyCommand)
{
    const std::string big = card + "-big.bin";
    { std::ofstream(big) << ""; }
    // The size is 16 MiB, one more than the 0xFFFFFF that a 24-bit offset or length can express.
    // Extending the empty file with truncate gives it that size without writing the data.
    ASSERT_EQ(::truncate(big.c_str(), 0x1000000), 0);
    const std::string missing = card + "-missing.bin";
    const std::string folder = card; // a folder opens but cannot be read as an image
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {big, QXMEM_ERR_FIRMWARE_IMAGE},
        {missing, QXMEM_ERR_IMAGE_UNREADABLE},
        {folder, QXMEM_ERR_FIRMWARE_IMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The fault is planted anew for each case because noWriteBufferSent at the end of the
        // round uses it up.
        fault(R"({"opcode": "0x3B", "nth": 1, "count": 1, "sense": [5, 36, 0]})");
        progressSeen.clear();
        DRIVE_UPDATE_INFORMATION update{c.path.c_str(), recordProgress};
        QXMEM_ERROR_INFO error{};
        EXPECT_FALSE(lib::MediaFirmwareUpdate(disk(), &update, &error, 0));
        EXPECT_EQ(error.code, c.code);
        // Not even 0 may be reported: a caller that opens its progress display at the first
        // callback would otherwise show an update that never began.
        EXPECT_TRUE(progressSeen.empty()) << "nothing began";
        EXPECT_TRUE(noWriteBufferSent());
    }
    std::filesystem::remove(big);
}

// The apply phase answering "still applying" for ever, or a card pulled during it: the bound ends it.
TEST_F(Operations, AnApplyThatNeverEndsStopsAtTheBound)
{
    setSetting(QXMEM_KEY_OPERATION_WAIT, 2);
    const std::string path = image(100, 0x0300);
    DRIVE_UPDATE_INFORMATION update{path.c_str(), nullptr};
    // With an image of 100 bytes the first three WRITE BUFFER commands pass, and from the fourth
    // on each is answered with 2, 128, 0, which the library takes as "still applying". The count
    // outlasts the two seconds of the bound, so only the bound can end the loop.
    fault(R"({"opcode": "0x3B", "nth": 4, "count": 100000, "sense": [2, 128, 0]})");
    QXMEM_ERROR_INFO error{};
    EXPECT_FALSE(lib::MediaFirmwareUpdate(disk(), &update, &error, 0));
    EXPECT_EQ(error.code, QXMEM_ERR_TIMED_OUT);
    EXPECT_EQ(std::wstring(error.message), L"The operation did not finish in time.");
}

// A card pulled when the apply's poll loop is reached: the update is reported as what happened
// (the card was taken out, nothing applied), whether the card stays out past the bound or comes
// back meanwhile; the card that comes back is not busy, and no later poll applies the image.
std::function<void(int)> onProgress;
// The library's callback carries no context, so this plain function hands the percentage on to
// whatever the running test has put into onProgress.
void progressHook(int percent)
{
    recordProgress(percent);
    // Calling an empty std::function throws, so the hook does nothing more while no test has set
    // one.
    if (onProgress)
        onProgress(percent);
}

TEST_F(Operations, ACardPulledDuringItsApplyIsReportedAndNeverUpdatedLater)
{
    setSetting(QXMEM_KEY_OPERATION_WAIT, 3);
    const std::string path = image(100, 0x0300);
    for (bool comesBack : {false, true}) {
        SCOPED_TRACE(comesBack ? "back during the wait" : "out past the bound");
        progressSeen.clear();
        // A thousand busy polls keep the apply from finishing before the card is pulled or the
        // bound is reached.
        qxhost("busy 0 firmware 1000");
        bool pulled = false;
        // The thread is declared outside the callback because it outlives the call that starts it
        // and is joined after the update has returned.
        std::thread putBack;
        onProgress = [&](int percent) {
            // The second condition makes the pull happen once, although the callback may come
            // again while the update is still being waited for.
            if (percent <= 5 || pulled)
                return; // the transfer; the apply's first "still applying" gives more than 5
            // The flag is set before the command, and is checked after the update: without it, a
            // run in which the apply was never reached could not be told from a real pull.
            pulled = true;
            qxhost("media 0 out");
            if (comesBack)
                putBack = std::thread([this] {
                    // Once the library has met the empty drive.
                    for (int i = 0; i < 500 && libtest::logText().find("The card was taken out during its firmware "
                                                                      "update!") == std::string::npos;
                         ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    qxhost("media 0 in");
                });
        };
        DRIVE_UPDATE_INFORMATION update{path.c_str(), progressHook};
        QXMEM_ERROR_INFO error{};
        EXPECT_FALSE(lib::MediaFirmwareUpdate("", &update, &error, storageServices()));
        // The stored callback refers to variables of this round, so it is cleared before they go
        // out of scope.
        onProgress = nullptr;
        // A std::thread destroyed while joinable ends the process. Joining also makes sure the
        // card is back in before the state is checked.
        if (putBack.joinable())
            putBack.join();
        EXPECT_TRUE(pulled);
        EXPECT_EQ(error.code, QXMEM_ERR_CARD_TAKEN_OUT);
        EXPECT_EQ(std::wstring(error.message), L"The memory card was taken out during the operation; nothing was applied.");
        if (!comesBack) {
            qxhost("media 0 in");
        }
        ASSERT_TRUE(waitForMedia(true));
        QXMEM_ERROR_INFO status{};
        EXPECT_EQ(lib::QueryUnitStatus("", storageServices(), &status), 0u) << "the card came back ready";
        QxMemDrive drive("", storageServices());
        // An image left behind in the drive would be applied by one of these polls and answer with
        // sense key 0. Three are sent so that a late success does not pass unnoticed.
        for (int i = 0; i < 3; ++i) {
            QX_SF_SENSE_DATA sense{};
            drive.ExecuteWriteBuffer(1, 1, 0, nullptr, 0, true, &sense);
            EXPECT_NE(sense.senseKey, 0) << "a raw poll applies nothing";
        }
        EXPECT_EQ(cardState().cardFirmware, "1.00") << "nothing applied";
    }
}

TEST_F(Operations, ADownloadFaultGivesItsCode)
{
    const std::string path = image(100, 0x0300);
    DRIVE_UPDATE_INFORMATION update{path.c_str(), nullptr};
    // Each case fails a different command of the same download, from the first to the fourth. A
    // sense triple is passed on as its code, so 9, 143, 0 becomes 0x098F00, while a command that
    // gets no answer has no sense data and gets the library's own code.
    const struct {
        const char* fault;
        int code;
    } cases[] = {
        {R"({"opcode": "0x3B", "nth": 2, "count": 1, "sense": [5, 36, 0]})", 0x052400},
        {R"({"opcode": "0x3B", "nth": 4, "count": 1, "sense": [9, 143, 0]})", 0x098F00},
        {R"({"opcode": "0x3B", "nth": 1, "count": 1, "sense": [4, 68, 0]})", 0x044400},
        {R"({"opcode": "0x3B", "nth": 3, "count": 1, "transport": "timeout"})", QXMEM_ERR_NO_ANSWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each fault has a count of 1 and stops the download it hits, so nothing of it is left for
        // the next case.
        fault(c.fault);
        QXMEM_ERROR_INFO error{};
        EXPECT_FALSE(lib::MediaFirmwareUpdate(disk(), &update, &error, 0));
        EXPECT_EQ(error.code, c.code);
    }
}

} // namespace

namespace {

// The shell tool: its output and exit status over the same simulated drive.
TEST_F(Operations, QxmemdriveFromAShell)
{
    const std::string tool = qxtest::ToolPath("qxmemdrive") + " ";
    std::string out;
    EXPECT_EQ(libtest::run(tool + "--help", &out), 0);
    const std::string drive = "drive:" + cardState().serialNumber;
    ASSERT_EQ(libtest::run(tool + "info --image /nonexistent " + disk(), &out), 0) << out;
    EXPECT_NE(out.find("label QXLIB model QX-MQA7K1S64 serial 00001"), std::string::npos) << out;
    EXPECT_NE(out.find("serial " + cardState().serialNumber), std::string::npos) << out;
    EXPECT_EQ(out.find("files"), std::string::npos) << "counted only with --detail: " << out;
    ASSERT_EQ(libtest::run(tool + "mainte serial 1A2b3C4d " + drive, &out), 0) << out;
    EXPECT_EQ(cardState().serialNumber, "1A2B3C4D");
    // The drive has to be named by its new serial, since the one in `drive` stopped being valid
    // with the change above. Nine digits are a usage error, exit 2, and not a failure of the
    // drive.
    EXPECT_EQ(libtest::run(tool + "mainte serial 1A2B3C4D5 drive:1A2B3C4D", &out), 2) << out;
    EXPECT_EQ(cardState().serialNumber, "1A2B3C4D");
    const std::string image = writeImage(card + "-tool.bin", 100, 0x0300);
    const struct {
        const char* fault;
        const char* line;
    } faults[] = {
        {R"({"opcode": "0x3B", "nth": 1, "count": 1, "sense": [5, 36, 0]})", "0x052400 Drive Internal Error."},
        {R"({"opcode": "0x3B", "nth": 1, "count": 1, "sense": [4, 68, 0]})", "0x044400 Unknown error."},
        {R"({"opcode": "0x3B", "nth": 2, "count": 1, "transport": "timeout"})", "0x100002 The drive did not answer."},
    };
    for (const auto& f : faults) {
        fault(f.fault);
        EXPECT_EQ(libtest::run(tool + "firmware card " + image + " " + disk(), &out), 1) << out;
        EXPECT_NE(out.find(f.line), std::string::npos) << out;
    }
    ASSERT_EQ(libtest::run(tool + "firmware card " + image + " " + disk(), &out), 0) << out;
    // A match at position 0 means the output starts with these lines. The exact number of busy
    // polls after them is left open.
    EXPECT_EQ(out.rfind("0%\n5%\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n100%\n"), std::string::npos) << out;
}

// Bad input: a usage error says in one line what was wrong (exit 2), a failure gives its code and
// text (exit 1); nothing reaches the drive before every number has been checked.
TEST_F(Operations, QxmemdriveSaysWhatWasWrongAndSendsNothingUnchecked)
{
    const std::string tool = qxtest::ToolPath("qxmemdrive") + " ";
    const std::string drive = "drive:" + cardState().serialNumber;
    const std::string missing = card + "-missing.bin";
    // Status 2 marks a mistake in the command line, 1 a failure with its reason and 0 a normal
    // answer. The numeric cases stand just outside what is accepted: 256 and 0x100 are one above a
    // byte, and 7x has a valid start only.
    const struct {
        std::string arguments;
        int status;
        std::string line; // the whole output
    } cases[] = {
        {"", 2, "qxmemdrive: no command given\nTry 'qxmemdrive --help'.\n"},
        {"bogus /dev/x", 2, "qxmemdrive: unknown command 'bogus'\nTry 'qxmemdrive --help'.\n"},
        {"status", 2, "qxmemdrive: status needs a TARGET\nTry 'qxmemdrive --help'.\n"},
        {"format " + drive, 2, "qxmemdrive: wrong number of arguments for format\nTry 'qxmemdrive --help'.\n"},
        {"protect maybe " + drive, 2, "qxmemdrive: protect takes on or off, not 'maybe'\nTry 'qxmemdrive --help'.\n"},
        {"info --bogus " + drive, 2, "qxmemdrive: info: unknown argument '--bogus'\nTry 'qxmemdrive --help'.\n"},
        {"mainte huplimit abc " + drive, 2,
         "qxmemdrive: mainte huplimit: the limit is 0 to 255, not 'abc'\nTry 'qxmemdrive --help'.\n"},
        {"mainte huplimit -5 " + drive, 2,
         "qxmemdrive: mainte huplimit: the limit is 0 to 255, not '-5'\nTry 'qxmemdrive --help'.\n"},
        {"mainte huplimit 256 " + drive, 2,
         "qxmemdrive: mainte huplimit: the limit is 0 to 255, not '256'\nTry 'qxmemdrive --help'.\n"},
        {"mainte huplimit 7x " + drive, 2,
         "qxmemdrive: mainte huplimit: the limit is 0 to 255, not '7x'\nTry 'qxmemdrive --help'.\n"},
        {"mainte config 1 0 2 0 0 " + drive, 2,
         "qxmemdrive: mainte config: each bit is 0 or 1, not '2'\nTry 'qxmemdrive --help'.\n"},
        {"mainte config 1 0 1 " + drive, 2,
         "qxmemdrive: mainte config takes five bits A B C D E, each 0 or 1\nTry 'qxmemdrive --help'.\n"},
        {"mainte devtype 10 0x100 " + drive, 2,
         "qxmemdrive: mainte devtype: each byte is 0 to 255, not '0x100'\nTry 'qxmemdrive --help'.\n"},
        {"mainte serial ZZZ " + drive, 2,
         "qxmemdrive: mainte serial: the serial number is 1 to 8 hexadecimal digits, not 'ZZZ'\n"
         "Try 'qxmemdrive --help'.\n"},
        {"mainte speed 1 " + drive, 2,
         "qxmemdrive: mainte: unknown setting 'speed' (config, serial, devtype or huplimit)\n"
         "Try 'qxmemdrive --help'.\n"},
        {"status /dev/nonexistent", 1, "0x100001 The drive or the memory card cannot be reached.\n"},
        {"last-error /dev/nonexistent", 1, "0x100001 The drive or the memory card cannot be reached.\n"},
        {"info /dev/nonexistent", 1, "0x100001 The drive or the memory card cannot be reached.\n"},
        {"status drive:NOSUCH", 1, "qxmemdrive: no drive has the serial NOSUCH (qxmemdrive list shows them)\n"},
        {"firmware card " + missing + " " + drive, 1, "0x10000B The firmware image file cannot be read.\n"},
        {"salvage " + drive, 1, "0x100008 The memory card does not need a salvage.\n"},
        {"status " + drive, 0, "0x000000 No error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        EXPECT_EQ(libtest::run(tool + c.arguments, &out), c.status) << out;
        // The whole output is compared, so an extra line such as a progress message or a second
        // error fails the case too.
        EXPECT_EQ(out, c.line);
    }
    // The drive's state has this entry only once a setting was stored, so an absent one is read as
    // an empty object. Together with the unchanged serial it covers all the rejected settings at
    // once.
    const nlohmann::json maintenance = cardState().drive.value("maintenance", nlohmann::json::object());
    EXPECT_TRUE(maintenance.empty()) << "nothing was sent: " << maintenance.dump();
    // The six characters cut off are the prefix "drive:".
    EXPECT_EQ(cardState().serialNumber, drive.substr(6));
}

// The drive's refusals and the card's absence, each with its code and text.
TEST_F(Operations, QxmemdriveFailuresCarryTheirReason)
{
    const std::string tool = qxtest::ToolPath("qxmemdrive") + " ";
    restartWith([](qx::CardImage& c) { c.writeProtected = true; });
    const std::string drive = "drive:" + cardState().serialNumber;
    std::string out;
    EXPECT_EQ(libtest::run(tool + "protect on " + disk(), &out), 1);
    EXPECT_EQ(out, "0x072700 The memory card is write protected.\n");
    // Turning the protection off is refused as well: the hardware switch wins over the software
    // setting in both directions.
    EXPECT_EQ(libtest::run(tool + "protect off " + drive, &out), 1);
    EXPECT_EQ(out, "0x072700 The memory card is write protected.\n");
    // Opcode 0xCF is the one the hang-up limit is sent with here, so this shows a refusal by the
    // drive itself, after the tool has accepted the number.
    fault(R"({"opcode": "0xCF", "nth": 1, "count": 1, "sense": [5, 36, 0]})");
    EXPECT_EQ(libtest::run(tool + "mainte huplimit 9 " + drive, &out), 1);
    EXPECT_EQ(out, "0x052400 Drive Internal Error.\n");
    qxhost("media 0 out");
    // From here on the target is the drive's serial, which stays valid with no card in it.
    ASSERT_TRUE(waitForMedia(false));
    EXPECT_EQ(libtest::run(tool + "protect on " + drive, &out), 1);
    EXPECT_EQ(out, "0x023A00 No memory card is inserted to the drive.\n");
    // The status command reports what it finds, so an empty drive is an answer and exits with 0.
    // The same code and text from protect or salvage is a failure and exits with 1.
    EXPECT_EQ(libtest::run(tool + "status " + drive, &out), 0);
    EXPECT_EQ(out, "0x023A00 No memory card is inserted to the drive.\n");
    ASSERT_EQ(libtest::run(tool + "info " + drive, &out), 0) << out;
    EXPECT_NE(out.find("\ncard: none\n"), std::string::npos) << out;
    EXPECT_EQ(libtest::run(tool + "salvage " + drive, &out), 1);
    EXPECT_EQ(out, "0x023A00 No memory card is inserted to the drive.\n");
}

// With the card's volume not mounted, the detail wait says on standard error what it waits for.
TEST_F(Operations, QxmemdriveSaysWhatTheDetailWaitWaitsFor)
{
    const std::string output = card + "-detail.out";
    // The tool is started in the background because nothing mounts the volume in this test and the
    // wait would hold up a normal run. Its output goes to a file that can be read while it is
    // still waiting.
    const pid_t pid = qxtest::Spawn(qxtest::ToolPath("qxmemdrive"), {"info", "--detail", disk()}, output, false);
    std::string out;
    for (int i = 0; i < 1000 && out.find("waiting for") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The file is opened and read from the start each time, so `out` always holds the complete
        // output so far.
        std::ifstream in(output);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(out.find("qxmemdrive: waiting for the card's volume to be mounted, to count its files (is qxdiskarbd "
                       "running?) (2 s)\n"),
              std::string::npos)
        << out;
}

// `list`: one line per drive, with the card's state checks; a drive of another product is left out.
TEST_F(Operations, QxmemdriveListsDrivesWithTheirCardsChecks)
{
    const std::string tool = qxtest::ToolPath("qxmemdrive") + " ";
    const std::string serial = cardState().serialNumber;
    // Each status is a set of bits that turns into words after "card": 0x01 with 0x04 gives
    // need-format and need-salvage, and 0x80 with 0x10 and 0x20 gives mount-error, virtual and
    // password-lock. The expected line is the whole output, so a word too many fails as well.
    const struct {
        uint32_t status;
        bool inserted;
        const char* product;
        std::string line;
    } cases[] = {
        {0x00, true, "QX-T7", "drive:" + serial + " card\n"},
        {0x01 | 0x04, true, "QX-T7", "drive:" + serial + " card need-format need-salvage\n"},
        {0x80 | 0x10 | 0x20, true, "QX-T7", "drive:" + serial + " card mount-error virtual password-lock\n"},
        {0x00, false, "QX-T7", "drive:" + serial + "\n"},
        {0x00, true, "OTHER", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Status and product are set in every round, so nothing of them carries over from the case
        // before.
        const auto edit = [&](qx::CardImage& image) {
            image.mediaStatus = c.status;
            image.product = c.product;
        };
        if (std::string(c.product) == "QX-T7") {
            restartWith(edit);
        } else { // its card may never be published: wait for the drive only
            host.stop();
            qx::CardImage image = cardState();
            edit(image);
            image.save(card);
            ASSERT_TRUE(host.start({"--card", card, "--poll-ms", "100"}));
            // The drive's service is enough here, as the list has to leave the product out whether
            // or not a card shows up. The wait ends after two seconds at most.
            for (int i = 0; i < 200 && !storageServices(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The card is taken out while the host runs, because restartWith waits for an inserted
        // card and would fail on one saved as removed.
        if (!c.inserted) {
            qxhost("media 0 out");
            ASSERT_TRUE(waitForMedia(false));
        }
        std::string out;
        EXPECT_EQ(libtest::run(tool + "list", &out), 0) << out;
        EXPECT_EQ(out, c.line);
        // The removal is kept in the card's state, so it is undone before the next round starts
        // from that state.
        if (!c.inserted) {
            qxhost("media 0 in");
            ASSERT_TRUE(waitForMedia(true));
        }
    }
    std::string out;
    EXPECT_EQ(libtest::run(tool + "list extra", &out), 2) << out;
}

// A long wait says every three seconds what it waits for.
TEST_F(Operations, QxmemdriveSaysWhatALongWaitWaitsFor)
{
    // Four polls a second apart make the wait longer than three seconds, so the first message is
    // due before the card leaves.
    restartWith([](qx::CardImage& c) { c.drive["ejectRemovalPolls"] = 4; });
    std::string out;
    ASSERT_EQ(libtest::run(qxtest::ToolPath("qxmemdrive") + " unlock " + disk(), &out), 0) << out;
    EXPECT_EQ(out.rfind("waiting for the card to be taken out (3 s)\n", 0), 0u) << out;
    EXPECT_FALSE(cardState().inserted);
}

} // namespace

namespace {

// Two drives: each qxcard image a serial of its own, so drive:SERIAL names one of them, the empty
// one too; a serial that both share names neither.
TEST_F(Operations, QxmemdriveNamesEachOfTwoDrivesBySerial)
{
    const std::string other = card + "-second";
    ASSERT_NO_THROW(qxtest::MakeCard(other, "--force --pictures pattern --label SECOND --clip name=B001,frames=1"));
    const std::string named = card + "-named";
    ASSERT_NO_THROW(qxtest::MakeCard(named, "--force --pictures pattern --serial QXT7NAMED --clip name=C001,frames=1"));
    EXPECT_EQ(qx::CardImage::load(named).serialNumber, "QXT7NAMED");
    // This image only served to check --serial. It is not given to the host, so it can go at once.
    std::filesystem::remove_all(named);
    const std::string first = cardState().serialNumber, second = qx::CardImage::load(other).serialNumber;
    ASSERT_NE(first, second) << "images made side by side differ";
    {
        // The second card is saved as removed before the host starts, which gives one drive with a
        // card and one without.
        qx::CardImage c = qx::CardImage::load(other);
        c.inserted = false;
        c.save(other);
    }
    host.stop();
    ASSERT_TRUE(host.start({"--card", card, "--card", other, "--poll-ms", "100"}));
    ASSERT_TRUE(waitForMedia(true));
    const std::string tool = qxtest::ToolPath("qxmemdrive") + " ";
    std::string out;
    // An empty drive has no disk to name, so its serial is the way to reach it. The answer must
    // carry the second serial and no card, which shows it did not come from the first drive.
    ASSERT_EQ(libtest::run(tool + "info drive:" + second, &out), 0) << out;
    EXPECT_NE(out.find("serial " + second), std::string::npos) << out;
    EXPECT_NE(out.find("\ncard: none\n"), std::string::npos) << out;
    ASSERT_EQ(libtest::run(tool + "info drive:" + first, &out), 0) << out;
    EXPECT_NE(out.find("card: label QXLIB"), std::string::npos) << out;

    // The serial is changed in the file while no host is running, so the restarted host presents
    // two drives with the same one.
    host.stop();
    qx::CardImage c = qx::CardImage::load(other);
    c.serialNumber = first;
    c.save(other);
    ASSERT_TRUE(host.start({"--card", card, "--card", other, "--poll-ms", "100"}));
    ASSERT_TRUE(waitForMedia(true));
    // An ambiguous serial is refused with exit 1 before any drive is chosen, even though only one
    // of the two holds a card. The message names the two ways out.
    EXPECT_EQ(libtest::run(tool + "status drive:" + first, &out), 1) << out;
    EXPECT_EQ(out, "qxmemdrive: 2 drives have the serial " + first +
                       ": name the card by /dev/diskN, or give the drives serials of their own (qxmemdrive mainte "
                       "serial)\n");
    std::filesystem::remove_all(other);
}

} // namespace
