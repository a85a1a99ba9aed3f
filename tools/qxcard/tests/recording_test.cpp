// The raw recordings: sizes, and every item found where the layout puts it, checked against the
// manifest and decoded with ffprobe.
#include "card.h"
#include "hash.h"
#include "mpeg4.h"
#include "qxdrive.h"
#include "qxt7.h"
#include "rawclip.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace qxcard;
using nlohmann::json;

namespace {

// A short read fails the expectation but still returns n bytes, with the part not read left at
// zero. The callers can therefore index into the result without a further check, and the report
// names the file and offset.
std::vector<uint8_t> readAt(const std::string& path, uint64_t offset, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<uint8_t> v(n);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(n));
    EXPECT_EQ(size_t(in.gcount()), n) << path << " at " << offset;
    return v;
}

json readJson(const std::string& path)
{
    std::ifstream in(path);
    return json::parse(in);
}

// Reads the long form of a BER length: 0x83 says that three big-endian length bytes follow. For
// example 83 39 38 70 gives 0x393870 = 3750000, and the largest length this form can hold is
// 16777215.
uint64_t berLength(const uint8_t* p)
{
    EXPECT_EQ(p[0], 0x83);
    return uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
}

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 5 * 16 + 9 = 0x59. The
// value has to be below 100 to fit.
uint8_t bcd(uint32_t v) { return uint8_t(v / 10 * 16 + v % 10); }

// One card for the tests of this file: the sample card and its manifests, with patterned bytes in
// place of coded pictures so that it is quick to make; FfprobeDecodes... makes coded ones.
class Recording : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one card and must leave its
    // files as they found them. No clips are added to the options, which is how the sample card is
    // asked for.
    static void SetUpTestSuite()
    {
        s_tmp = new qxtest::TempDir("qxcard-test");
        s_dir = s_tmp->path;
        CardOptions o;
        o.manifest = true;
        o.force = true;
        o.pictures = PictureMode::Pattern;
        makeCard(s_dir, o);
    }
    static void TearDownTestSuite() { delete s_tmp; }
    // The two path helpers take different names: raw() wants the recording with its extension
    // ("/Clip/A001.stp"), manifest() wants it without ("/Clip/A001") because it appends ".json"
    // itself. Both names begin with a slash.
    static std::string raw(const std::string& rel) { return s_dir + "/files" + rel; }
    static json manifest(const std::string& rel) { return readJson(s_dir + "/manifest" + rel + ".json"); }
    static qxtest::TempDir* s_tmp;
    static std::string s_dir;
};
qxtest::TempDir* Recording::s_tmp;
std::string Recording::s_dir;

TEST_F(Recording, FileSizesFollowTheSegments)
{
    // The last segment takes its full size even when partly filled. A001 has 12 frames at 10 a
    // segment, so it takes two segments: 2048 + 2 * 10936320 = 21874688 bytes. A004 holds 20
    // frames in 10 slots because each slot carries two.
    struct Want {
        const char* path;
        uint64_t size;
    };
    // 2048 + segments x (metadata area + audio area + slots)
    const Want want[] = {
        {"/Clip/A001.stp", 2048 + 2 * (122880 + 983040 + 10 * 983040ull)},        // 12 frames, 10 a segment
        {"/Clip/A002_L.stp", 2048 + 1 * (2 * 122880 + 983040 + 10 * 1904640ull)}, // eye: two items a frame
        {"/Clip/A002_R.stp", 2048 + 1 * (2 * 122880 + 983040 + 10 * 1904640ull)},
        {"/Clip/A003.stp", 2048 + 1 * (122880 + 983040 + 10 * 3809280ull)},       // 5 + 2 invalid frames
        {"/Clip/SUB/A004.stp", 2048 + 1 * (122880 + 983040 + 10 * 983040ull)},    // 20 frames, paired slots
        {"/Clip/A005.stp", 2048 + 1 * (122880 + 983040 + 20 * 1904640ull)},
        {"/Clip/B001.s8r", 2048 + 1 * (122880 + 983040 + 10 * (5091308 + 8212ull))},
    };
    for (const Want& w : want) {
        struct stat st {};
        ASSERT_EQ(stat(raw(w.path).c_str(), &st), 0) << w.path;
        EXPECT_EQ(uint64_t(st.st_size), w.size) << w.path;
        // Cutting at the last dot turns the raw path into the manifest's name, whatever the
        // extension: .stp or .s8r.
        std::string rel = w.path;
        EXPECT_EQ(manifest(rel.substr(0, rel.rfind('.')))["layout"]["rawFileSize"], w.size) << w.path;
    }
    // The index names every recording with its virtual file and size.
    json index = readJson(s_dir + "/manifest/index.json");
    // Seven entries, because the 3D clip A002 is two recordings, one for each eye. They stand
    // before A003 and so make it entry 3.
    ASSERT_EQ(index.size(), 7u);
    EXPECT_EQ(index[3]["mxf"], "/Clip/A003.mxf");
    EXPECT_EQ(index[3]["fileSize"], manifest("/Clip/A003")["layout"]["fileSize"]);
}

// Every frame of one recording: RTM, picture KLV, data item and audio where the manifest says,
// and the manifest's offsets where the layout says.
void checkItems(const std::string& dir, const std::string& name)
{
    // Positions are computed here from the layout and the raw frame number alone, then compared
    // with the offsets in the manifest, and the bytes are read from the computed place. An error
    // that the manifest and the file share still shows up this way.
    SCOPED_TRACE(name);
    json m = readJson(dir + "/manifest" + name + ".json");
    const std::string file = dir + "/files" + m["raw"].get<std::string>();
    const json& L = m["layout"];
    const uint64_t fps = L["framesPerSegment"], seg = L["segmentSize"], audio = L["audioAreaSize"];
    const uint64_t meta = L["metadataAreaSize"], slot = L["frameSlotSize"], itemSize = L["frameMetadataSize"];
    // Interlaced SStP pictures are stored as two halves with a gap between them. For these,
    // pictureData is the length of one half while the KLV length covers both, hence the doubled
    // valueLen.
    const bool paired = L["pairedSlots"], sstp = m["codec"] == 1, halves = sstp && m["scanning"] == 0;
    const uint32_t dim = m["dimension"], channels = m["channels"];
    const uint64_t valueLen = halves ? 2 * L["pictureData"].get<uint64_t>() : L["pictureData"].get<uint64_t>();
    ASSERT_EQ(m["frames"].size(), m["frameNum"].get<uint64_t>() + m["invalidFrameNum"].get<uint64_t>());
    for (const json& fr : m["frames"]) {
        // The file is a 2048-byte header followed by equal segments, each holding audio, then
        // metadata items, then picture slots. Raw frame 11 of A001 has p = 1 and base = 2048 +
        // 10936320 = 10938368, so its slot starts at 10938368 + 983040 + 122880 + 983040 =
        // 13027328.
        const uint64_t r = fr["raw"], p = r % fps, base = 2048 + (r / fps) * seg;
        SCOPED_TRACE(testing::Message() << "raw frame " << r);
        // With paired slots two neighbouring frames share one slot: p = 4 and p = 5 both lie in
        // slot 2, and p = 5 is the odd one, whose RTM and picture sit further inside the slot.
        const bool odd = paired && (p % 2);
        const uint64_t slotAt = base + audio + meta + (paired ? p / 2 : p) * slot;
        // RTM
        const uint64_t rtmAt = slotAt + (odd ? 512 : 0);
        EXPECT_EQ(fr["rtmOffset"], rtmAt);
        auto rtm = readAt(file, rtmAt, 36);
        EXPECT_EQ(std::string(rtm.begin() + 16, rtm.begin() + 20), "QXRT");
        // One byte is compared, so the expected frame number is cut to its low eight bits.
        EXPECT_EQ(rtm[20], uint8_t(r));
        EXPECT_EQ(rtm[28], dim);
        // The text has the form HH:MM:SS:FF, so the frames start at character 9 and character 8 is
        // the separator, a semicolon for drop-frame. Byte 3 carries the drop-frame flag in bit 6,
        // which is why the frame digits are masked with 0x3F before they are compared.
        std::string tc1 = fr["tc1"];
        EXPECT_EQ(rtm[0], bcd(std::stoul(tc1.substr(0, 2))));
        EXPECT_EQ(rtm[3] & 0x3F, bcd(std::stoul(tc1.substr(9, 2))));
        EXPECT_EQ(rtm[3] & 0x40, tc1[8] == ';' ? 0x40 : 0);
        // picture KLV
        const uint64_t klvAt = slotAt + (odd ? L["secondPictureOffsetInSlot"].get<uint64_t>()
                                             : L["pictureOffsetInSlot"].get<uint64_t>());
        EXPECT_EQ(fr["pictureKlvOffset"], klvAt);
        // Twenty bytes are the 16-byte key and the 4-byte BER length; the value starts right after
        // them.
        auto head = readAt(file, klvAt, 20);
        EXPECT_EQ(0, memcmp(head.data(), sstp ? kMpegFrameElementKey : kRawFrameElementKey, 16));
        EXPECT_EQ(berLength(&head[16]), valueLen);
        std::vector<uint8_t> value;
        // The second half has no key or length of its own, so it is read straight from its offset
        // in the slot. Joining the halves restores the element value over which the manifest's
        // hash was taken.
        if (halves) {
            const uint64_t half = L["pictureData"];
            value = readAt(file, klvAt + 20, size_t(half));
            auto second = readAt(file, slotAt + L["secondPictureOffsetInSlot"].get<uint64_t>(), size_t(half));
            value.insert(value.end(), second.begin(), second.end());
        } else {
            value = readAt(file, klvAt + 20, size_t(valueLen));
        }
        EXPECT_EQ(hex64(fnv1a64(value.data(), value.size())), fr["pictureFnv1a64"]);
        // data item: an ANC element and a fill item, exactly one item size; the eyes of a 3D clip
        // alternate, left first
        const uint64_t itemIndex = (dim == 2 || dim == 3) ? 2 * p + (dim == 2 ? 1 : 0) : p;
        // A 3D recording keeps the items of both eyes, so a frame takes two places: at p = 4 the
        // eye with dimension 3 has item 8 and the one with dimension 2 has item 9. Other
        // recordings have one item a frame.
        const uint64_t itemAt = base + audio + itemIndex * itemSize;
        EXPECT_EQ(fr["dataItemOffset"], itemAt);
        auto item = readAt(file, itemAt, size_t(itemSize));
        EXPECT_EQ(0, memcmp(item.data(), kAncFrameElementKey, 16));
        const uint64_t ancLen = berLength(&item[16]);
        EXPECT_EQ(item[20], 0);
        EXPECT_EQ(item[21], 1); // one packet
        EXPECT_EQ(item[42], dim); // packet header, then DID, SDID, DC, 'Q', 'X', 'F', eye
        // Stops here if the fill item's key and length would not fit, since the next two checks
        // index into the item at 20 + ancLen and beyond.
        ASSERT_LT(40 + ancLen, itemSize);
        EXPECT_EQ(0, memcmp(&item[20 + ancLen], kFillKey, 16));
        // Key and length take 20 bytes in each element, so the two headers and the two values must
        // add up to the item size with no byte left over.
        EXPECT_EQ(20 + ancLen + 20 + berLength(&item[20 + ancLen + 16]), itemSize);
        // audio: the tone of each channel, at its block
        const uint64_t unit = fr["audioBytes"], first = fr["audioSampleStart"];
        if (audio == 0) {
            EXPECT_EQ(unit, 0u);
        }
        // Each channel has its own run of 61440 bytes and audioOffset points into the first one,
        // so the same frame of channel c lies c * 61440 bytes further on. Sixteen such runs make
        // the 983040 bytes of the audio area.
        for (uint32_t c = 0; c < channels && unit > 0; ++c) {
            auto pcm = readAt(file, fr["audioOffset"].get<uint64_t>() + c * 61440, size_t(unit));
            // Samples take three bytes. Checking every 97th keeps the test quick: a frame of 1602
            // samples needs 17 comparisons.
            for (uint64_t i = 0; i < unit / 3; i += 97) {
                // The little-endian sample is put in the upper three bytes and shifted back down,
                // so that its sign bit fills the top byte: FF FF FF becomes 0xFFFFFF00 and then
                // -1.
                int32_t v = int32_t(uint32_t(pcm[3 * i]) << 8 | uint32_t(pcm[3 * i + 1]) << 16 |
                                    uint32_t(pcm[3 * i + 2]) << 24) >> 8;
                // The tone is indexed by the sample number within the recording, not within the
                // frame, so a tone that restarted at each frame would fail.
                ASSERT_EQ(v, toneSample(c, first + i)) << "channel " << c;
            }
        }
    }
}

TEST_F(Recording, ItemsLieWhereTheLayoutPutsThem)
{
    // A fatal assertion inside checkItems returns from that call alone, so the remaining
    // recordings are still checked.
    for (const char* name : {"/Clip/A001", "/Clip/A002_L", "/Clip/A002_R", "/Clip/A003", "/Clip/SUB/A004",
                             "/Clip/A005", "/Clip/B001"})
        checkItems(s_dir, name);
}

// The suite is named Recordings, not Recording, because googletest does not let TEST and TEST_F
// share a suite name. This test makes its own card; its five clips give six recordings, as S3I has
// two eyes.
TEST(Recordings, OtherShapes)
{
    qxtest::TempDir tmp("qxcard-test");
    const std::string& dir = tmp.path;
    CardOptions o;
    o.manifest = true;
    o.force = true;
    o.pictures = PictureMode::Pattern;
    const char* clips[] = {
        "name=F100,fps=100,pixel=1,bitrate=sq,channels=2,frames=3",            // no audio area
        "name=F239,fps=239.76,scan=psf,pixel=0,bitrate=sq,channels=1,frames=5,invalid=1",
        "name=S3I,3d,scan=i,pixel=2,bitrate=lite,fps=29.97,df,channels=3,frames=12,seq=4",
        "name=R59,codec=qxraw2,bitrate=lite,pixel=5,fps=59.94,channels=1,frames=2,seq=3",
        "name=E,folder=DEEP,fps=23.98,pixel=0,bitrate=lite,channels=16,excluded=2,frames=2",
    };
    for (const char* text : clips)
        o.clips.push_back(parseClip(text));
    makeCard(dir, o);
    for (const char* name : {"/Clip/F100", "/Clip/F239", "/Clip/S3I_L", "/Clip/S3I_R", "/Clip/R59", "/Clip/DEEP/E"})
        checkItems(dir, name);
}

TEST_F(Recording, SimulatedDriveServesTheCard)
{
    auto drive = qx::drive::openSimulatedDrive(s_dir);
    qx::drive::Command tur;
    // Six zero bytes are the SCSI command TEST UNIT READY. The transport result tells whether the
    // command got through and the status how the drive answered it, so both are checked.
    tur.cdb = {0x00, 0, 0, 0, 0, 0};
    qx::drive::Result r = drive->execute(tur);
    EXPECT_EQ(r.transport, qx::drive::Transport::Ok);
    EXPECT_EQ(r.status, qx::drive::kStatusGood);
}

// The card's description file names its label and every recording; a host announcement to the
// drive keeps it as it is.
TEST_F(Recording, TheCardDescribesItsClipsAndTheDriveKeepsIt)
{
    const std::string path = s_dir + "/files/VADEZUDA.xml";
    // Reads the file afresh at each call, so the last comparison of this test sees what is on disk
    // after the drive was opened and handled the host's command.
    auto read = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string description = read();
    EXPECT_NE(description.find("<Label>QXMEM_SAMPLE</Label>"), std::string::npos) << description;
    EXPECT_NE(description.find("<Clips count=\"7\">"), std::string::npos) << description;
    for (const char* clip : {"/Clip/A001.stp", "/Clip/A002_L.stp", "/Clip/A002_R.stp", "/Clip/A003.stp",
                             "/Clip/SUB/A004.stp", "/Clip/A005.stp", "/Clip/B001.s8r"})
        EXPECT_NE(description.find(std::string("<Clip path=\"") + clip + "\"/>"), std::string::npos) << clip;

    auto drive = qx::drive::openSimulatedDrive(s_dir);
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    qx::drive::Command host;
    host.cdb = qx::t7::hostInfo(9, mac);
    EXPECT_EQ(drive->execute(host).status, qx::drive::kStatusGood);
    EXPECT_EQ(read(), description);
}

TEST_F(Recording, AudioFollowsTheFiveFrameSequence)
{
    // A001: 29.97 with start-sequence byte 0, which is phase 1 of 1602, 1601, 1602, 1601, 1602.
    json m = manifest("/Clip/A001");
    EXPECT_EQ(m["audioStartPhase"], 1);
    // Starting at phase 1 the sequence runs 1601, 1602, 1601, 1602 and then wraps to phase 0 with
    // 1602. At three bytes a sample that is 4803, 4806, 4803, 4806, 4806, then the same again.
    const uint64_t want[] = {4803, 4806, 4803, 4806, 4806, 4803, 4806, 4803, 4806, 4806};
    uint64_t samples = 0;
    for (size_t i = 0; i < 10; ++i) {
        // Each frame must start at the sum of the samples before it, so the sequence leaves no gap
        // and no overlap.
        EXPECT_EQ(m["frames"][i]["audioBytes"], want[i]) << i;
        EXPECT_EQ(m["frames"][i]["audioSampleStart"], samples) << i;
        samples += want[i] / 3;
    }
    // A new segment starts its blocks again after the 20-byte block header.
    EXPECT_EQ(m["frames"][10]["audioOffset"], 2048 + m["layout"]["segmentSize"].get<uint64_t>() + 20);
    // 10 frames of 29.97 hold 16016 samples.
    EXPECT_EQ(samples, 16016u);
}

TEST_F(Recording, TimecodesCountFromTheFirstEditUnit)
{
    json m = manifest("/Clip/A003"); // 25 frames a second, two invalid frames ahead
    // Invalid frames are stored first and have negative edit units, so frame 0 is two frames
    // before 03:00:00:00 and frame 2 is edit unit 0.
    EXPECT_EQ(m["frames"][0]["editUnit"], -2);
    EXPECT_EQ(m["frames"][0]["tc1"], "02:59:59:23");
    EXPECT_EQ(m["frames"][2]["tc1"], "03:00:00:00");
    EXPECT_EQ(m["frames"][2]["tc2"], "12:00:00:00");
    json p = manifest("/Clip/SUB/A004"); // 59.94: two frames an address, the second with the pair flag
    EXPECT_EQ(p["frames"][1]["tc1"], "04:00:00;00");
    EXPECT_EQ(p["frames"][1]["tc2"], "12:00:00;00.1");
    // The second timecode starts at byte 8 of the RTM, which puts its seconds byte at 8 + 2 = 10.
    auto rtm = readAt(raw("/Clip/SUB/A004.stp"), p["frames"][1]["rtmOffset"], 16);
    EXPECT_EQ(rtm[2] & 0x80, 0);    // first timecode: no pair flag
    EXPECT_EQ(rtm[10] & 0x80, 0x80); // second timecode: seconds byte, bit 7
}

TEST_F(Recording, BothEyesCarryBothDataItems)
{
    json l = manifest("/Clip/A002_L"), r = manifest("/Clip/A002_R");
    const uint64_t area = l["layout"]["metadataAreaSize"], audio = l["layout"]["audioAreaSize"];
    // The whole metadata area is compared because both files hold the items of both eyes. The
    // differing picture hashes then show that the two files are not simply copies of each other.
    EXPECT_EQ(readAt(raw("/Clip/A002_L.stp"), 2048 + audio, size_t(area)),
              readAt(raw("/Clip/A002_R.stp"), 2048 + audio, size_t(area)));
    EXPECT_NE(l["frames"][0]["pictureFnv1a64"], r["frames"][0]["pictureFnv1a64"]);
    EXPECT_EQ(l["umidTail"], r["umidTail"]);
}

TEST(Mpeg4, FfprobeDecodesAPictureSlotAsMpeg4)
{
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffprobe";
    qxtest::TempDir tmp("qxcard-test");
    const std::string& dir = tmp.path;
    // The picture mode keeps its default here, unlike in the fixture, so that real coded pictures
    // are made.
    CardOptions o;
    o.manifest = true;
    o.force = true;
    o.clips.push_back(parseClip("name=P,scan=p,pixel=1,bitrate=lite,fps=29.97,channels=0,frames=2"));
    o.clips.push_back(parseClip("name=Q,scan=psf,pixel=0,bitrate=lite,fps=59.94,channels=0,frames=3"));
    o.clips.push_back(parseClip("name=I,scan=i,pixel=2,bitrate=lite,fps=25,channels=0,frames=1"));
    makeCard(dir, o);
    struct Case {
        const char* clip;
        size_t frame;
        const char* size;
    };
    const Case cases[] = {{"/Clip/P", 1, "1920x1080"}, {"/Clip/Q", 1, "1280x720"}, {"/Clip/Q", 2, "1280x720"},
                          {"/Clip/I", 0, "2048x1080"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip << " frame " << c.frame);
        json m = readJson(dir + "/manifest" + c.clip + ".json");
        const json& fr = m["frames"][c.frame];
        const std::string file = dir + "/files" + m["raw"].get<std::string>();
        // The element value as the engine joins it: one part, or two halves for interlaced clips.
        const uint64_t half = m["layout"]["pictureData"];
        const bool halves = m["scanning"] == 0;
        // The first 20 bytes at the KLV offset are key and length and are skipped, as the decoder
        // expects the bare MPEG-4 stream.
        auto value = readAt(file, fr["pictureKlvOffset"].get<uint64_t>() + 20, size_t(half));
        if (halves) {
            auto second = readAt(file, fr["pictureSecondHalfOffset"].get<uint64_t>(), size_t(half));
            value.insert(value.end(), second.begin(), second.end());
        }
        EXPECT_EQ(hex64(fnv1a64(value.data(), value.size())), fr["pictureFnv1a64"]);
        EXPECT_GT(fr["pictureCodedBytes"].get<uint64_t>(), 1000u);
        const std::string pic = dir + "/picture.m4v";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before ffprobe opens it.
        std::ofstream(pic, std::ios::binary).write(reinterpret_cast<const char*>(value.data()), std::streamsize(value.size()));
        const std::string out = dir + "/probe.txt";
        // The output options drop section wrappers and key names, which leaves the codec name,
        // width and height as bare words to be read back in that order.
        std::string cmd = "ffprobe -v error -f m4v -show_entries stream=codec_name,width,height -of "
                          "default=nw=1:nk=1 '" + pic + "' > '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(out);
        std::string codec, w, h;
        in >> codec >> w >> h;
        EXPECT_EQ(codec, "mpeg4");
        EXPECT_EQ(w + "x" + h, c.size);
        // and ffmpeg decodes it without an error
        cmd = "ffmpeg -v error -xerror -f m4v -i '" + pic + "' -f null - 2>/dev/null";
        // With -xerror ffmpeg exits with a failure on an error, and the null output decodes the
        // picture without writing it anywhere.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST(Mpeg4, MissingEncoderIsAClearError)
{
    qxtest::TempDir tmp("qxcard-test");
    const std::string& dir = tmp.path;
    CardOptions o;
    o.force = true;
    o.clips.push_back(parseClip("name=P,pixel=0,bitrate=lite,frames=1"));
    // The variable belongs to the whole test process, so it is removed at the end; otherwise later
    // tests would look for this encoder too.
    setenv("QXCARD_FFMPEG", "/nonexistent/ffmpeg", 1);
    try {
        makeCard(dir, o);
        ADD_FAILURE() << "no error";
    } catch (const EncodeError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/ffmpeg"), std::string::npos) << e.what();
    }
    setenv("QXCARD_FFMPEG", "false", 1); // starts, writes nothing, fails
    EXPECT_THROW(makeCard(dir, o), EncodeError);
    unsetenv("QXCARD_FFMPEG");
}

TEST(Tool, HelpAndBadArguments)
{
    const std::string exe = qxtest::ToolPath("qxcard");
    // The success of --help also shows that the tool exists. Without it the failures expected
    // below would prove nothing, since the shell returns nonzero for a missing program as well.
    EXPECT_EQ(std::system((exe + " --help > /dev/null").c_str()), 0);
    EXPECT_NE(std::system((exe + " make 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((exe + " make /tmp/x --clip name=A,bogus=1 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((exe + " frobnicate 2> /dev/null").c_str()), 0);
}

TEST(Tool, LayoutCommandPrintsTheWorkedExample)
{
    const std::string exe = qxtest::ToolPath("qxcard");
    qxtest::TempDir tmp("qxcard-test");
    std::string out = tmp.path + "/layout.txt";
    ASSERT_EQ(std::system((exe + " layout codec=sstp,fps=29.97,bitrate=hq,pixel=1,scan=p,channels=8,frames=100 > " + out).c_str()), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is header, body and footer together: 15360 + 100 * 3803648 + 14896 = 380395056. The
    // newline in the searched text makes sure that no further digits follow.
    EXPECT_NE(text.find("file_size 380395056\n"), std::string::npos) << text;
}

} // namespace
