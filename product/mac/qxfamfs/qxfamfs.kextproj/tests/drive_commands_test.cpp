// The drive's file commands through the driver's SCIOCCOMMAND door on the card's device vnode,
// under the simulated drive's fault script.
#include "FamfsTestVolume.h"

#include "zkudfr_time.h"

#include "kern_time.h"

#include <functional>

using namespace famfs_test;
using qx::drive::Fault;

namespace {

// Each test starts with the card mounted and its tree built, so faults added in a test meet only
// the commands sent after that, not those of the mount.
class DriveCommands : public FamfsTest {
protected:
    // A card with "small.txt" (100 bytes) and "Clip/BIG.bin" (1.5 MiB); the drive's last error
    // is a cooling fan failure.
    std::string makeCard(const std::string& name, const std::string& serial)
    {
        const std::string dir = makeImage(name, serial);
        qx::CardImage card = qx::CardImage::load(dir);
        // This has to be saved into the image before the host starts. The 0x10 comes back in the
        // log as "Error Code= 10h" and as alarm 0-100 once a command fails with sense 9/8F/00.
        card.drive["lastError"] = {{"drive", {0, 0x10, 0, 0}}};
        card.save(dir);
        writeFile(dir + "/files/small.txt", patternBytes(100, 1));
        writeFile(dir + "/files/Clip/BIG.bin", patternBytes(0x180000, 2));
        return dir;
    }
    void SetUp() override
    {
        FamfsTest::SetUp();
        startHost({makeCard("card", "QXT7SERIAL1")});
        zmp = mountCard("QXT7SERIAL1");
        ASSERT_NE(zmp, nullptr);
        ASSERT_NE(zmp->root_node, nullptr);
    }
    // The count runs on after the fault is spent, so it shows how many commands with this opcode
    // were sent. It is also 0 when no fault was scripted for the opcode, so a test that expects 0
    // must add one first.
    uint32_t faultSeen(uint8_t opcode)
    {
        for (const Fault& f : drive(0)->faults())
            if (f.opcode == opcode)
                return f.seen;
        return 0;
    }
    // `count` is how many commands in a row the fault hits. The sense bytes matter only for
    // Kind::Sense, and `nth` and `deliver` keep their defaults unless the caller sets them
    // afterwards.
    static Fault fault(uint8_t opcode, uint32_t count, Fault::Kind kind, uint8_t key = 0,
                       uint8_t asc = 0, uint8_t ascq = 0)
    {
        Fault f;
        f.opcode = opcode;
        f.count = count;
        f.kind = kind;
        f.key = key;
        f.asc = asc;
        f.ascq = ascq;
        return f;
    }

    // Valid until unmountAll(): tests that restart the host take new pointers from mountCard().
    zkudfr_mount* zmp = nullptr;
};

// One command with its faults: the result and the lines it must write.
TEST_F(DriveCommands, RetriesSenseTableAndLastErrorAsOneTable)
{
    // The open must succeed, so the cases using this script faults for FILE_CLOSE (0xC1) alone.
    const auto closeOpened = [this] {
        uint8_t h = 0;
        EXPECT_EQ(qxmem_device_fileopen(zmp, "/small.txt", QXMEM_FILE_OPEN_MODE, &h), 0);
        return qxmem_device_fileclose(zmp, h);
    };
    // A successful open is closed again so that no handle stays taken; only the open's error is
    // returned.
    const auto openSmall = [this] {
        uint8_t h = 0;
        const int err = qxmem_device_fileopen(zmp, "/small.txt", QXMEM_FILE_OPEN_MODE, &h);
        if (!err)
            qxmem_device_fileclose(zmp, h);
        return err;
    };
    const auto listClip = [this] { return qxmem_device_listopen(zmp, "/Clip/"); };
    // The close's result is dropped on purpose: the case judges the read's error, and the close
    // only gives the handle back.
    const auto readSmall = [this] {
        uint8_t h = 0;
        EXPECT_EQ(qxmem_device_fileopen(zmp, "/small.txt", QXMEM_FILE_OPEN_MODE, &h), 0);
        std::vector<uint8_t> buf(100);
        uint32_t count = 0;
        const int err = qxmem_device_fileread(zmp, h, buf.data(), 100, &count);
        qxmem_device_fileclose(zmp, h);
        return err;
    };
    // The driver makes three tries at most: three time-outs end in ETIME with retry_cnt=2, while
    // two leave the third try to succeed after retry_cnt=1. The cases share one drive and their
    // order matters: the first one's close never succeeds and keeps handle 1 taken, so the "last
    // error" read is expected on handle 0x00000002. A new case that leaves a file open would shift
    // that number.
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::function<int()> command;
        int want;
        // Pieces of text that must all appear in the log, in any order; an empty list checks the
        // result alone.
        std::vector<std::string> lines;
    } cases[] = {
        {"three time-outs", {fault(0xC1, 3, Fault::Kind::Timeout)}, closeOpened, ETIME,
         {"opc=FILE_CLOSE err=62(ETIME:TimeOut param.timeout=120000) retsts=1 retry_cnt=2",
          "Closing the file failed. Handle: 0x00000001 SenseCode: 0x000000:\n"}},
        {"two time-outs, then success", {fault(0xC1, 2, Fault::Kind::Timeout)}, closeOpened, 0,
         {"retry_cnt=1 \n"}},
        {"operation in progress on every try", {fault(0xE0, 3, Fault::Kind::Sense, 2, 0x04, 0x07)},
         listClip, ETIME, {"sk/asc/ascq=2/04/07(NOT READY OPERATION IN PROGRESS.)"}},
        {"vendor retry mark, then success", {fault(0xE0, 2, Fault::Kind::Sense, 9, 0x80, 0x02)},
         listClip, 0, {}},
        {"refusal on every try", {fault(0xC0, 3, Fault::Kind::Sense, 9, 0x81, 0x02)}, openSmall,
         ENOENT,
         {"sk/asc/ascq=9/81/02(The file or directory is not exist.)",
          "Opening the file failed. File: /small.txt Handle: 0x00000000\n"}},
        {"invalid file format", {fault(0xC0, 1, Fault::Kind::Sense, 9, 0x83, 0x01)}, openSmall,
         QXMEM_EFTYPE, {"(Invalid File Format.)"}},
        {"unknown sense", {fault(0xE0, 1, Fault::Kind::Sense, 5, 0x99, 0x01)}, listClip, EIO,
         {"sk/asc/ascq=5/99/01(Unknown SenseCode)"}},
        {"last error", {fault(0xC3, 1, Fault::Kind::Sense, 9, 0x8F, 0x00)}, readSmall, EIO,
         {"call qxmem_device_geterror",
          "GET_LAST_ERROR : Error Code= 10h, Error SubCode=00h\n",
          "] Alarm status Module: QxFAMFS Drive Serial No: QXT7SERIAL1 Alarm Code: 0-100:Detected a cooling fan failure.\n",
          "Reading the file failed. Handle: 0x00000002 SenseCode: 0x098F00:Drive Internal Error.\n"}},
        {"last error that times out",
         {fault(0xC3, 1, Fault::Kind::Sense, 9, 0x8F, 0x00), fault(0xC6, 3, Fault::Kind::Timeout)},
         readSmall, ETIME, {"call qxmem_device_geterror"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults left over from the case before must go. The refusal case scripts three for 0xC0
        // and spends one, and the other two would hit the next case, which opens a file too.
        drive(0)->clearFaults();
        for (const Fault& f : c.faults)
            drive(0)->addFault(f);
        // Without this, a line written by an earlier case could satisfy this one.
        clearLogs();
        EXPECT_EQ(c.command(), c.want);
        const std::string log = systemLog();
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
    }
    // A refusal is not retried: the fault saw one command.
    drive(0)->clearFaults();
    // Three refusals are scripted because ENOENT alone proves nothing: a retried open would be
    // refused with the same error. Only the count of commands tells the two apart.
    drive(0)->addFault(fault(0xC0, 3, Fault::Kind::Sense, 9, 0x81, 0x02));
    EXPECT_EQ(openSmall(), ENOENT);
    EXPECT_EQ(faultSeen(0xC0), 1u);
}

TEST_F(DriveCommands, PathsOverTheLimitAreRefusedBeforeSending)
{
    // The sizes below fit three bytes on top of the path, rounded up to a multiple of four: 5 + 3
    // = 8, 6 + 3 = 9 becomes 12, and 1025 + 3 = 1028 fits exactly. One character more would need
    // 1032, which is over the limit and gives 0.
    uint8_t block[QXMEM_PATH_PARAMETER_SIZE];
    EXPECT_EQ(qxmem_path_parameter("/a.tx", block), 8u);
    EXPECT_EQ(qxmem_path_parameter("/a.txt", block), 12u);
    EXPECT_EQ(qxmem_path_parameter(std::string(1025, 'a').c_str(), block), 1028u);
    EXPECT_EQ(qxmem_path_parameter(std::string(1026, 'a').c_str(), block), 0u);

    // These two faults serve as counters: a command that did go out would be seen by them, and
    // would time out as well.
    drive(0)->addFault(fault(0xC0, 1, Fault::Kind::Timeout));
    drive(0)->addFault(fault(0xE0, 1, Fault::Kind::Timeout));
    // 1026 characters with the slash, one more than the longest path accepted above.
    const std::string longPath = "/" + std::string(1025, 'a');
    uint8_t h = 0;
    EXPECT_EQ(qxmem_device_fileopen(zmp, longPath.c_str(), QXMEM_FILE_OPEN_MODE, &h), ENAMETOOLONG);
    EXPECT_EQ(qxmem_device_listopen(zmp, longPath.c_str()), ENAMETOOLONG);
    EXPECT_EQ(faultSeen(0xC0), 0u);
    EXPECT_EQ(faultSeen(0xE0), 0u);
}

TEST_F(DriveCommands, ReadCountsWhatTheDriveDelivered)
{
    uint8_t h = 0;
    ASSERT_EQ(qxmem_device_fileopen(zmp, "/small.txt", QXMEM_FILE_OPEN_MODE, &h), 0);
    std::vector<uint8_t> buf(200, 0xEE);
    uint32_t count = 0;
    // 100 bytes of a 200-byte read: the drive's count, and the file ends.
    EXPECT_EQ(qxmem_device_fileread(zmp, h, buf.data(), 200, &count), 0);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), patternBytes(100, 1));
    // Six is not a multiple of four, and the read is refused with EINVAL. The handle stays usable:
    // the close below still succeeds.
    EXPECT_EQ(qxmem_device_fileread(zmp, h, buf.data(), 6, &count), EINVAL);
    EXPECT_EQ(qxmem_device_logicalseek(zmp, h, 2, 0), EINVAL);
    EXPECT_EQ(qxmem_device_fileclose(zmp, h), 0);
}

// A FILE_READ answered GOOD with fewer bytes than asked: what the driver delivered counts.
TEST_F(DriveCommands, ShortGoodReadCountsWhatWasDelivered)
{
    // `deliver` is what the first, faulted command hands over, `count` the total the caller must
    // be told, and `commands` the FILE_READs sent. With 40 bytes a second command fetches the
    // other 60, giving 100 in two; 42 is no multiple of four, so the read ends there.
    struct Case {
        uint32_t deliver, count, commands;
    } cases[] = {
        {40, 100, 2},  // a multiple of 4: the rest is asked for
        {42, 42, 1},   // the file's last bytes, as far as the drive says
        {0, 0, 1},     // nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deliver);
        uint8_t h = 0;
        ASSERT_EQ(qxmem_device_fileopen(zmp, "/small.txt", QXMEM_FILE_OPEN_MODE, &h), 0);
        // Done for each case, so that the count of commands starts again from zero.
        drive(0)->clearFaults();
        Fault f = fault(0xC3, 1, Fault::Kind::ShortRead);
        f.deliver = c.deliver;
        drive(0)->addFault(f);
        Fault counter = fault(0xC3, 1, Fault::Kind::Timeout);
        // A turn this far off is never reached here, so this fault never fires.
        counter.nth = 1u << 30;
        drive(0)->addFault(counter);
        std::vector<uint8_t> buf(100, 0xEE);
        // A value no case expects: the case with nothing delivered passes only if the driver
        // writes the 0 itself.
        uint32_t count = 1234;
        EXPECT_EQ(qxmem_device_fileread(zmp, h, buf.data(), 100, &count), 0);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(faultSeen(0xC3), c.commands);
        buf.resize(count);
        const auto file = patternBytes(100, 1);
        EXPECT_EQ(buf, std::vector<uint8_t>(file.begin(), file.begin() + count));
        qxmem_device_fileclose(zmp, h);
    }
}

TEST_F(DriveCommands, MediaInformationAndStatusBits)
{
    qxmem_media_info mi;
    ASSERT_EQ(qxmem_device_mediainfo(zmp, &mi), 0);
    EXPECT_EQ(uint32_t{mi.mount_status}, 0u);
    EXPECT_STREQ(mi.label, "QXMEM_CARD");
    // The two parts are checked by their sum, 64 GiB.
    EXPECT_EQ(mi.used1 + mi.used2, 64ull << 30);
    // `bits` go into the card image; `status` and `line` are what the driver must make of them.
    // 0x30 includes the 0x20 of the password row and must still be reported as a multi card
    // volume, so the order or exactness of the driver's tests matters.
    struct Case {
        uint32_t bits, status;
        const char* line;
    } cases[] = {
        {0x01, QXMEM_MOUNT_STATUS_BLANK, "This is blank media. media_status=0x01"},
        {0x0C, QXMEM_MOUNT_STATUS_CORRUPTED, "This is corrupted media. media_status=0x0C"},
        {0x30, QXMEM_MOUNT_STATUS_CORRUPTED, "This is virtual volume (multi card). media_status=0x30"},
        {0x20, QXMEM_MOUNT_STATUS_CORRUPTED, "Locked by password. media_status=0x20"},
        {0x80, QXMEM_MOUNT_STATUS_CORRUPTED, "MountErr bit is valid. media_status=0x80"},
    };
    // Kept as a copy, because the host serving this drive is stopped in the loop.
    const std::string dir = drive(0)->cardDir();
    for (const Case& c : cases) {
        // The drive reads card.json when it is opened: a second host serves the changed card.
        SCOPED_TRACE(c.line);
        qx::CardImage card = qx::CardImage::load(dir);
        card.mediaStatus = c.bits;
        // The volume goes first, while the host that serves its device still runs.
        unmountAll();
        m_host->stop();
        card.save(dir);
        startHost({dir});
        clearLogs();
        zkudfr_mount* z = mountCard("QXT7SERIAL1");
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(qxmem_device_mediainfo(z, &mi), 0);
        EXPECT_EQ(uint32_t{mi.mount_status}, c.status);
        EXPECT_EQ(uint64_t{mi.used1}, 0u);
        EXPECT_NE(systemLog().find(c.line), std::string::npos) << systemLog();
        // An inaccessible card mounts with the root alone: no listing is sent.
        ASSERT_NE(z->root_node, nullptr);
        EXPECT_EQ(zkudfr_cache_nchildren(z->root_node), 0);
    }
}

TEST_F(DriveCommands, ClockIsSentFromTheDriveEpochOn)
{
    zkudfr_trace_levels[ZKUDFR_MOD_TIME][ZKUDFR_TRACE_INFO] = 0;
    // The send below returns 0 even when it is skipped, so only an unchanged drive clock shows
    // that nothing was sent.
    const uint32_t before = drive(0)->hostState().clockSeconds;  // the driver set it at start
    kern_clock_fix_calendar(true, clock_sec_t(QXMEM_DRIVE_EPOCH - 1));
    EXPECT_EQ(qxmem_send_time(zmp), 0);
    EXPECT_EQ(drive(0)->hostState().clockSeconds, before);
    EXPECT_NE(systemLog().find("TIME command is not send. now=1041379199(sec) < origin=1041379200(sec)"),
              std::string::npos);
    // The epoch itself is the first time that is sent. The drive counts seconds from there, so it
    // gets 0 now and 86400 one day later.
    kern_clock_fix_calendar(true, clock_sec_t(QXMEM_DRIVE_EPOCH));
    EXPECT_EQ(qxmem_send_time(zmp), 0);
    EXPECT_TRUE(drive(0)->hostState().clockSet);
    EXPECT_EQ(drive(0)->hostState().clockSeconds, 0u);
    kern_clock_fix_calendar(true, clock_sec_t(QXMEM_DRIVE_EPOCH + 86400));
    EXPECT_EQ(qxmem_send_time(zmp), 0);
    EXPECT_EQ(drive(0)->hostState().clockSeconds, 86400u);
    // Gives the calendar back, so that later tests in this process do not run on the fixed time.
    kern_clock_fix_calendar(false);
}

// Each volume writes its own drive's serial number into its alarm lines.
TEST_F(DriveCommands, TwoDrivesKeepTheirOwnSerialInAlarmLines)
{
    unmountAll();
    m_host->stop();
    // Both cards come from makeCard() and hold the same last error, so their alarm lines can be
    // told apart by the serial number.
    startHost({m_root + "/card", makeCard("card2", "QXT7SERIAL2")});
    zkudfr_mount* one = mountCard("QXT7SERIAL1");
    zkudfr_mount* two = mountCard("QXT7SERIAL2");
    ASSERT_TRUE(one && two);
    EXPECT_STREQ(one->drive_serial, "QXT7SERIAL1");
    EXPECT_STREQ(two->drive_serial, "QXT7SERIAL2");
    EXPECT_STREQ(one->medium_text, "MQA7K1S6400001");
    // Sense 9/8F/00 makes the driver fetch the last error, which is what writes the alarm line;
    // each drive needs its own fault.
    for (size_t i = 0; i < 2; ++i)
        drive(i)->addFault(fault(0xE0, 1, Fault::Kind::Sense, 9, 0x8F, 0x00));
    clearLogs();
    // The volume mounted last is asked first, so the alarm lines must come in the reverse of the
    // mount order. A serial shared between volumes would leave one of the two lines missing.
    EXPECT_EQ(qxmem_device_listopen(two, "/"), EIO);
    EXPECT_EQ(qxmem_device_listopen(one, "/"), EIO);
    const std::string log = systemLog();
    const size_t second = log.find("Drive Serial No: QXT7SERIAL2 Alarm Code: 0-100");
    const size_t first = log.find("Drive Serial No: QXT7SERIAL1 Alarm Code: 0-100");
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_LT(second, first);
}

}  // namespace
