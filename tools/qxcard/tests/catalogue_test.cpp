// The written catalogue, read back with a small decoder of its own that follows the record table
// byte by byte (it shares no code with the writer).
#include "card.h"
#include "catalogue.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qxcard;

namespace {

std::vector<uint8_t> readAll(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, which the size assertions of the tests
    // then catch.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One catalogue record, split into plain numbers. Packed fields are already separated, while
// timecodes and UMID stay as raw bytes for memcmp.
struct Decoded {
    uint32_t id = 0;
    int alt = 0, fileType = 0, fileKind = 0, model = 0, scan = 0, pixel = 0, sampling = 0, depth = 0;
    int codec = 0, bitrate = 0, flag3d = 0, rate = 0, audioFreq = 0, channels = 0, seq = 0, wb = 0;
    int excluded = 0;
    uint32_t chFlags = 0, chCodes = 0, frames = 0, invalid = 0, rateFlags = 0;
    uint8_t tc1[4] = {}, tc2[4] = {}, umid[24] = {};
    std::string name, folder;
};

// Reads n bytes, most significant first. n may be at most 4, the width of the result.
uint32_t be(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Stops at a zero byte or after max bytes, so a name that fills its whole field needs no
// terminator.
std::string cstr(const uint8_t* p, size_t max)
{
    std::string s;
    for (size_t i = 0; i < max && p[i]; ++i)
        s += char(p[i]);
    return s;
}

// r must point to a whole 320-byte record. The offsets are written out here on purpose as plain
// numbers: a wrong offset in the writer then shows up as a mismatch.
Decoded decode(const uint8_t* r)
{
    Decoded d;
    // The id is little-endian, unlike the counts and flags below, which go through be().
    d.id = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
    d.alt = r[4] & 0x3F;
    d.fileType = r[5];
    d.fileKind = r[6];
    d.model = r[12];
    // Two fields share this byte: 0x41 gives scan 1 and pixel 1.
    d.scan = r[16] >> 6;
    d.pixel = r[16] & 0x3F;
    d.sampling = r[17] >> 4;
    d.depth = r[17] & 15;
    // The high half is the codec and the low half the bitrate, so 0x12 is codec 1 with bitrate 2.
    d.codec = r[18] >> 4;
    d.bitrate = r[18] & 15;
    d.flag3d = r[19] >> 6;
    d.rate = r[20];
    d.audioFreq = r[24];
    d.channels = r[25];
    d.seq = r[26];
    d.wb = r[27];
    d.chFlags = be(r + 28, 2);
    d.excluded = r[30];
    d.chCodes = be(r + 32, 4);
    std::copy(r + 52, r + 56, d.tc1);
    std::copy(r + 56, r + 60, d.tc2);
    d.frames = be(r + 60, 4);
    std::copy(r + 76, r + 100, d.umid);
    d.name = cstr(r + 103, 60);
    d.invalid = be(r + 208, 4);
    d.rateFlags = be(r + 214, 2);
    d.folder = cstr(r + 224, 31);
    return d;
}

// Records of a catalogue file as the reader walks it: header, then 25 records a block.
std::vector<Decoded> records(const std::vector<uint8_t>& f)
{
    std::vector<Decoded> out;
    // A block holds 25 * 320 = 8000 bytes of records and a tail of 192 that the inner loop never
    // enters. The last block may be short, and a record cut off by the end of the file is not
    // counted. Empty slots are returned like other records.
    for (size_t block = 1024; block < f.size(); block += 8192)
        for (size_t off = block; off + 320 <= f.size() && off + 320 <= block + 8000; off += 320)
            out.push_back(decode(&f[off]));
    return out;
}

// Makes a card without naming any clips and expects the six sample records, field by field.
TEST(Catalogue, SampleCardDecodesToTheClipsAsked)
{
    qxtest::TempDir tmp("qxcard-test");
    const std::string& dir = tmp.path;
    CardOptions o;
    // Pattern pictures are made in the program itself, so this test does not need ffmpeg.
    o.pictures = PictureMode::Pattern;
    o.force = true;
    makeCard(dir, o);
    std::vector<uint8_t> f = readAll(dir + "/files/FileEntries.bin");
    ASSERT_EQ(f.size(), 1024u + 6 * 320);
    std::vector<Decoded> r = records(f);
    ASSERT_EQ(r.size(), 6u);

    // The columns of the table below follow this member order, so a new member must be added in
    // the same place in each row.
    struct Want {
        const char* name;
        const char* folder;
        int codec, bitrate, scan, pixel, sampling, depth, flag3d, rate, alt, channels, excluded, seq, wb;
        uint32_t frames, invalid;
        uint8_t tc1[4], tc2[4];
        int model;
    };
    const Want want[] = {
        {"A001", "", 1, 2, 1, 1, 0, 1, 0, 3, 3, 2, 0, 0, 10, 12, 0, {0x01, 0, 0, 0x40}, {0x12, 0, 0, 0x40}, 0x31},
        {"A002", "", 1, 1, 1, 1, 0, 1, 1, 2, 2, 2, 0, 0, 10, 6, 0, {0x02, 0, 0, 0}, {0x12, 0, 0, 0}, 0x31},
        // interlaced 25: the field rate in byte 20, the frame rate in byte 4
        {"A003", "", 1, 0, 0, 1, 0, 1, 0, 7, 2, 4, 0, 0, 10, 5, 2, {0x03, 0, 0, 0}, {0x12, 0, 0, 0}, 0x31},
        {"A004", "SUB", 1, 2, 2, 0, 0, 1, 0, 8, 8, 2, 0, 2, 20, 7, 0, {0x04, 0, 0, 0x40}, {0x12, 0, 0, 0x40}, 0x31},
        {"A005", "", 1, 1, 2, 2, 1, 1, 0, 7, 7, 0, 0, 0, 20, 4, 0, {0x05, 0, 0, 0}, {0x12, 0, 0, 0}, 0x31},
        {"B001", "", 3, 1, 1, 4, 3, 3, 0, 1, 1, 4, 1, 0, 10, 3, 0, {0x06, 0, 0, 0}, {0x12, 0, 0, 0}, 0x53},
    };
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(want[i].name);
        const Decoded& d = r[i];
        const Want& w = want[i];
        // Ids count from 1 in slot order.
        EXPECT_EQ(d.id, i + 1);
        EXPECT_EQ(d.name, w.name);
        EXPECT_EQ(d.folder, w.folder);
        EXPECT_EQ(d.codec, w.codec);
        EXPECT_EQ(d.bitrate, w.bitrate);
        EXPECT_EQ(d.scan, w.scan);
        EXPECT_EQ(d.pixel, w.pixel);
        EXPECT_EQ(d.sampling, w.sampling);
        EXPECT_EQ(d.depth, w.depth);
        EXPECT_EQ(d.flag3d, w.flag3d);
        EXPECT_EQ(d.rate, w.rate);
        EXPECT_EQ(d.alt, w.alt);
        EXPECT_EQ(d.rateFlags, 0u);
        EXPECT_EQ(d.channels, w.channels);
        EXPECT_EQ(d.excluded, w.excluded);
        EXPECT_EQ(d.seq, w.seq);
        EXPECT_EQ(d.wb, w.wb);
        EXPECT_EQ(d.frames, w.frames);
        EXPECT_EQ(d.invalid, w.invalid);
        EXPECT_EQ(d.model, w.model);
        EXPECT_EQ(d.fileType, 0);
        EXPECT_EQ(d.fileKind, 2);
        EXPECT_EQ(d.audioFreq, 0);
        EXPECT_EQ(0, memcmp(d.tc1, w.tc1, 4));
        EXPECT_EQ(0, memcmp(d.tc2, w.tc2, 4));
        const uint8_t umidHead[8] = {0x01, 0x01, 0x0D, 0x13, 0x13, 0, 0, 0};
        EXPECT_EQ(0, memcmp(d.umid, umidHead, 8));
        // Compares the 16 bytes after the common UMID head with those of each earlier record, so
        // every pair is checked once.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(0, memcmp(d.umid + 8, r[j].umid + 8, 16)) << "material number shared with " << j;
    }
    // The creation date is BCD: century, year, month, day, hour, minute, second.
    EXPECT_EQ(f[1024 + 36], 0x20);
    // BCD keeps one decimal digit in each half byte, so 0x26 stands for 26 and not 38.
    EXPECT_EQ(f[1024 + 37], 0x26);
}

// Thirty unrecorded clips spill into a second block. Slot 1 is empty and slot 2 has bytes
// overwritten, which shows how both affect the records around them.
TEST(Catalogue, BlocksEmptySlotsAndPokes)
{
    qxtest::TempDir tmp("qxcard-test");
    const std::string& dir = tmp.path;
    CardOptions o;
    o.force = true;
    for (int i = 0; i < 30; ++i) {
        std::string text = "name=N" + std::to_string(i) + ",norec";
        if (i == 1)
            text = "empty";
        // A poke is offset:value and wins over what the writer put there: byte 5 decodes as
        // fileType 7 and byte 25 as 17 channels.
        if (i == 2)
            text += ",rate=13,poke=5:7,poke=25:17";
        o.clips.push_back(parseClip(text));
    }
    makeCard(dir, o);
    std::vector<uint8_t> f = readAll(dir + "/files/FileEntries.bin");
    // 25 records in the first block, its 192-byte tail unused, 5 records in the last, short block.
    ASSERT_EQ(f.size(), 1024u + 8192 + 5 * 320);
    // The tail runs from 1024 + 8000 = 9024 up to 9215.
    for (size_t i = 1024 + 25 * 320; i < 1024 + 8192; ++i)
        ASSERT_EQ(f[i], 0) << i;
    std::vector<Decoded> r = records(f);
    ASSERT_EQ(r.size(), 30u);
    EXPECT_EQ(r[0].id, 1u);
    // An empty slot keeps its place but takes no number, so slot 2 has id 2 and slot 29 has id 29.
    EXPECT_EQ(r[1].id, 0xFFFFFFFFu);
    EXPECT_EQ(r[2].id, 2u);
    EXPECT_EQ(r[2].rate, 13);
    EXPECT_EQ(r[2].fileType, 7);
    EXPECT_EQ(r[2].channels, 17);
    // Slot 25 is the first record of the second block, at byte 9216, so this fails if the tail is
    // not stepped over.
    EXPECT_EQ(r[25].name, "N25");
    EXPECT_EQ(r[29].name, "N29");
    EXPECT_EQ(r[29].id, 29u);
    // Nothing was recorded for catalogue-only records.
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/files/Clip"));
}

// The number of records listed must follow from the file size alone, whatever the bytes say.
TEST(Catalogue, ListingSurvivesAnyBytes)
{
    struct Case {
        size_t size, records;
    };
    // The last case has 25 records in the full block and 12 in the half one, as 4096 / 320 rounds
    // down to 12.
    const Case cases[] = {{0, 0}, {100, 0}, {1024, 0}, {1024 + 319, 0}, {1024 + 320, 1},
                          {1024 + 8192, 25}, {1024 + 8192 + 4096, 37}};
    uint32_t x = 12345;
    for (const Case& c : cases) {
        std::vector<uint8_t> f(c.size);
        for (auto& b : f) {
            // A fixed seed makes a failure repeatable. The byte is taken from the upper half of x,
            // because the low bits of such a generator repeat after a short period.
            x = x * 1103515245 + 12345;
            b = uint8_t(x >> 16);
        }
        EXPECT_EQ(describeCatalogue(f).size(), c.records) << c.size;
    }
}

TEST(Catalogue, RefusesWhatCannotBeRecorded)
{
    const char* bad[] = {
        "name=A,rate=13",                      // no segment length
        "name=A,codec=qxraw2,bitrate=hq",      // picture too large for its stored length
        "name=A,codec=qxraw3,bitrate=hq",      // no picture size
        "name=A,codec=qxraw2,3d",              // raw clips are 2D
        "name=A,channels=17",                  // 16 audio blocks
        "name=A,channels=2,excluded=3",
        "name=A,fps=25,df",                    // drop frame needs 29.97-based rates
        "name=A,fps=29.97,tc=00:01:00;00",     // an address drop-frame counting skips
        "name=A,fps=25,tc=00:00:00:25",
        "name=A,frames=0",
        "name=A/B",
        "name=..",
        "name=A,folder=0123456789012345678901234567890", // 31 characters
        "name=A,scan=p,pixel=3",
    };
    for (const char* text : bad) {
        // Parsing is outside the EXPECT_THROW, so these texts must parse well and be refused by
        // validate alone.
        Clip c = parseClip(text);
        EXPECT_THROW(validate(c), UsageError) << text;
    }
    // These three fail in parseClip already: an unknown key, a value that is no number, and a poke
    // past the 320-byte record.
    EXPECT_THROW(parseClip("name=A,colour=red"), UsageError);
    EXPECT_THROW(parseClip("frames=ten"), UsageError);
    EXPECT_THROW(parseClip("poke=400:1"), UsageError);
    // The same rate is refused in the list above. It passes here because norec means nothing has
    // to be laid out.
    EXPECT_NO_THROW(validate(parseClip("name=A,rate=13,norec")));
    // 60 characters is the longest name accepted, the same as the field length read in decode.
    EXPECT_NO_THROW(validate(parseClip("name=" + std::string(60, 'x'))));
    EXPECT_THROW(validate(parseClip("name=" + std::string(61, 'x'))), UsageError);
}

TEST(Catalogue, RefusesToOverwriteACardUnlessForced)
{
    qxtest::TempDir tmp("qxcard-test");
    const std::string& dir = tmp.path;
    CardOptions o;
    o.clips.push_back(parseClip("name=A,norec"));
    makeCard(dir, o);
    // The card made just above is what causes the refusal; the first call passed with the same
    // options.
    EXPECT_THROW(makeCard(dir, o), UsageError);
    o.force = true;
    EXPECT_NO_THROW(makeCard(dir, o));
}

} // namespace
