// The simulated QX-T7 drive, command by command, decoded the way the system's readers decode it.
#include "cardimage.h"
#include "qxdrive.h"
#include "qxt7.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qx::drive;
using Bytes = std::vector<uint8_t>;
using Triple = std::array<int, 3>;

// Sense bytes are not negative, so this value cannot equal a real triple.
constexpr Triple kGood{-1, -1, -1};

using qx::t7::be32;
using qx::t7::be64;
namespace t7 = qx::t7;

// One command's result together with the bytes it delivered, and readers for the sense fields the
// tests compare.
struct Answer {
    Result r;
    Bytes data;
    // Gives key, code and qualifier. A check condition with fewer than 14 sense bytes also reads
    // as kGood, so tests that care about transport look at r directly.
    Triple sense() const
    {
        if (r.status != kStatusCheckCondition || r.sense.size() < 14)
            return kGood;
        return {r.sense[2] & 0x0F, r.sense[12], r.sense[13]};
    }
    // The information field, bytes 3 to 6 big-endian; for a short file read it holds the number of
    // bytes delivered.
    uint32_t info() const { return r.sense.size() >= 7 ? be32(&r.sense[3]) : 0; }
    std::string text(size_t at, size_t n) const { return std::string(data.begin() + at, data.begin() + at + n); }
};

// The buffer is filled with 0xEE so that bytes the drive left untouched do not pass for zeros, and
// is then cut to the count transferred. A length of 0 sends the command without a data phase.
Answer dataIn(Backend& d, Bytes cdb, size_t length)
{
    Answer a;
    a.data.assign(length, 0xEE);
    Command c;
    c.cdb = std::move(cdb);
    c.direction = length ? Direction::FromDevice : Direction::None;
    c.data = a.data.data();
    c.length = length;
    a.r = d.execute(c);
    a.data.resize(a.r.transferred);
    return a;
}

// Leaves data empty; a command that sends data is judged by its sense alone.
Answer dataOut(Backend& d, Bytes cdb, Bytes out)
{
    Answer a;
    Command c;
    c.cdb = std::move(cdb);
    c.direction = Direction::ToDevice;
    c.data = out.data();
    c.length = out.size();
    a.r = d.execute(c);
    return a;
}

Answer fileOpen(Backend& d, const std::string& path, uint8_t mode = t7::kOpenRead)
{
    Bytes p = t7::pathParameter(path);
    return dataOut(d, t7::fileOpen(mode, p.size()), p);
}
Answer listOpen(Backend& d, const std::string& path)
{
    Bytes p = t7::pathParameter(path);
    return dataOut(d, t7::listOpen(p.size()), p);
}
// Two lengths on purpose: n is the count written in the command and buffer is the room offered, so
// a test can make them differ.
Answer fileRead(Backend& d, uint8_t handle, uint32_t n, size_t buffer) { return dataIn(d, t7::fileRead(handle, n), buffer); }
Answer fileRead(Backend& d, uint8_t handle, uint32_t n) { return fileRead(d, handle, n, n); }
Answer seek(Backend& d, uint8_t handle, uint64_t offset, uint8_t whence = t7::kSeekSet)
{
    return dataIn(d, t7::logicalSeek(handle, offset, whence), 0);
}
Answer fileClose(Backend& d, uint8_t handle) { return dataIn(d, t7::fileClose(handle), 0); }
Answer listRead(Backend& d, uint8_t mode = t7::kListEntry, uint32_t n = 100) { return dataIn(d, t7::listRead(mode, n), n); }
Answer mediaInfo(Backend& d, uint8_t page = 0) { return dataIn(d, t7::mediaInfo(page), t7::mediaInfoSize(page)); }
Answer tur(Backend& d) { return dataIn(d, t7::testUnitReady(), 0); }
Answer inquiry(Backend& d, bool evpd, uint8_t page, uint8_t n) { return dataIn(d, t7::inquiry(evpd, page, n), n); }
Answer cardControl(Backend& d, uint8_t sub) { return dataIn(d, t7::cardControl(sub), 0); }
Answer formatCard(Backend& d, const std::string& label, uint8_t sub = t7::kFormatCard)
{
    Bytes p = t7::labelParameter(label);
    return dataOut(d, t7::format(sub, p.size()), p);
}
Answer writeBuffer(Backend& d, uint8_t mode, uint32_t offset, Bytes data = {})
{
    Bytes cdb = t7::writeBuffer(mode, offset, uint32_t(data.size()));
    // Start, end and apply carry no data, so they go out without a data phase.
    if (data.empty())
        return dataIn(d, cdb, 0);
    return dataOut(d, cdb, data);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ListedEntry {
    std::string name;
    uint8_t type;
    uint64_t size;
    uint32_t perm;
};

// LIST_OPEN and LIST_READ mode 1 to the end, as the kernel's tree walk does.
std::vector<ListedEntry> listAll(Backend& d, const std::string& path)
{
    std::vector<ListedEntry> out;
    EXPECT_EQ(listOpen(d, path).sense(), kGood) << path;
    // The bound keeps a drive that never reports the end from hanging the test.
    for (int i = 0; i < 1000; ++i) {
        Answer a = listRead(d);
        EXPECT_EQ(a.sense(), kGood);
        EXPECT_EQ(a.data.size(), 100u);
        // A negative number in the first word marks the end of the listing; it is not an entry.
        if (a.data.size() < 100 || int32_t(be32(&a.data[0])) < 0)
            break;
        std::string name(reinterpret_cast<const char*>(&a.data[36]), 64);
        // The name field is 64 bytes, and a name that fills it has no terminator.
        name.resize(name.find('\0') == std::string::npos ? 64 : name.find('\0'));
        out.push_back({name, a.data[33], be64(&a.data[16]), be32(&a.data[12])});
    }
    return out;
}

// Builds a fresh card image in a temporary folder for each test and opens a drive on it. Many
// numbers in the tests come from SetUp: the file sizes, the poll counts and the four entries in
// the root.
class SimDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_root + "/card";
        qx::CardImage card;
        card.label = "MYCARD";
        card.serialNumber = "QXT7001";
        card.mediumUniqueId = "MQC83S32000042";
        card.capacity = 1000000;
        card.cardFirmware = "00950000";
        // These counts decide how many polls each operation stays busy. The tests below count on
        // them or replace them.
        card.drive["busyPolls"] = {{"format", 2}, {"salvage", 1}, {"firmware", 3}};
        card.drive["lastError"] = {{"drive", {0, 0x10, 0, 0}}, {"card", {1, 0x54, 2, 0}}};
        card.drive["powerOnMinutes"] = 600;
        card.save(m_dir);
        // The four files hold 5000 + 10 + 9 + 5 = 5024 bytes, which the free-space check relies
        // on.
        writeFile("files/Clip/A0001.s8r", std::string(5000, 'a'));
        writeFile("files/Clip/A0002.stp", "0123456789");
        writeFile("files/FileEntries.bin", "catalogue");
        writeFile("files/General/readme.txt", "hello");
        fs::create_directories(m_dir + "/files/Empty");
        m_drive = openSimulatedDrive(m_dir);
    }
    void TearDown() override
    {
        m_drive.reset();
    }
    void writeFile(const std::string& rel, const std::string& content)
    {
        fs::create_directories(fs::path(m_dir + "/" + rel).parent_path());
        std::ofstream(m_dir + "/" + rel, std::ios::binary) << content;
    }
    // Reads the card back from disk, so a test sees what was really stored and not what the drive
    // holds in memory.
    qx::CardImage saved() { return qx::CardImage::load(m_dir); }

    qxtest::TempDir m_tmp{"qxdrive"};
    std::string m_root{m_tmp.path}, m_dir;
    std::unique_ptr<SimulatedDrive> m_drive;
};

TEST_F(SimDriveTest, QueriesAnswerWhatTheDecodersRead)
{
    Backend& d = *m_drive;
    Answer std36 = inquiry(d, false, 0, 36);
    ASSERT_EQ(std36.data.size(), 36u);
    EXPECT_EQ(std36.data[0], 0x07);                          // optical memory
    EXPECT_EQ(std36.text(8, 8), "VONQ    ");
    EXPECT_EQ(std36.text(16, 16), "QX-T7           ");
    // SetUp leaves the revision alone, so the default one is expected.
    EXPECT_EQ(std36.text(32, 4), qx::CardImage().revision.substr(0, 4));

    Answer serial = inquiry(d, true, 0x80, 20);
    ASSERT_EQ(serial.data.size(), 20u);
    EXPECT_EQ(serial.data[1], 0x80);
    EXPECT_EQ(serial.text(4, 16), "         QXT7001");        // leading blanks, as readers strip

    Answer id = inquiry(d, true, 0xC1, 18);
    ASSERT_EQ(id.data.size(), 18u);
    EXPECT_EQ(id.text(4, 14), "MQC83S32000042");

    Answer counters = inquiry(d, true, 0xC2, 24);
    ASSERT_EQ(counters.data.size(), 24u);
    EXPECT_EQ(be32(&counters.data[8]), 600u);

    // A page the drive does not have is an invalid field, not an empty answer.
    EXPECT_EQ(inquiry(d, true, 0x81, 20).sense(), (Triple{5, 0x24, 0}));
    EXPECT_EQ(inquiry(d, false, 0, 8).data.size(), 8u);     // the allocation length bounds it

    EXPECT_EQ(tur(d).sense(), kGood);

    Answer p0 = mediaInfo(d, 0);
    ASSERT_EQ(p0.data.size(), 108u);
    // Capacity and free space are each split over two areas, so the checks add both parts and hold
    // whatever the size of the NRT area.
    EXPECT_EQ(be64(&p0.data[24]) + be64(&p0.data[32]), 1000000u);          // capacity
    EXPECT_EQ(be64(&p0.data[4]) + be64(&p0.data[16]), 1000000u - 5000 - 10 - 9 - 5);   // free
    EXPECT_EQ(p0.data[12], 0);
    EXPECT_EQ(p0.data[13], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p0.data[40])), "MYCARD");
    EXPECT_EQ(be32(&p0.data[104]), 0x00950000u);

    Answer p1 = mediaInfo(d, 1);
    ASSERT_EQ(p1.data.size(), 32u);
    EXPECT_EQ(be32(&p1.data[8]), 7u);   // 3 files (not the catalogue) and 3 folders, plus one
    EXPECT_EQ(dataIn(d, {0xF2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 32).sense(), (Triple{5, 0x24, 0}));

    Answer last = dataIn(d, t7::getLastError(), t7::kLastErrorSize);
    EXPECT_EQ(last.data, (Bytes{0, 0x10, 0, 0, 1, 0x54, 2, 0, 0, 0, 0, 0}));

    // An operation code the drive does not know.
    EXPECT_EQ(dataIn(d, {0xAB, 0, 0, 0, 0, 0}, 0).sense(), (Triple{5, 0x20, 0}));
}

TEST_F(SimDriveTest, WithoutACardTheCardCommandsAnswerNoCard)
{
    std::vector<bool> changes;
    // The handler is told true for a card put in and false for one taken out; the order is checked
    // at the end.
    m_drive->setMediaChangeHandler([&](bool in) { changes.push_back(in); });
    m_drive->removeCard();
    EXPECT_FALSE(saved().inserted);
    Backend& d = *m_drive;
    const Triple noCard{2, 0x3A, 0};
    EXPECT_EQ(tur(d).sense(), noCard);
    EXPECT_EQ(mediaInfo(d).sense(), noCard);
    EXPECT_EQ(inquiry(d, true, 0xC1, 18).sense(), noCard);
    EXPECT_EQ(fileOpen(d, "/General/readme.txt").sense(), noCard);
    EXPECT_EQ(listOpen(d, "/").sense(), noCard);
    EXPECT_EQ(cardControl(d, 2).sense(), noCard);
    // The drive itself still answers.
    EXPECT_EQ(inquiry(d, false, 0, 36).sense(), kGood);
    EXPECT_EQ(inquiry(d, true, 0x80, 20).sense(), kGood);

    m_drive->insertCard();
    EXPECT_EQ(tur(d).sense(), kGood);
    // Putting the card in once moved the lock counter to 1, and the change reached card.json.
    EXPECT_EQ(saved().drive["lockCounter"], 1);
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
}

TEST_F(SimDriveTest, UnsupportedCardIsNotReady)
{
    qx::CardImage plain;                       // the default card is of a supported model
    plain.save(m_root + "/plain");
    EXPECT_EQ(tur(*openSimulatedDrive(m_root + "/plain")).sense(), kGood);

    qx::CardImage c = saved();
    // The model is judged by the start of this identifier, so changing it is enough to make the
    // card unsupported.
    c.mediumUniqueId = "MQA7K2S0000001";    // five characters of a key, then another digit
    c.save(m_dir);
    auto d = openSimulatedDrive(m_dir);
    EXPECT_EQ(tur(*d).sense(), (Triple{3, 0x31, 0}));
    EXPECT_EQ(listAll(*d, "/").size(), 4u);   // its files can still be read
}

TEST_F(SimDriveTest, FileOpenSeekReadToAndPastTheEndClose)
{
    Backend& d = *m_drive;
    Answer open = fileOpen(d, "/Clip/A0002.stp");
    // A successful open is not GOOD: it is a check condition with 09/80/00, and the new handle is
    // in byte 3 of the sense.
    ASSERT_EQ(open.sense(), (Triple{9, 0x80, 0}));
    uint8_t h = open.r.sense[3];
    EXPECT_NE(h, 0);

    Answer whole = fileRead(d, h, 4);
    EXPECT_EQ(whole.sense(), kGood);
    EXPECT_EQ(whole.data, (Bytes{'0', '1', '2', '3'}));

    // The file has 10 bytes, so from offset 8 a read of 8 gets 2. A short read answers 09/80/00
    // with the count in the information field, and a count of 0 means the end.
    ASSERT_EQ(seek(d, h, 8).sense(), kGood);
    Answer tail = fileRead(d, h, 8);                          // 2 bytes left
    EXPECT_EQ(tail.sense(), (Triple{9, 0x80, 0}));
    EXPECT_EQ(tail.info(), 2u);
    EXPECT_EQ(tail.data, (Bytes{'8', '9'}));
    Answer end = fileRead(d, h, 8);
    EXPECT_EQ(end.sense(), (Triple{9, 0x80, 0}));
    EXPECT_EQ(end.info(), 0u);                                // 0: end of file
    EXPECT_TRUE(end.data.empty());

    // Going back to 4 also shows that reaching the end does not finish the handle. The command
    // asks for 100 bytes but only 3 fit, so 3 are reported.
    ASSERT_EQ(seek(d, h, 4).sense(), kGood);
    Answer small = fileRead(d, h, 100, 3);                    // the buffer bounds the transfer
    EXPECT_EQ(small.info(), 3u);
    EXPECT_EQ(small.data, (Bytes{'4', '5', '6'}));

    EXPECT_EQ(seek(d, h, 2).sense(), (Triple{5, 0x24, 0}));  // not a multiple of 4
    EXPECT_EQ(fileRead(d, h, 0xA00004, 16).sense(), (Triple{5, 0x24, 0}));
    EXPECT_EQ(fileClose(d, h).sense(), kGood);
    // A closed handle is unknown from then on, both for closing again and for reading.
    EXPECT_EQ(fileClose(d, h).sense(), (Triple{5, 0x24, 0}));
    EXPECT_EQ(fileRead(d, h, 4).sense(), (Triple{5, 0x24, 0}));

    // Mode 0x81, the header split reads of 1024 bytes each.
    Answer raw = fileOpen(d, "Clip/A0001.s8r", 0x81);
    ASSERT_EQ(raw.sense(), (Triple{9, 0x80, 0}));
    EXPECT_EQ(fileRead(d, raw.r.sense[3], 1024).data, Bytes(1024, 'a'));
    EXPECT_EQ(fileRead(d, raw.r.sense[3], 1024).sense(), kGood);
    // An open mode the drive does not support is refused as an invalid field, although this path
    // does not exist either.
    EXPECT_EQ(fileOpen(d, "/x", 0x02).sense(), (Triple{5, 0x24, 0}));
}

TEST_F(SimDriveTest, FileOpenRefusals)
{
    Backend& d = *m_drive;
    // Two different refusals: one for a path that leads to nothing, the other for a folder or a
    // path that climbs out.
    const Triple notExist{9, 0x81, 2}, denied{9, 0x81, 0};
    // The last path is built with an explicit length of 21 so that the zero byte in it survives.
    // It must be refused as a bad parameter, not cut to the readable file before the zero.
    struct Case {
        std::string path;
        Triple sense;
    } cases[] = {
        {"/missing.txt", notExist},
        {"/General/readme.txt/x", notExist},
        {"/General", denied},                 // a folder
        {"/General/../FileEntries.bin", denied},
        {"/../card.json", denied},
        {"..", denied},
        {std::string("/General/readme.txt\0x", 21), {5, 0x26, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileOpen(d, c.path).sense(), c.sense) << c.path;

    // The open-file limit.
    qx::CardImage card = saved();
    // With a limit of 2 the third open fails, even though all three name the same file: each open
    // takes its own handle.
    card.drive["maxOpenFiles"] = 2;
    card.save(m_dir);
    auto limited = openSimulatedDrive(m_dir);
    EXPECT_EQ(fileOpen(*limited, "/FileEntries.bin").sense(), (Triple{9, 0x80, 0}));
    EXPECT_EQ(fileOpen(*limited, "/FileEntries.bin").sense(), (Triple{9, 0x80, 0}));
    EXPECT_EQ(fileOpen(*limited, "/FileEntries.bin").sense(), (Triple{9, 0x81, 6}));

    // A parameter that says more than it carries.
    Bytes p = t7::pathParameter("/FileEntries.bin");
    // The path has 16 characters; the changed byte makes the stated length larger than the data
    // that follows.
    p[1] = 200;
    EXPECT_EQ(dataOut(d, t7::fileOpen(t7::kOpenRead, p.size()), p).sense(), (Triple{5, 0x26, 0}));
}

TEST_F(SimDriveTest, PathsNeverLeaveTheFilesFolder)
{
    writeFile("secret.txt", "outside");                   // DIR/secret.txt, beside files/
    // These links lead out of files/ in different ways: by a relative path, an absolute one, a
    // longer route and through a folder. The last three do not leave it: two point inside and one
    // points to itself.
    fs::create_symlink("../secret.txt", m_dir + "/files/up");
    fs::create_symlink(m_dir + "/secret.txt", m_dir + "/files/absolute");
    fs::create_symlink("../../card/files/General/../../secret.txt", m_dir + "/files/General/deep");
    fs::create_symlink("..", m_dir + "/files/dotdot");
    fs::create_symlink("General/readme.txt", m_dir + "/files/inside");
    fs::create_symlink("../Clip", m_dir + "/files/General/clips");
    fs::create_symlink("loop", m_dir + "/files/loop");

    Backend& d = *m_drive;
    // Whether the target exists makes no difference; leaving the folder is answered as denied.
    for (const char* path : {"/up", "/absolute", "/General/deep", "/dotdot/secret.txt", "/dotdot/card.json"})
        EXPECT_EQ(fileOpen(d, path).sense(), (Triple{9, 0x81, 0})) << path;
    // A link to itself never reaches a file, so it counts as not found and not as an escape.
    EXPECT_EQ(fileOpen(d, "/loop").sense(), (Triple{9, 0x81, 2}));
    EXPECT_EQ(listOpen(d, "/dotdot").sense(), (Triple{9, 0x81, 0}));
    EXPECT_EQ(listOpen(d, "/../").sense(), (Triple{9, 0x81, 0}));

    // Links that stay inside work, and only they are listed.
    Answer in = fileOpen(d, "/inside");
    ASSERT_EQ(in.sense(), (Triple{9, 0x80, 0}));
    EXPECT_EQ(fileRead(d, in.r.sense[3], 8).data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(fileOpen(d, "/General/clips/A0002.stp").sense(), (Triple{9, 0x80, 0}));
    // The links that lead out and the loop are missing from the listing, while the one to
    // readme.txt appears under its own name.
    std::vector<std::string> names;
    for (const ListedEntry& e : listAll(d, "/"))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Clip", "Empty", "FileEntries.bin", "General", "inside"}));
}

TEST_F(SimDriveTest, DirectoryListingToItsEnd)
{
    Backend& d = *m_drive;
    fs::permissions(m_dir + "/files/General/readme.txt", fs::perms(0640));
    std::vector<ListedEntry> root = listAll(d, "/");
    // Entries come sorted by name: Clip, Empty, FileEntries.bin, General. The fixed indexes below
    // depend on that.
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(root[0].name, "Clip");
    // Type 4 is a folder and type 8 an ordinary file.
    EXPECT_EQ(root[0].type, 4);
    EXPECT_EQ(root[2].name, "FileEntries.bin");
    EXPECT_EQ(root[2].type, 8);
    EXPECT_EQ(root[2].size, 9u);

    std::vector<ListedEntry> general = listAll(d, "/General/");
    ASSERT_EQ(general.size(), 1u);
    // Each octal digit of the mode takes one hex digit, so 0640 reads as 0x640.
    EXPECT_EQ(general[0].perm, 0x640u);                       // owner, group, other nibbles
    EXPECT_TRUE(listAll(d, "/Empty/").empty());
    Answer again = listRead(d);                                // the end stays the end
    EXPECT_LT(int32_t(be32(&again.data[0])), 0);

    // Date and time of the entry, UTC.
    listOpen(d, "/General");
    Answer e = listRead(d);
    struct stat st;
    ASSERT_EQ(stat((m_dir + "/files/General/readme.txt").c_str(), &st), 0);
    struct tm tm {};
    gmtime_r(&st.st_mtime, &tm);
    // The fields hold the struct tm values as they are: years since 1900 in two bytes, and months
    // counted from 0.
    EXPECT_EQ((e.data[26] << 8 | e.data[27]), tm.tm_year);
    EXPECT_EQ(e.data[28], tm.tm_mon);
    EXPECT_EQ(e.data[29], tm.tm_mday);

    // Modes 2 and 3 carry the 56-byte block: entries in the folder, entries still to read.
    listOpen(d, "/Clip");
    // Mode 3 is the 100-byte entry followed by the 56-byte block. Clip holds 2 entries and this
    // read took one, so the counts are 2 and 1.
    Answer m3 = listRead(d, 3, 156);
    ASSERT_EQ(m3.data.size(), 156u);
    EXPECT_EQ(be32(&m3.data[100]), 2u);
    EXPECT_EQ(be32(&m3.data[108]), 1u);
    EXPECT_EQ(listRead(d, 2, 56).data.size(), 56u);

    // 96 bytes cannot hold a 100-byte entry, so the command is refused instead of cutting the
    // entry short.
    EXPECT_EQ(listRead(d, 1, 96).sense(), (Triple{5, 0x24, 0}));
    EXPECT_EQ(listOpen(d, "/nothing/").sense(), (Triple{9, 0x81, 2}));
    // Listing a file gives the same answer as listing a folder that does not exist.
    EXPECT_EQ(listOpen(d, "/FileEntries.bin").sense(), (Triple{9, 0x81, 2}));

    auto fresh = openSimulatedDrive(m_dir);
    EXPECT_EQ(listRead(*fresh).sense(), (Triple{5, 0x2C, 0}));  // no LIST_OPEN yet

    // Listing type 1 for the extensions the drive object names.
    qx::CardImage c = saved();
    // Written in capitals while the file is A0001.s8r: the match ignores case.
    c.drive["typeOneExtensions"] = {"S8R"};
    c.save(m_dir);
    auto typed = openSimulatedDrive(m_dir);
    std::vector<ListedEntry> clips = listAll(*typed, "/Clip/");
    EXPECT_EQ(clips[0].type, 1);
    EXPECT_EQ(clips[1].type, 8);
}

TEST_F(SimDriveTest, TimeHostInformationAndMaintenance)
{
    Backend& d = *m_drive;
    EXPECT_EQ(dataOut(d, t7::time(), t7::timeParameter(1)).sense(), kGood);   // 10-byte block
    EXPECT_TRUE(m_drive->hostState().clockSet);
    EXPECT_EQ(m_drive->hostState().clockSeconds, 1u);
    // 8 bytes are fewer than the time block needs.
    EXPECT_EQ(dataOut(d, t7::time(), Bytes(8, 0)).sense(), (Triple{5, 0x26, 0}));

    EXPECT_FALSE(fs::exists(m_dir + "/files/VADEZUDA.xml"));
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(dataIn(d, t7::hostInfo(9, mac), 0).sense(), kGood);
    HostState host = m_drive->hostState();
    EXPECT_EQ(host.timeZoneCode, 9);
    EXPECT_EQ(host.hardwareAddress[5], 0x55);
    ASSERT_GT(fs::file_size(m_dir + "/files/VADEZUDA.xml"), 0u);   // the drive writes it once
    const std::string description = readText(m_dir + "/files/VADEZUDA.xml");
    for (const char* part : {"<Label>MYCARD</Label>", "<HostAddress>00:11:22:33:44:55</HostAddress>",
                             "<Clips count=\"2\">", "<Clip path=\"/Clip/A0001.s8r\"/>", "<Clip path=\"/Clip/A0002.stp\"/>"})
        EXPECT_NE(description.find(part), std::string::npos) << part << "\n" << description;
    // Once the file has content, a later announcement must leave it alone; the 4 bytes of "kept"
    // show that it did.
    writeFile("files/VADEZUDA.xml", "kept");
    const uint8_t none[6] = {};
    dataIn(d, t7::hostInfo(1, none), 0);
    EXPECT_EQ(fs::file_size(m_dir + "/files/VADEZUDA.xml"), 4u);

    // The first four bytes are the number 0x01234567. Printed with at least seven hex digits it
    // loses its leading zero, and the inquiry page pads it with 9 blanks.
    Bytes serial{0x01, 0x23, 0x45, 0x67, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dataOut(d, t7::maintenance(2), serial).sense(), kGood);
    EXPECT_EQ(inquiry(d, true, 0x80, 20).text(4, 16), "         1234567");
    Bytes config{0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dataOut(d, t7::maintenance(1), config).sense(), kGood);
    EXPECT_EQ(saved().drive["maintenance"]["config"], 0x0B);
    EXPECT_EQ(saved().serialNumber, "1234567");
    // The subcommands end at 4, so 5 is refused even with a complete block.
    EXPECT_EQ(dataOut(d, t7::maintenance(5), config).sense(), (Triple{5, 0x24, 0}));
}

TEST_F(SimDriveTest, WriteProtectLockAndUnlockAreKept)
{
    Backend& d = *m_drive;
    EXPECT_EQ(cardControl(d, 2).sense(), kGood);
    // In this byte the software lock shows as 2 and the card's own protection as 1.
    EXPECT_EQ(mediaInfo(d).data[12], 2);
    EXPECT_TRUE(saved().softwareWriteProtected);
    EXPECT_EQ(formatCard(d, "NEW").sense(), (Triple{7, 0x27, 0}));   // software protected
    EXPECT_EQ(cardControl(d, 3).sense(), kGood);
    EXPECT_FALSE(saved().softwareWriteProtected);
    EXPECT_EQ(cardControl(d, 4).sense(), (Triple{5, 0x24, 0}));

    qx::CardImage c = saved();
    c.writeProtected = true;
    c.save(m_dir);
    // A new drive is opened because the running one has already loaded the card and would not see
    // the edited file.
    auto hard = openSimulatedDrive(m_dir);
    EXPECT_EQ(mediaInfo(*hard).data[12], 1);
    // Salvage, lock and unlock are all refused on a protected card, so the software lock cannot be
    // changed either.
    for (uint8_t sub : {1, 2, 3})
        EXPECT_EQ(cardControl(*hard, sub).sense(), (Triple{7, 0x27, 0})) << int(sub);
    EXPECT_EQ(formatCard(*hard, "NEW").sense(), (Triple{7, 0x27, 0}));
}

TEST_F(SimDriveTest, FormatStaysBusyForItsPollsThenGivesAnEmptyCard)
{
    Backend& d = *m_drive;
    Answer open = fileOpen(d, "/FileEntries.bin");
    EXPECT_EQ(formatCard(d, "NEWCARD").sense(), (Triple{9, 0x80, 1}));   // files open
    // Format refuses while a handle is open, so the file is closed before the label checks. Those
    // come earlier in the command and would be reported first anyway.
    fileClose(d, open.r.sense[3]);
    EXPECT_EQ(formatCard(d, "BAD:NAME").sense(), (Triple{5, 0x26, 2}));
    EXPECT_EQ(formatCard(d, "BAD\xff\xfe").sense(), (Triple{5, 0x26, 2}));      // not UTF-8
    EXPECT_EQ(formatCard(d, "\xc3\xa9t\xc3\xa9").sense(), kGood);             // UTF-8 is fine
    // The format is busy for 2 polls: two queries use them up and the third completes it, so that
    // one already shows a clear status.
    EXPECT_EQ(mediaInfo(d).sense(), kGood);
    EXPECT_EQ(mediaInfo(d).sense(), kGood);
    EXPECT_EQ(mediaInfo(d).data[13], 0);
    EXPECT_EQ(saved().label, "\xc3\xa9t\xc3\xa9");

    ASSERT_EQ(formatCard(d, "NEWCARD").sense(), kGood);
    // While the format runs, commands that need the card answer 02/04/07; MEDIA_INFO still works
    // because it is the poll.
    EXPECT_EQ(tur(d).sense(), (Triple{2, 4, 7}));
    EXPECT_EQ(listOpen(d, "/").sense(), (Triple{2, 4, 7}));
    // Two busy polls (card.json), then the bit is clear.
    EXPECT_EQ(mediaInfo(d).data[13] & 0x02, 0x02);
    // The first drive used one of the two polls. The new one reads the remaining count from
    // card.json, uses the second and completes the format on its next query.
    auto other = openSimulatedDrive(m_dir);                   // the state is in card.json
    EXPECT_EQ(mediaInfo(*other).data[13] & 0x02, 0x02);
    Answer done = mediaInfo(*other);
    EXPECT_EQ(done.data[13], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&done.data[40])), "NEWCARD");
    EXPECT_TRUE(fs::exists(m_dir + "/card.json"));
    EXPECT_EQ(saved().label, "NEWCARD");
    // Format and erase leave only an empty description file; the next host announcement fills it.
    for (uint8_t sub : {t7::kFormatCard, t7::kEraseCard}) {
        SCOPED_TRACE(int(sub));
        writeFile("files/Clip/B0001.stp", "0123");
        // With 0 polls the format finishes inside the command itself, so the card can be listed
        // straight away.
        other->setBusyPolls(LongOperation::Format, 0);
        ASSERT_EQ(formatCard(*other, "NEWCARD", sub).sense(), kGood);
        std::vector<ListedEntry> root = listAll(*other, "/");
        ASSERT_EQ(root.size(), 2u);
        EXPECT_EQ(root[0].name, "FileEntries.bin");
        EXPECT_EQ(root[1].name, "VADEZUDA.xml");
        EXPECT_EQ(root[0].size + root[1].size, 0u);
        // The root holds two files, but both belong to the card, so the count is 0 entries plus
        // one.
        EXPECT_EQ(be32(&mediaInfo(*other, 1).data[8]), 1u) << "the card's own files are not counted";
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        EXPECT_EQ(dataIn(*other, t7::hostInfo(9, mac), 0).sense(), kGood);
        const std::string description = readText(m_dir + "/files/VADEZUDA.xml");
        EXPECT_NE(description.find("<Label>NEWCARD</Label>"), std::string::npos) << description;
        EXPECT_NE(description.find("<Clips count=\"0\">"), std::string::npos) << description;
    }
}

TEST_F(SimDriveTest, FormatOfASoftProtectedCardThatNeedsSalvage)
{
    qx::CardImage c = saved();
    c.softwareWriteProtected = true;
    // 0x04 is the bit for a card that needs salvage. It lifts the software lock for a format,
    // which would otherwise be refused with 07/27/00.
    c.mediaStatus = 0x04;
    c.drive["busyPolls"]["format"] = 0;
    c.save(m_dir);
    auto d = openSimulatedDrive(m_dir);
    ASSERT_EQ(formatCard(*d, "").sense(), kGood);             // empty label: length 4, n = 0
    Answer p0 = mediaInfo(*d);
    EXPECT_EQ(p0.data[13], 0);
    // The format has also removed the software lock.
    EXPECT_EQ(p0.data[12], 0);
    EXPECT_EQ(p0.data[40], 0);
}

TEST_F(SimDriveTest, SalvageClearsTheSalvageBitAfterItsPoll)
{
    qx::CardImage c = saved();
    c.mediaStatus = 0x04;
    c.save(m_dir);
    auto d = openSimulatedDrive(m_dir);
    EXPECT_EQ(listOpen(*d, "/").sense(), (Triple{2, 4, 4}));  // not usable as it is
    ASSERT_EQ(cardControl(*d, 1).sense(), kGood);
    // With one poll, the first query still shows the salvage bit together with the one for a
    // salvage in progress. The second query completes it and both are gone.
    EXPECT_EQ(mediaInfo(*d).data[13], 0x04 | 0x08);
    EXPECT_EQ(mediaInfo(*d).data[13], 0);
    EXPECT_EQ(listAll(*d, "/").size(), 4u);                   // files kept
}

TEST_F(SimDriveTest, EjectLetsTheCardGoAfterItsPolls)
{
    std::atomic<int> removed{0};
    qx::CardImage c = saved();
    c.drive["ejectRemovalPolls"] = 2;
    c.save(m_dir);
    auto d = openSimulatedDrive(m_dir);
    // Counts removals only; a card going in adds 0.
    d->setMediaChangeHandler([&](bool in) { removed += in ? 0 : 1; });
    ASSERT_EQ(cardControl(*d, 0).sense(), kGood);
    // Two polls are granted after the eject, and the handler must stay silent through both. The
    // third query finds the count used up, takes the card out and answers no card.
    EXPECT_EQ(mediaInfo(*d).sense(), kGood);
    EXPECT_EQ(mediaInfo(*d).sense(), kGood);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(mediaInfo(*d).sense(), (Triple{2, 0x3A, 0}));
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(saved().inserted);

    d->insertCard();
    d->setBusyPolls(LongOperation::Format, 0);
    // Read after insertCard, so the image opened next has its card in.
    qx::CardImage now = saved();
    now.drive["ejectRemovalPolls"] = 0;
    now.save(m_dir);
    auto e = openSimulatedDrive(m_dir);
    Answer open = fileOpen(*e, "/FileEntries.bin");
    ASSERT_EQ(cardControl(*e, 0).sense(), kGood);             // at once; open files go with it
    EXPECT_EQ(tur(*e).sense(), (Triple{2, 0x3A, 0}));
    e->insertCard();
    // The old handle stays dead after the card comes back: it was closed by the eject.
    EXPECT_EQ(fileRead(*e, open.r.sense[3], 4).sense(), (Triple{5, 0x24, 0}));
}

TEST_F(SimDriveTest, FirmwareDownloadAndApplyByPolls)
{
    Backend& d = *m_drive;
    Bytes image(70000, 0);
    image[16] = 0x20;   // version 0x00000120, little-endian at byte 16
    image[17] = 0x01;
    // Applying with no completed download is a sequence error.
    EXPECT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{5, 0x2C, 0}));   // nothing downloaded
    ASSERT_EQ(writeBuffer(d, 4, 0).sense(), kGood);
    // The first piece must start at 0, and the refused one does not count as received.
    EXPECT_EQ(writeBuffer(d, 2, 100, Bytes(8, 0)).sense(), (Triple{5, 0x24, 0}));   // out of order
    // 70000 bytes go out as pieces of 32768, 32768 and 4464.
    for (uint32_t off = 0; off < image.size(); off += 32768) {
        Bytes piece(image.begin() + off, image.begin() + std::min<size_t>(image.size(), off + 32768));
        ASSERT_EQ(writeBuffer(d, 2, off, piece).sense(), kGood);
    }
    // The end must state the total received; the wrong one is refused, yet the download stays open
    // and the right one still works.
    EXPECT_EQ(writeBuffer(d, 5, 1234).sense(), (Triple{5, 0x24, 0}));
    ASSERT_EQ(writeBuffer(d, 5, 70000).sense(), kGood);
    // Three polls answer that the apply is running, the first of them being the call that starts
    // it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{2, 0x80, 0})) << i;
    EXPECT_EQ(tur(d).sense(), (Triple{2, 4, 7}));   // busy until the last poll completes it
    EXPECT_EQ(writeBuffer(d, 1, 0).sense(), kGood);
    // A card was in: the card's firmware (number 0x120 = page bytes 00 12 00 00).
    EXPECT_EQ(be32(&mediaInfo(d).data[104]), 0x00120000u);
    EXPECT_EQ(saved().cardFirmware, "0.120");

    // Without a card the drive takes it.
    m_drive->removeCard();
    // No polls, so the single apply call below completes at once.
    m_drive->setBusyPolls(LongOperation::Firmware, 0);
    image[16] = 0x30;
    ASSERT_EQ(writeBuffer(d, 4, 0).sense(), kGood);
    // 32 bytes are enough, as the version ends at byte 19. It is now 0x130, which gives the
    // revision "0130".
    ASSERT_EQ(writeBuffer(d, 2, 0, Bytes(image.begin(), image.begin() + 32)).sense(), kGood);
    ASSERT_EQ(writeBuffer(d, 5, 32).sense(), kGood);
    EXPECT_EQ(writeBuffer(d, 1, 0).sense(), kGood);
    EXPECT_EQ(inquiry(d, false, 0, 36).text(32, 4), "0130");
    EXPECT_EQ(saved().driveFirmware, "0.130");

    // An empty image is refused at its end.
    ASSERT_EQ(writeBuffer(d, 4, 0).sense(), kGood);
    // Nothing was received, and an image needs at least 20 bytes to contain its version.
    EXPECT_EQ(writeBuffer(d, 5, 0).sense(), (Triple{5, 0x26, 0}));
}

// A card taken out during its firmware apply takes the apply with it: the card comes back ready,
// and no later poll applies the image.
TEST_F(SimDriveTest, ACardTakenOutDuringItsApplyComesBackWithoutIt)
{
    Backend& d = *m_drive;
    const std::string before = saved().cardFirmware;
    Bytes image(64, 0);
    image[16] = 0x40;
    ASSERT_EQ(writeBuffer(d, 4, 0).sense(), kGood);
    ASSERT_EQ(writeBuffer(d, 2, 0, image).sense(), kGood);
    ASSERT_EQ(writeBuffer(d, 5, 64).sense(), kGood);
    // This starts the apply, which would take three polls, so the card is removed in the middle of
    // it.
    ASSERT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{2, 0x80, 0}));
    m_drive->removeCard();
    EXPECT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{2, 0x3A, 0})) << "its card is out";
    EXPECT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{2, 0x3A, 0}));
    m_drive->insertCard();
    EXPECT_EQ(tur(d).sense(), kGood) << "not busy";
    // This first poll after the card returns clears the mark left by the removal; those in the
    // loop find no download. Both cases must look the same to the host.
    EXPECT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{5, 0x2C, 0})) << "nothing left to apply";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(writeBuffer(d, 1, 0).sense(), (Triple{5, 0x2C, 0}));
    EXPECT_EQ(saved().cardFirmware, before);
    // The unfinished apply must be gone from card.json too, or a reopened drive would take it up
    // again.
    EXPECT_FALSE(saved().drive.contains("busy"));
}

TEST_F(SimDriveTest, FaultScriptFiresOnTheNthCommandOfItsOpcode)
{
    Backend& d = *m_drive;
    Answer open = fileOpen(d, "/Clip/A0001.s8r");
    uint8_t h = open.r.sense[3];
    // nth = 2 and count = 2 on opcode 0xC3: the first read passes, the second and third fail, and
    // the fourth passes again.
    Fault f;
    f.opcode = 0xC3;
    f.nth = 2;
    f.count = 2;
    f.key = 9;
    f.asc = 0x8F;
    m_drive->addFault(f);
    ASSERT_EQ(m_drive->faults().size(), 1u);
    EXPECT_EQ(fileRead(d, h, 4).sense(), kGood);
    EXPECT_EQ(fileRead(d, h, 4).sense(), (Triple{9, 0x8F, 0}));
    EXPECT_EQ(tur(d).sense(), kGood);                         // other opcodes are not counted
    EXPECT_EQ(fileRead(d, h, 4).sense(), (Triple{9, 0x8F, 0}));
    EXPECT_EQ(fileRead(d, h, 4).sense(), kGood);
    // A fault that has fired its full count is removed from the list.
    EXPECT_TRUE(m_drive->faults().empty());
    // The faulted reads did not move the position.
    EXPECT_EQ(fileRead(d, h, 4992).data.size(), 4992u);

    Fault timeout;
    timeout.opcode = 0xC1;
    timeout.kind = Fault::Kind::Timeout;
    timeout.count = 3;
    m_drive->addFault(timeout);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fileClose(d, h).r.transport, Transport::Timeout);
    // The handle is still open: the closes that timed out were not carried out.
    EXPECT_EQ(fileClose(d, h).sense(), kGood);
}

TEST_F(SimDriveTest, FaultScriptFromCardJsonAcrossOpens)
{
    qx::CardImage c = saved();
    c.drive["faults"] = {
        {{"opcode", "0x00"}, {"nth", 2}, {"transport", "failure"}},
        {{"opcode", 0xC0}, {"sense", {9, 0x8F, 0}}, {"lastError", {{"drive", {0, 0x10, 0, 0}}, {"card", {0, 0x57, 1, 0}}}}},
        {{"opcode", "junk"}},   // kept, never fires
    };
    c.save(m_dir);
    {
        // This drive sends the first of the two commands the fault waits for and is then closed.
        auto d = openSimulatedDrive(m_dir);
        EXPECT_EQ(tur(*d).sense(), kGood);
    }
    auto d = openSimulatedDrive(m_dir);                        // the count survives the reopen
    EXPECT_EQ(tur(*d).r.transport, Transport::Failure);
    EXPECT_EQ(tur(*d).r.transport, Transport::Ok);
    EXPECT_EQ(fileOpen(*d, "/FileEntries.bin").sense(), (Triple{9, 0x8F, 0}));
    Answer last = dataIn(*d, {0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12);
    // The fault also sets the last error. The card's bytes start at offset 4, so its 0x57 is at 5
    // and its 1 at 6.
    EXPECT_EQ(last.data[5], 0x57);
    EXPECT_EQ(last.data[6], 1);
    // The two faults that fired are gone; the unreadable entry is still in the file.
    EXPECT_EQ(saved().drive["faults"].size(), 1u);
    EXPECT_TRUE(saved().drive.contains("powerOnMinutes"));     // other keys kept
}

// Answers of a misbehaving drive: a crafted listing entry, a short read answered GOOD.
TEST_F(SimDriveTest, FaultScriptCraftsEntriesAndShortReads)
{
    qx::CardImage c = saved();
    c.drive["faults"] = {
        {{"opcode", "0xE2"}, {"nth", 1}, {"listEntry", {{"nameHex", "612f6200ff"}, {"type", 4}, {"size", 7}}}},
        {{"opcode", "0xC3"}, {"nth", 1}, {"deliver", 6}},
        {{"opcode", "0xE2"}, {"listEntry", {{"nameHex", "6"}}}},   // odd digits: kept, never fires
    };
    c.save(m_dir);
    auto d = openSimulatedDrive(m_dir);
    // Three entries are in the file, but the one with an odd number of hex digits is not loaded.
    ASSERT_EQ(d->faults().size(), 2u);
    EXPECT_EQ(d->faults()[0].kind, Fault::Kind::ListEntry);
    // The explicit length keeps the zero byte inside the name; the hex digits are the bytes 61 2f
    // 62 00 ff.
    EXPECT_EQ(d->faults()[0].entryName, std::string("a/b\0\xff", 5));
    ASSERT_EQ(listOpen(*d, "/").sense(), kGood);
    Answer crafted = listRead(*d);
    ASSERT_EQ(crafted.sense(), kGood);
    EXPECT_EQ(crafted.data[33], 4);
    EXPECT_EQ(be64(&crafted.data[16]), 7u);
    EXPECT_EQ(crafted.text(36, 6), std::string("a/b\0\xff\0", 6));
    // The real listing goes on where it was.
    EXPECT_EQ(listRead(*d).text(36, 5), std::string("Clip\0", 5));

    const uint8_t h = fileOpen(*d, "/Clip/A0002.stp").r.sense[3];
    // The file has 10 bytes and 12 are asked for, but 6 arrive with GOOD. An honest drive would
    // report a short read as 09/80/00, so a reader has to compare the count.
    Answer shortRead = fileRead(*d, h, 12);
    EXPECT_EQ(shortRead.sense(), kGood);
    EXPECT_EQ(shortRead.r.transferred, 6u);
    EXPECT_EQ(fileRead(*d, h, 4).data, (Bytes{'6', '7', '8', '9'}));  // the position moved by 6
    EXPECT_TRUE(d->faults().empty());
    EXPECT_EQ(saved().drive["faults"].size(), 1u);
}

// A state change that card.json cannot take (here its temporary file's name is a folder) is
// reported: the calls return false, the commands answer 04/44/00 instead of GOOD.
TEST_F(SimDriveTest, AChangeThatCannotBeSavedIsReported)
{
    qx::CardImage c = saved();
    c.drive["ejectRemovalPolls"] = 2;
    c.save(m_dir);
    auto d = openSimulatedDrive(m_dir);
    // Set for the fifth command, so it does not fire here; it is present so that each TEST UNIT
    // READY changes a count that has to be saved.
    Fault later;
    later.opcode = t7::kTestUnitReady;
    later.nth = 5;
    ASSERT_TRUE(d->addFault(later));
    ASSERT_EQ(cardControl(*d, t7::kEject).sense(), kGood);

    // A folder with the name of the temporary file makes every save fail until it is removed.
    fs::create_directory(m_dir + "/card.json.tmp");
    const Triple failed{4, 0x44, 0};
    EXPECT_EQ(tur(*d).sense(), failed) << "the fault's count";
    EXPECT_EQ(mediaInfo(*d).sense(), failed) << "the eject's polls";
    // The drive from SetUp works on the same folder, so its saves fail as well.
    EXPECT_EQ(cardControl(*m_drive, t7::kLock).sense(), failed);
    EXPECT_FALSE(d->addFault(later));
    EXPECT_FALSE(d->clearFaults());
    EXPECT_FALSE(d->setBusyPolls(LongOperation::Format, 1));
    EXPECT_FALSE(d->removeCard());
    EXPECT_FALSE(d->cardInserted()) << "the change holds in memory";

    fs::remove(m_dir + "/card.json.tmp");
    // With the folder gone the next change is saved, along with what was held in memory.
    EXPECT_TRUE(d->insertCard());
    EXPECT_TRUE(saved().inserted);
}

TEST_F(SimDriveTest, ConcurrentReadersKeepTheirOwnHandles)
{
    std::vector<std::thread> threads;
    // The threads only count problems; the check is made once, after all of them have been joined.
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                Answer open = fileOpen(*m_drive, "/Clip/A0002.stp");
                if (open.sense() != Triple{9, 0x80, 0}) {
                    ++bad;
                    continue;
                }
                // Asks for more than the 10 bytes in the file, so a position shared with another
                // thread's handle would show up as missing bytes.
                Answer r = fileRead(*m_drive, open.r.sense[3], 12);
                if (r.data != Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})
                    ++bad;
                // Each round gives its handle back, so open files do not pile up towards the
                // drive's limit.
                fileClose(*m_drive, open.r.sense[3]);
                mediaInfo(*m_drive);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad, 0);
}

TEST(SimDriveOpen, MissingCardImageThrows)
{
    EXPECT_THROW(openSimulatedDrive("/nonexistent/card"), DriveError);
}

} // namespace

namespace {

// Every command once with the card in and once without: the sense each answers.
TEST_F(SimDriveTest, EveryCommandWithAndWithoutTheCard)
{
    // One command, with the sense expected while the card is in and after it has been taken out.
    struct Row {
        const char* what;
        std::function<Answer(Backend&)> send;
        Triple withCard, withoutCard;
    };
    const Triple noCard{2, 0x3A, 0}, info{9, 0x80, 0};
    // The order matters, as all rows use the same drive: seek, read and close use handle 1 from
    // the open before them, the list read needs the list open, and unlock undoes lock. The read
    // asks for 8 bytes from offset 4 of a 9-byte file, gets 5, and so answers as a short read.
    const std::vector<Row> rows = {
        {"TEST UNIT READY", [](Backend& d) { return tur(d); }, kGood, noCard},
        {"INQUIRY", [](Backend& d) { return inquiry(d, false, 0, 36); }, kGood, kGood},
        {"INQUIRY 80", [](Backend& d) { return inquiry(d, true, 0x80, 20); }, kGood, kGood},
        {"INQUIRY C1", [](Backend& d) { return inquiry(d, true, 0xC1, 18); }, kGood, noCard},
        {"INQUIRY C2", [](Backend& d) { return inquiry(d, true, 0xC2, 24); }, kGood, kGood},
        {"MEDIA_INFO 0", [](Backend& d) { return mediaInfo(d, 0); }, kGood, noCard},
        {"MEDIA_INFO 1", [](Backend& d) { return mediaInfo(d, 1); }, kGood, noCard},
        {"FILE_OPEN", [](Backend& d) { return fileOpen(d, "/FileEntries.bin"); }, info, noCard},
        {"LOGICAL_SEEK", [](Backend& d) { return seek(d, 1, 4); }, kGood, noCard},
        {"FILE_READ", [](Backend& d) { return fileRead(d, 1, 8); }, info, noCard},
        {"FILE_CLOSE", [](Backend& d) { return fileClose(d, 1); }, kGood, noCard},
        {"LIST_OPEN", [](Backend& d) { return listOpen(d, "/"); }, kGood, noCard},
        {"LIST_READ", [](Backend& d) { return listRead(d); }, kGood, noCard},
        {"GET_LAST_ERROR", [](Backend& d) { return dataIn(d, t7::getLastError(), t7::kLastErrorSize); }, kGood, kGood},
        {"TIME", [](Backend& d) { return dataOut(d, t7::time(), t7::timeParameter(0)); }, kGood, kGood},
        {"HOST_INFO", [](Backend& d) {
             const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
             return dataIn(d, t7::hostInfo(0, mac), 0);
         }, kGood, kGood},
        {"MAINTENANCE", [](Backend& d) { return dataOut(d, t7::maintenance(4), Bytes(12, 0)); }, kGood, kGood},
        {"FS LOCK", [](Backend& d) { return cardControl(d, 2); }, kGood, noCard},
        {"FS UNLOCK", [](Backend& d) { return cardControl(d, 3); }, kGood, noCard},
        {"WRITE BUFFER start", [](Backend& d) { return writeBuffer(d, 4, 0); }, kGood, kGood},
        {"MODE SENSE", [](Backend& d) { return dataIn(d, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}, 8); }, kGood, kGood},
        {"unknown opcode", [](Backend& d) { return dataIn(d, {0xE9, 0, 0, 0, 0, 0}, 0); }, {5, 0x20, 0}, {5, 0x20, 0}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.send(*m_drive).sense(), row.withCard) << row.what << " with the card";
    // From here the handle and list commands must answer no card, not an invalid handle or a
    // sequence error: the missing card is reported first.
    m_drive->removeCard();
    for (const Row& row : rows)
        EXPECT_EQ(row.send(*m_drive).sense(), row.withoutCard) << row.what << " without the card";
}

} // namespace
