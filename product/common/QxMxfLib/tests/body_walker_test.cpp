// Renders the body of every recording of a card written by qxcard and walks each edit unit with a
// KLV reader of its own, checking what the card writer says it recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "HeaderInfoProvider.h"
#include "MXFEditUnitRenderer.h"
#include "SDKException.h"
#include "qxbsd_sysctl.h"
#include "xercesc_x/xstring.h"

using namespace VFAMCORE;
namespace fs = std::filesystem;

namespace {

// Being a std::array, a key compares with == over all 16 bytes and copies by value into an Item.
typedef std::array<uint8_t, 16> Key;

const Key kSystemKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};
const Key kPackageKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x01};
const Key kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
// Used in two ways: whole, as the key of an SStP picture, and by its first 12 bytes, as the prefix
// that the sound item keys must share. A change to those bytes moves both checks.
const Key kMpegKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
const Key kRawPictureKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x06, 0x0E, 0x06, 0x7F, 0x03, 0x15, 0x01, 0x7F, 0x00};
const Key kAncKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
const uint8_t kMultipleEssence[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                                      0x0D, 0x01, 0x03, 0x01, 0x02, 0x7F, 0x01, 0x00};

// Offsets count from the start of the edit unit, not of the body, so a caller adds the edit unit's
// own position before it tests alignment in the virtual file.
struct Item {
    Key key;
    uint64_t at;       // offset of the key in the edit unit
    uint64_t length;   // value length
    uint64_t value;    // offset of the value in the edit unit
};

// A plain KLV walk: 16-byte key, BER length (short or long form), value.
std::vector<Item> walk(const uint8_t* p, uint64_t size, std::string* error)
{
    // On success the items tile the edit unit exactly and *error is left as it was, so the caller
    // must pass in an empty string. On failure the items read so far come back with *error set.
    std::vector<Item> items;
    uint64_t pos = 0;
    while (pos < size) {
        // 17 is the 16-byte key plus at least one length byte, which keeps both the memcpy and the
        // first length read inside the buffer.
        if (size - pos < 17) {
            *error = "truncated key at " + std::to_string(pos);
            return items;
        }
        Item it;
        std::memcpy(it.key.data(), p + pos, 16);
        it.at = pos;
        uint64_t q = pos + 16;
        uint8_t b = p[q++];
        if (b < 0x80) {
            it.length = b;
        } else {
            // In the long form the low 7 bits count the length bytes that follow, most significant
            // first. For 83 00 01 68, n is 3 and the length becomes 0x168, or 360.
            unsigned n = b & 0x7F;
            // A count of 0 would be the indefinite form, which gives no length to skip by, and
            // more than 8 bytes would not fit in 64 bits.
            if (n == 0 || n > 8 || q + n > size) {
                *error = "bad length at " + std::to_string(pos);
                return items;
            }
            it.length = 0;
            for (unsigned i = 0; i < n; ++i)
                it.length = it.length << 8 | p[q++];
        }
        it.value = q;
        // q is at most size here, so the subtraction cannot wrap. Testing q + it.length > size
        // instead could overflow on a huge length and let it through.
        if (it.length > size - q) {
            *error = "value past the edit unit at " + std::to_string(pos);
            return items;
        }
        items.push_back(it);
        // The new position is at most size, and it moves forward even for an empty value, so the
        // loop ends.
        pos = q + it.length;
    }
    return items;
}

uint64_t fnv1a64(const uint8_t* p, uint64_t n)
{
    // FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. Swapping
    // the two steps gives a different hash, and an empty range gives the start value itself.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint64_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Padded to 16 lower-case digits because the result is compared as text with the manifest: 0xab
// becomes 00000000000000ab. The buffer's 17th byte holds the terminator.
std::string hex64(uint64_t v)
{
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
    return s;
}

// Packs two decimal digits into one byte, one per nibble: "25" gives 0x25. Nothing is checked, so
// both positions must exist and hold digits.
uint8_t bcd(const std::string& s, size_t at)
{
    return uint8_t((s[at] - '0') << 4 | (s[at + 1] - '0'));
}

// "HH:MM:SS:FF" (";" before the frames when drop frame, ".1" after for the pair flag) as the
// four stored bytes: hours, minutes, seconds, frames.
std::array<uint8_t, 4> timecodeBytes(const std::string& t, uint32_t rateType)
{
    // The fields start at characters 0, 3, 6 and 9. "12:34:56;07" gives 12 34 56 07 in hex, and
    // the semicolon then turns the last byte into 47. The flag bits are free because the tens
    // digit of a frame number, a second or an hour never reaches them.
    std::array<uint8_t, 4> b = {bcd(t, 0), bcd(t, 3), bcd(t, 6), bcd(t, 9)};
    if (t[8] == ';')
        b[3] |= 0x40;
    // Rate types 8 and 9 carry the pair flag in the top bit of the seconds byte, other rate types
    // in that of the hours byte. The expected value built for timecode mode 0 relies on the same
    // split.
    if (t.size() > 11 && t.substr(11) == ".1")
        b[(rateType == 8 || rateType == 9) ? 2 : 0] |= 0x80;
    return b;
}

std::vector<uint8_t> readBytes(const std::string& path, uint64_t offset, uint64_t size)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> v(size);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(size));
    // A short read is reported but does not stop the caller. The vector keeps its full size with
    // zeros at the end, so a later memcmp over size bytes stays in bounds.
    EXPECT_EQ(static_cast<uint64_t>(in.gcount()), size) << path << " at " << offset;
    return v;
}

void setAio(bool on)
{
    // The setting belongs to the whole process and outlives the test, so tests that switch it off
    // turn it on again at the end. They set it before they create the renderer it is meant for.
    int v = on ? 16 : 0;
    ASSERT_EQ(sysctlbyname("kern.aiothreads", nullptr, nullptr, &v, sizeof v), 0);
}

_SystemProf_Param profile()
{
    _SystemProf_Param p;
    std::memset(&p, 0, sizeof p);
    return p;
}

// The sample card with its manifests, written once for the whole program.
class SampleCard : public ::testing::Test {
protected:
    // Runs once per test suite, so the tests of a suite share one card and must leave it
    // unchanged; a test that damages a recording works on a copy.
    static void SetUpTestSuite() { make("pattern"); }
    static void make(const std::string& pictures)
    {
        // On the heap because the directory has to last from suite set-up to suite tear-down,
        // beyond the life of a single fixture object. The pointer is shared with derived suites,
        // which works because suites run one after another.
        s_dir = new qxtest::TempDir();
        qxtest::MakeCard(s_dir->path, "--manifest --pictures " + pictures + " --force");
    }
    void everyEditUnitMatchesTheRecording();
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::string files() { return s_dir->path + "/files"; }
    static nlohmann::json index()
    {
        // If the file is missing, parse throws, so the test fails instead of looping over no
        // recordings.
        std::ifstream in(s_dir->path + "/manifest/index.json");
        return nlohmann::json::parse(in);
    }
    static nlohmann::json manifest(const std::string& rel)
    {
        // The path is relative to the card's root, as the index entries give it, not to the files
        // directory.
        std::ifstream in(s_dir->path + "/" + rel);
        return nlohmann::json::parse(in);
    }
    static std::shared_ptr<HeaderInfoProvider> catalogue(const std::string& filesDir)
    {
        return HeaderInfoProvider::create(xercesc_x::c2w(filesDir), profile());
    }

    static qxtest::TempDir* s_dir;
};
qxtest::TempDir* SampleCard::s_dir = nullptr;

struct RenderOptions {
    uint32_t readUnit = 1 << 20;
    uint32_t runLength = 4;
    uint32_t tcMode = 0;
};

// The whole body, run by run, with checks of each extent.
std::vector<uint8_t> renderBody(const std::shared_ptr<HEADER_INFO>& h, const std::string& filesDir,
                                const RenderOptions& o, std::shared_ptr<MXFEditUnitRenderer>* keep = nullptr)
{
    auto r = MXFEditUnitRenderer::create(h, o.readUnit, o.runLength, o.tcMode, xercesc_x::c2w(filesDir));
    std::vector<uint8_t> body;
    // One buffer serves all the runs. It holds just the latest run, so its bytes are appended to
    // body before the next render.
    auto cache = std::make_shared<VFAMCORE::ByteBuffer>();
    uint64_t offset = h->body_offset;
    while (offset < h->footer_offset) {
        DODIExtent::LargeExtent e;
        r->renderWithByteOffset(cache, e, offset);
        EXPECT_EQ(static_cast<uint64_t>(e.offset), offset);
        EXPECT_EQ(static_cast<uint64_t>(e.length) % h->edit_unit_size, 0u);
        EXPECT_EQ(cache->size(), static_cast<uint64_t>(e.length));
        const uint64_t eus = static_cast<uint64_t>(e.length) / h->edit_unit_size;
        EXPECT_GE(eus, 1u);
        // A run length of 0 still renders one edit unit at a time, hence the lower bound of 1.
        EXPECT_LE(eus, std::max<uint32_t>(o.runLength, 1));
        // A run never crosses a raw segment.
        const uint64_t firstRaw = (offset - h->body_offset) / h->edit_unit_size + h->invalid_frame_num;
        // Segments are counted in raw frames, so the invalid frames at the head are added first.
        // With 3 of them and 10 frames a segment, the first run may cover raw frames 3 to 9, which
        // is 7 edit units; an eighth would be raw frame 10, in segment 1.
        EXPECT_EQ(firstRaw / h->frames_per_segment, (firstRaw + eus - 1) / h->frames_per_segment);
        // The checks above do not stop the loop, and an empty extent would leave offset where it
        // is for ever.
        if (e.length <= 0)
            break;
        body.insert(body.end(), cache->begin(), cache->end());
        offset = static_cast<uint64_t>(e.end());
    }
    r->free();
    // The renderer is handed over after free, so the caller can still read its file attributes but
    // should not expect cached pieces.
    if (keep)
        *keep = r;
    return body;
}

} // namespace

// The sample card with MPEG-4 pictures from ffmpeg, as the demo card has them.
class Mpeg4Card : public SampleCard {
protected:
    // Hides the base class's set-up, so this suite writes its own card; the inherited tear-down
    // deletes it.
    static void SetUpTestSuite() { make("mpeg4"); }
};

// Every edit unit of every recording: the layout's size, elements on the 512-byte grid, picture
// and sound values as recorded, the system item following the frame; in both timecode modes.
TEST_F(SampleCard, EveryEditUnitMatchesTheRecording)
{
    everyEditUnitMatchesTheRecording();
}

TEST_F(Mpeg4Card, EveryEditUnitMatchesTheRecording)
{
    everyEditUnitMatchesTheRecording();
}

void SampleCard::everyEditUnitMatchesTheRecording()
{
    setAio(true);
    auto cat = catalogue(files());
    std::map<int, int> kinds; // codec*100 + scanning*10 + dimension -> recordings
    size_t recordings = 0;
    for (const auto& entry : index()) {
        SCOPED_TRACE(entry["raw"].get<std::string>());
        const nlohmann::json m = manifest(entry["manifest"]);
        auto h = cat->getHeaderInfo(xercesc_x::c2w(entry["mxf"].get<std::string>()));
        ASSERT_TRUE(h);
        ASSERT_EQ(h->file_size, entry["fileSize"].get<uint64_t>());
        ASSERT_EQ(h->edit_unit_size, m["layout"]["editUnitSize"].get<uint64_t>());
        const std::string rawPath = files() + entry["raw"].get<std::string>();
        const uint32_t channels = m["channels"];
        const uint32_t rateType = m["rateType"];
        const bool sstp = m["codec"].get<int>() == 1;
        ++recordings;
        ++kinds[m["codec"].get<int>() * 100 + m["scanning"].get<int>() * 10 + m["dimension"].get<int>()];

        for (uint32_t tcMode : {0u, 1u}) {
            RenderOptions o;
            o.tcMode = tcMode;
            std::vector<uint8_t> body = renderBody(h, files(), o);
            // Fatal, because the loop below points into body by edit unit number and would run
            // past the end of a short one.
            ASSERT_EQ(body.size(), h->body_length);
            uint64_t eu = 0;
            for (const auto& fr : m["frames"]) {
                // A negative number marks a raw frame that has no edit unit in the body. It is
                // skipped without advancing eu, so the remaining frames must be numbered from 0
                // without gaps.
                if (fr["editUnit"].get<int64_t>() < 0)
                    continue;
                SCOPED_TRACE("edit unit " + std::to_string(eu) + ", timecode mode " + std::to_string(tcMode));
                ASSERT_EQ(fr["editUnit"].get<uint64_t>(), eu);
                const uint8_t* p = body.data() + eu * h->edit_unit_size;
                std::string error;
                std::vector<Item> items = walk(p, h->edit_unit_size, &error);
                ASSERT_EQ(error, "");

                // System item, package metadata, fill; picture (fill); per channel sound, fill;
                // data item as recorded (ANC element, fill).
                size_t i = 0;
                // Takes the items strictly in order, so each call below depends on those before
                // it. If the edit unit holds too few, at() throws and the test fails.
                auto next = [&]() -> const Item& { return items.at(i++); };
                const Item& sys = next();
                ASSERT_EQ(sys.key, kSystemKey);
                ASSERT_EQ(sys.length, 57u);
                const uint8_t* pack = p + sys.value;
                EXPECT_EQ(pack[0], channels ? 0x5E : 0x5A);
                const uint64_t raw = fr["raw"];
                // The continuity count follows the raw frame number, not the edit unit number: a
                // clip with 3 invalid frames starts at 3. It has 16 bits, so raw frame 65536 gives
                // 0.
                EXPECT_EQ(pack[5] << 8 | pack[6], int(raw % 65536));
                EXPECT_EQ(std::memcmp(pack + 7, kMultipleEssence, 16), 0);
                EXPECT_EQ(pack[40], 0x81);
                auto tc1 = timecodeBytes(fr["tc1"], rateType);
                auto tc2 = timecodeBytes(fr["tc2"], rateType);
                std::array<uint8_t, 4> want = tcMode ? tc2 : tc1;
                // In mode 0 the digits come from tc1, but a pair flag set in tc2 must show too. At
                // rate type 7, an hours byte of 01 in tc1 and a flagged tc2 give 81.
                if (!tcMode && rateType == 7)
                    want[0] |= tc2[0] & 0x80;
                if (!tcMode && (rateType == 8 || rateType == 9))
                    want[2] |= tc2[2] & 0x80;
                // Words are written most significant byte first: the stored bytes reversed.
                EXPECT_EQ((std::array<uint8_t, 4>{pack[44], pack[43], pack[42], pack[41]}), want);
                EXPECT_EQ(std::memcmp(pack + 45, "\0\0\0\0", 4), 0) << "user bits";
                const Item& pkg = next();
                EXPECT_EQ(pkg.key, kPackageKey);
                ASSERT_EQ(pkg.length, 35u);
                // The 35-byte value is 3 leading bytes and a 32-byte UMID.
                const uint8_t* umid = p + pkg.value + 3;
                std::string umidHex = m["umidTail"];
                // The manifest's tail starts at UMID byte 8, so its hex characters 16 and 17 are
                // tail byte 8, which is UMID byte 16.
                uint8_t b16 = uint8_t(std::stoi(umidHex.substr(16, 2), nullptr, 16));
                uint8_t eye = m["dimension"].get<int>() == 2 ? 0x04 : m["dimension"].get<int>() == 3 ? 0x02 : 0;
                // For a recorded 0x31, a clip of dimension 1 gives 0x39, dimension 2 gives 0x3D
                // and dimension 3 gives 0x3B.
                EXPECT_EQ(umid[16], b16 ^ eye ^ 0x08);
                const Item& sysFill = next();
                EXPECT_EQ(sysFill.key, kFillKey);

                const Item& pic = next();
                EXPECT_EQ(pic.key, sstp ? kMpegKey : kRawPictureKey);
                EXPECT_EQ(pic.length, fr["pictureValueLength"].get<uint64_t>());
                EXPECT_EQ(hex64(fnv1a64(p + pic.value, pic.length)), fr["pictureFnv1a64"].get<std::string>());
                // Only the SStP picture is followed by a fill item; after the other kind the next
                // item is already sound or data.
                if (sstp) {
                    EXPECT_EQ(next().key, kFillKey);
                }

                const uint64_t audioBytes = fr["audioBytes"];
                for (uint32_t c = 0; c < channels; ++c) {
                    const Item& snd = next();
                    EXPECT_EQ(std::memcmp(snd.key.data(), kMpegKey.data(), 12), 0); // essence element prefix
                    EXPECT_EQ(snd.key[12], 0x16);
                    EXPECT_EQ(snd.key[13], channels);
                    EXPECT_EQ(snd.key[14], 0x03);
                    EXPECT_EQ(snd.key[15], c);
                    ASSERT_EQ(snd.length, audioBytes);
                    // The manifest gives the offset of channel 0. Each further channel lies 61440
                    // bytes on in the raw file, so channel 2 starts 122880 bytes later.
                    std::vector<uint8_t> rec =
                        readBytes(rawPath, fr["audioOffset"].get<uint64_t>() + 61440ull * c, audioBytes);
                    EXPECT_EQ(std::memcmp(p + snd.value, rec.data(), audioBytes), 0) << "channel " << c;
                    // The first sample is the channel's tone at the frame's first sample number.
                    if (audioBytes >= 3) {
                        const double hz = m["audio"]["toneHz"][c];
                        const uint64_t n = fr["audioSampleStart"];
                        // The phase is in 48000ths of a cycle. Reducing n first keeps the product
                        // small, and is exact because a tone of a whole number of hertz repeats
                        // every 48000 samples. At 1000 Hz, sample 12 gives 12000, a quarter cycle,
                        // so the expected value is the peak, 2097151.
                        const double ph = std::fmod(hz * double(n % 48000), 48000.0);
                        const long want0 = std::lround(2097151.0 * std::sin(2 * M_PI * ph / 48000.0));
                        const uint8_t* s = p + snd.value;
                        // Samples are 24-bit, least significant byte first. They are loaded into
                        // the top three bytes and shifted down so that the sign extends: FF FF FF
                        // becomes -1, not 16777215.
                        int32_t got = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
                        EXPECT_LE(std::labs(got - want0), 1) << "channel " << c;
                    }
                    EXPECT_EQ(next().key, kFillKey);
                }

                const Item& data = next();
                EXPECT_EQ(data.key, kAncKey);
                std::vector<uint8_t> rec =
                    readBytes(rawPath, fr["dataItemOffset"].get<uint64_t>(), h->frame_metadata_size);
                // Compared from the key on, not from the value, because the raw file holds this
                // item complete with key and length.
                EXPECT_EQ(std::memcmp(p + data.at, rec.data(), h->frame_metadata_size), 0);
                while (i < items.size())
                    EXPECT_EQ(next().key, kFillKey);

                // Every element but the package metadata and the fill items starts on the grid of
                // the virtual file.
                for (const Item& it : items) {
                    if (it.key != kFillKey && it.key != kPackageKey) {
                        // For example, a body at 4096 with edit units of 8704 bytes puts the
                        // element at 512 in edit unit 1 at 13312, which is 26 times 512.
                        EXPECT_EQ((h->body_offset + eu * h->edit_unit_size + it.at) % 512, 0u)
                            << "element at " << it.at;
                    }
                }
                ++eu;
            }
            // Catches a manifest that lists fewer frames than the clip has, which the loop alone
            // would accept.
            EXPECT_EQ(eu, h->frame_num);
        }
    }
    // Progressive, interlaced and paired-slot SStP, both eyes of 3D, and QXRAW.
    EXPECT_EQ(recordings, 7u);
    // Together with the count above, this keeps the test from passing on an empty or one-sided
    // card.
    EXPECT_GE(kinds.size(), 5u);
}

// Asynchronous reads and synchronous reads only give the same bytes, whatever the read unit and
// run length.
TEST_F(SampleCard, AsyncAndSyncReadsRenderTheSameBytes)
{
    auto cat = catalogue(files());
    for (const auto& f : cat->files()) {
        SCOPED_TRACE(xercesc_x::w2c(f.first));
        std::shared_ptr<MXFEditUnitRenderer> r;
        RenderOptions o;
        setAio(true);
        std::vector<uint8_t> async = renderBody(f.second, files(), o, &r);
        // Equal bytes would not show which read path produced them, so the attributes are checked
        // as well.
        EXPECT_TRUE(r->fileAttribute().useAio);
        EXPECT_EQ(r->fileAttribute().aioFailures, 0u);
        setAio(false);
        std::vector<uint8_t> sync = renderBody(f.second, files(), o, &r);
        EXPECT_FALSE(r->fileAttribute().useAio);
        EXPECT_TRUE(async == sync);

        setAio(true);
        RenderOptions small;
        small.readUnit = 4096 * 3;
        // Three does not divide a segment of 10 frames: from its start the runs are 3, 3, 3 and 1,
        // so a short run at the segment's end is covered too.
        small.runLength = 3;
        EXPECT_TRUE(renderBody(f.second, files(), small) == async);
        RenderOptions one;
        one.runLength = 1;
        setAio(false);
        EXPECT_TRUE(renderBody(f.second, files(), one) == async);
    }
    setAio(true);
}

// A recording shorter than the catalogue says: the edit units it still holds render, the first
// one past its end fails with the engine's read error, in both read modes, without hanging.
TEST_F(SampleCard, TruncatedRecordingGivesTheReadError)
{
    qxtest::TempDir copy;
    fs::copy(files(), copy.path + "/files", fs::copy_options::recursive);
    const std::string filesDir = copy.path + "/files";
    // Must come before the file is cut, so that the header information still describes the full
    // recording.
    auto cat = catalogue(filesDir);
    auto h = cat->getHeaderInfo(L"/Clip/A001.mxf"); // two segments of 10 frames, 12 edit units
    ASSERT_TRUE(h);
    const std::string raw = filesDir + "/Clip/A001.stp";
    // Cut inside the second segment's frame slots.
    const uint64_t cut = 2048 + h->segment_size + h->audio_area_size + h->metadata_area_size + h->frame_slot_size / 2;
    fs::resize_file(raw, cut);

    for (bool aio : {true, false}) {
        SCOPED_TRACE(aio ? "asynchronous" : "synchronous");
        setAio(aio);
        // The 10 good edit units come as ten runs of 1, as 4, 4 and 2, or as one run of 10. In
        // each case the failure must wait until an edit unit of the cut segment is asked for.
        for (uint32_t run : {1u, 4u, 10u}) {
            auto r = MXFEditUnitRenderer::create(h, 1 << 16, run, 0, xercesc_x::c2w(filesDir));
            auto cache = std::make_shared<VFAMCORE::ByteBuffer>();
            uint64_t offset = h->body_offset;
            long code = 0;
            uint64_t rendered = 0;
            while (offset < h->footer_offset) {
                DODIExtent::LargeExtent e;
                try {
                    r->renderWithByteOffset(cache, e, offset);
                } catch (const SDKException& x) {
                    code = x.error();
                    // offset stays at the run that failed, which is the one asked for again below.
                    break;
                }
                rendered += static_cast<uint64_t>(e.length) / h->edit_unit_size;
                offset = static_cast<uint64_t>(e.end());
            }
            EXPECT_EQ(code, DODI_ERROR_READ) << "run " << run;
            EXPECT_EQ(rendered, 10u) << "run " << run;
            // Asking again fails the same way (the failed piece is read again).
            DODIExtent::LargeExtent e;
            try {
                r->renderWithByteOffset(cache, e, offset);
                ADD_FAILURE() << "no error";
            } catch (const SDKException& x) {
                EXPECT_EQ(x.error(), DODI_ERROR_READ);
            }
            r->free();
        }
    }

    // A recording with nothing past its file header fails the very first edit unit.
    fs::resize_file(raw, 100);
    for (bool aio : {true, false}) {
        setAio(aio);
        // h still holds the full layout, so the renderer looks for data at 2048 and beyond in a
        // file of 100 bytes.
        auto r = MXFEditUnitRenderer::create(h, 1 << 16, 4, 0, xercesc_x::c2w(filesDir));
        auto cache = std::make_shared<VFAMCORE::ByteBuffer>();
        DODIExtent::LargeExtent e;
        try {
            r->renderWithByteOffset(cache, e, h->body_offset);
            ADD_FAILURE() << "no error";
        } catch (const SDKException& x) {
            EXPECT_EQ(x.error(), DODI_ERROR_READ);
        }
    }
    setAio(true);
}
