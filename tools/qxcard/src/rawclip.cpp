/*
 * Writes the raw recording files of a clip and builds a JSON manifest for each of them.
 * writeRecordings picks the eyes and hands each to the outer writeEye, which calls the inner one
 * with coarser and coarser MPEG-4 quantisers until the frames fit. The inner writeEye takes its
 * offsets from computeLayout and goes through the clip segment by segment: audio, then metadata,
 * then pictures. Each file gets its full size at the start, so parts that are not written read as
 * zero. Tones and patterns depend only on channel, sample, frame and eye, so a check can compute
 * them again.
 */
#include "rawclip.h"

#include "hash.h"
#include "layout.h"
#include "mpeg4.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace qxcard {

// A const object at namespace scope is private to its source file by default. The extern
// declarations in rawclip.h, seen first, are what let other files link to these four keys.
const uint8_t kMpegFrameElementKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                          0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
const uint8_t kRawFrameElementKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x06,
                                         0x0E, 0x06, 0x7F, 0x03, 0x15, 0x01, 0x7F, 0x00};
const uint8_t kAncFrameElementKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                         0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
const uint8_t kFillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                              0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

// Each channel has its own multiple of 500 Hz, so swapped channels can be told apart: channel 0
// gives 500 Hz, channel 15 gives 8000 Hz.
double toneHz(uint32_t channel) { return 500.0 * (channel + 1); }

// Depends on channel and sample number alone, so a reader can start at any n. All tones are whole
// numbers of hertz, so the signal repeats after 48000 samples and n can be reduced first without
// changing the result.
int32_t toneSample(uint32_t channel, uint64_t n)
{
    // The phase is computed exactly in whole steps of 1/48000 of a cycle.
    const uint64_t f = 500ull * (channel + 1);
    // For channel 1 and n = 12, f is 1000 and k is 12000, a quarter of a cycle, which gives the
    // peak value 2097151. Reducing n first also keeps the product small however long the clip is.
    const uint64_t k = (f * (n % 48000)) % 48000;
    const double kPi = 3.14159265358979323846;
    // The peak is 2^21 - 1, a quarter of the 24-bit signed range, so three bytes hold every
    // sample.
    return int32_t(std::lround(2097151.0 * std::sin(2.0 * kPi * double(k) / 48000.0)));
}

namespace {

// The audio block header, the per-frame record and the frame number in the user data are
// little-endian; the fields of the ANC element use the big-endian helpers below.
void put32le(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
void put32be(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
// Keeps only the low 16 bits of v.
void put16be(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }

// 16-byte key and a 4-byte BER length (0x83 and three bytes).
void klvHeader(uint8_t* p, const uint8_t* key, uint64_t length)
{
    std::memcpy(p, key, 16);
    // The length must be below 2^24, as only its low three bytes are stored. A length of 32
    // becomes 83 00 00 20.
    p[16] = 0x83;
    p[17] = uint8_t(length >> 16);
    p[18] = uint8_t(length >> 8);
    p[19] = uint8_t(length);
}

// Owns the descriptor of one output file. Writes name their own offset, so areas can be filled in
// any order; copying is off because two owners would close the same descriptor.
class RawFile {
public:
    RawFile(const std::string& path, uint64_t size) : m_path(path)
    {
        // O_TRUNC empties a file left by an earlier attempt, so a rewrite with another quantiser
        // keeps none of its old bytes.
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
            fail("open");
        if (::ftruncate(m_fd, off_t(size)) != 0) // sparse: what is never written reads as zero
            fail("ftruncate");
    }
    ~RawFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    void write(uint64_t offset, const void* data, size_t n)
    {
        // pwrite may store fewer bytes than asked, so the loop advances pointer, count and offset
        // together until nothing is left. With n = 0 nothing is touched, and data may then be
        // null.
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            ssize_t w = ::pwrite(m_fd, p, n, off_t(offset));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                fail("write");
            p += w;
            n -= size_t(w);
            offset += uint64_t(w);
        }
    }
    void close()
    {
        // The descriptor is given up before the call, so that the destructor does not close it a
        // second time when this throws. Unlike the destructor, this reports an error from close.
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            fail("close");
    }

private:
    [[noreturn]] void fail(const char* what)
    {
        // Reads errno, so it must be called straight after the system call that failed.
        throw std::runtime_error(m_path + ": " + what + ": " + std::strerror(errno));
    }
    std::string m_path;
    int m_fd = -1;
};

// One recording of a clip: a 2D clip has one Eye, a 3D clip has two. The suffix goes into both the
// raw and the MXF file name.
struct Eye {
    std::string suffix;  // "", "_L" or "_R"
    uint32_t dimension;  // 1 2D, 3 left, 2 right
    uint32_t variant;    // picture variant
};

// Picture size for SStP pixel types.
void pictureSize(uint32_t pixel, uint32_t& w, uint32_t& h)
{
    static const uint32_t sizes[4][2] = {{1280, 720}, {1920, 1080}, {2048, 1080}, {2048, 1556}};
    // Only the low two bits of pixel pick the row, which keeps the index in range: pixel 1 gives
    // 1920 x 1080.
    w = sizes[pixel & 3][0];
    h = sizes[pixel & 3][1];
}

// Deterministic stand-in for a raw-codec picture: a patterned start and end, zeros between.
std::vector<uint8_t> rawPicture(uint64_t size, uint64_t rawFrame, uint32_t dimension)
{
    // At most 65536 bytes are returned, however large the picture is. The caller leaves the rest
    // of the value as zeros in the file and counts those zeros in the hash.
    const uint64_t head = std::min<uint64_t>(size, 65536);
    std::vector<uint8_t> v(size_t(head), 0);
    // Frame number and dimension go into the seed, so frames and eyes differ from each other while
    // a second run gives the same bytes.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (rawFrame * 0x100000001b3ull) ^ dimension;
    for (auto& b : v) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        b = uint8_t(x);
    }
    return v;
}

// The data item of one frame: an ANC packet element (one packet) and a fill item, L bytes.
std::vector<uint8_t> dataItem(uint64_t L, uint64_t rawFrame, uint32_t dimension, const std::array<uint8_t, 4>& tc)
{
    // Twelve bytes of user data: a tag, the dimension, the raw frame number and the timecode. They
    // let a reader tell which frame and eye an item belongs to.
    std::vector<uint8_t> udw = {'Q', 'X', 'F', uint8_t(dimension), 0, 0, 0, 0, tc[0], tc[1], tc[2], tc[3]};
    put32le(&udw[4], uint32_t(rawFrame));
    std::vector<uint8_t> anc = {0x50, 0x01, uint8_t(udw.size())}; // DID, SDID, data count
    anc.insert(anc.end(), udw.begin(), udw.end());
    uint32_t sum = 0;
    for (uint8_t b : anc)
        sum += b;
    // The checksum is the sum of DID, SDID, count and user data, modulo 256.
    anc.push_back(uint8_t(sum));
    // Rounds up to a multiple of four. Here 3 + 12 + 1 = 16 bytes stay 16; one more byte of user
    // data would make it 20. The count at value[6] is the size without padding.
    const size_t padded = (anc.size() + 3) / 4 * 4;
    std::vector<uint8_t> value(2 + 6 + 8 + padded, 0);
    put16be(&value[0], 1);         // one packet
    put16be(&value[2], 9);         // line 9
    value[4] = 1;                  // VANC frame
    value[5] = 4;                  // 8-bit luma samples
    put16be(&value[6], uint32_t(anc.size()));
    put32be(&value[8], uint32_t(padded)); // array of bytes
    put32be(&value[12], 1);
    std::memcpy(&value[16], anc.data(), anc.size());

    std::vector<uint8_t> item(size_t(L), 0);
    klvHeader(item.data(), kAncFrameElementKey, value.size());
    std::memcpy(&item[20], value.data(), value.size());
    const size_t used = 20 + value.size();
    // The fill item takes up what remains, so that the item is exactly L bytes. With a 32-byte
    // value, used is 52 and the fill length is L - 72, so L must be at least 72.
    klvHeader(&item[used], kFillKey, L - used - 20);
    return item;
}

nlohmann::json layoutJson(const Layout& l)
{
    // The keys repeat the field names of Layout, so that a check can compare the two directly.
    return {{"audioUnit", l.audioUnit},
            {"pictureMax", l.pictureMax},
            {"pictureData", l.pictureData},
            {"frameMetadataSize", l.frameMetadataSize},
            {"pictureOffsetInSlot", l.pictureOffsetInSlot},
            {"secondPictureOffsetInSlot", l.secondPictureOffsetInSlot},
            {"frameSlotSize", l.frameSlotSize},
            {"framesPerSegment", l.framesPerSegment},
            {"metadataAreaSize", l.metadataAreaSize},
            {"audioAreaSize", l.audioAreaSize},
            {"videoAreaSize", l.videoAreaSize},
            {"segmentSize", l.segmentSize},
            {"segmentCount", l.segmentCount},
            {"pairedSlots", l.pairedSlots},
            {"headerPartitionSize", l.headerPartitionSize},
            {"headerLength", l.headerLength},
            {"footerLength", l.footerLength},
            {"soundElementSize", l.soundElementSize},
            {"pictureElementSize", l.pictureElementSize},
            {"pictureItemSize", l.pictureItemSize},
            {"editUnitSize", l.editUnitSize},
            {"bodyLength", l.bodyLength},
            {"fileSize", l.fileSize},
            {"rawFileSize", l.rawFileSize}};
}

// A coded frame larger than the picture: the eye is written again with a coarser quantiser.
struct PictureTooLarge {};

// Writes one whole file with one quantiser and returns its manifest. Throws PictureTooLarge as
// soon as a coded frame exceeds the stored value size; the file is then incomplete and has to be
// written again from the start.
nlohmann::json writeEye(const std::string& filesDir, const Clip& c, const Eye& eye, const UmidTail& umid,
                        PictureMode mode, int qscale)
{
    const Layout L = computeLayout(c.layoutInput(c.stereo3d));
    const bool sstp = c.codec == Codec::SStP;
    const std::string rel = c.clipPath() + eye.suffix + (sstp ? ".stp" : ".s8r");
    // The two parts are joined with no separator between them.
    const std::string path = filesDir + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());

    // The invalid frames come first in the recording. With 5 frames and 2 invalid ones there are 7
    // raw frames, and the edit unit eu below runs from -2 to 4.
    const uint64_t rawFrames = uint64_t(c.frames) + c.invalidFrames;
    const uint32_t fps = L.framesPerSegment;
    const uint32_t channels = c.carriedChannels();
    const uint32_t phase = convertStartSequence(c.audioSequence, c.rateType);
    // SStP clips with scanning 0 store one picture value in two places of the slot, each
    // pictureData bytes long.
    const bool halves = sstp && c.scanning == 0;
    const uint64_t valueSize = halves ? 2 * L.pictureData : L.pictureData; // stored picture value

    std::unique_ptr<Mpeg4Stream> pictures;
    // ffmpeg is started only for SStP in Mpeg4 mode. Otherwise pictures stays null and the pattern
    // is used.
    if (sstp && valueSize > 0 && mode == PictureMode::Mpeg4) {
        Mpeg4Request req;
        pictureSize(c.pixel, req.width, req.height);
        RateInfo ri = rateInfo(c.rateType);
        req.rateNum = ri.num;
        req.rateDen = ri.den;
        req.count = uint32_t(rawFrames);
        req.variant = eye.variant;
        req.qscale = qscale;
        pictures = std::make_unique<Mpeg4Stream>(req);
    }

    RawFile f(path, L.rawFileSize);
    {
        std::string h = "QXCARD RAW CLIP 1\nclip=" + rel + "\ncodec=" + std::to_string(int(c.codec)) +
                        "\nframes=" + std::to_string(rawFrames) + "\n";
        std::vector<uint8_t> head(kRawHeaderSize, 0);
        // The text is cut if it is longer than the header; if shorter, zeros follow it.
        std::memcpy(head.data(), h.data(), std::min(h.size(), head.size()));
        f.write(0, head.data(), head.size());
    }

    nlohmann::json frames = nlohmann::json::array();
    uint64_t sampleStart = 0; // of the next frame, counted from raw frame 0
    const uint32_t items = c.stereo3d ? 2 : 1;
    // Rounds up: 30 frames at 25 per segment give 2 segments, the last with 5 frames.
    const uint64_t segments = (rawFrames + fps - 1) / fps;
    for (uint64_t s = 0; s < segments; ++s) {
        const uint64_t seg = kRawHeaderSize + s * L.segmentSize;
        const uint64_t first = s * fps;
        const uint32_t inSeg = uint32_t(std::min<uint64_t>(fps, rawFrames - first));

        // Audio area: one block per carried channel.
        std::vector<uint64_t> unitOffset(inSeg), unitSize(inSeg), unitSample(inSeg);
        {
            // Offsets are running sums, as unit sizes can differ between frames. Sizes are in
            // bytes and samples take 3 bytes, so a unit of 5760 bytes advances n by 1920. The
            // sample count carries on into the next segment, which keeps the tone unbroken.
            uint64_t o = kAudioBlockHeader, n = sampleStart;
            for (uint32_t p = 0; p < inSeg; ++p) {
                unitOffset[p] = o;
                unitSize[p] = audioUnitSize(c.rateType, p, phase);
                unitSample[p] = n;
                o += unitSize[p];
                n += unitSize[p] / 3;
            }
            sampleStart = n;
            // The test of inSeg guards the index inSeg - 1 in the block size.
            for (uint32_t ch = 0; ch < channels && inSeg > 0 && L.audioAreaSize > 0; ++ch) {
                std::vector<uint8_t> block(size_t(unitOffset[inSeg - 1] + unitSize[inSeg - 1]), 0);
                std::memcpy(block.data(), "QXAU", 4);
                block[4] = uint8_t(ch);
                put32le(&block[8], uint32_t(s));
                put32le(&block[12], uint32_t(first));
                block[16] = uint8_t(inSeg);
                for (uint32_t p = 0; p < inSeg; ++p)
                    for (uint64_t i = 0; i < unitSize[p] / 3; ++i) {
                        // Stored low byte first in two's complement: 2097151 becomes FF FF 1F, and
                        // -1 becomes FF FF FF.
                        int32_t v = toneSample(ch, unitSample[p] + i);
                        uint8_t* d = &block[size_t(unitOffset[p] + 3 * i)];
                        d[0] = uint8_t(v);
                        d[1] = uint8_t(v >> 8);
                        d[2] = uint8_t(v >> 16);
                    }
                f.write(seg + ch * kAudioBlockSize, block.data(), block.size());
            }
        }

        // Metadata area: the data items of both eyes of a 3D clip alternate, left first.
        {
            std::vector<uint8_t> area(size_t(uint64_t(inSeg) * items * L.frameMetadataSize), 0);
            for (uint32_t p = 0; p < inSeg; ++p) {
                const uint64_t r = first + p;
                const int64_t eu = int64_t(r) - int64_t(c.invalidFrames);
                for (uint32_t k = 0; k < items; ++k) {
                    // Both files of a 3D clip carry the items of both eyes, so dim follows k here
                    // and not the eye being written.
                    const uint32_t dim = c.stereo3d ? (k == 0 ? 3 : 2) : 1;
                    auto item = dataItem(L.frameMetadataSize, r, dim, timecodeBytes(c, c.tc1, eu, false));
                    std::memcpy(&area[size_t((uint64_t(p) * items + k) * L.frameMetadataSize)], item.data(), item.size());
                }
            }
            f.write(seg + L.audioAreaSize, area.data(), area.size());
        }

        // Video area.
        for (uint32_t p = 0; p < inSeg; ++p) {
            const uint64_t r = first + p;
            const int64_t eu = int64_t(r) - int64_t(c.invalidFrames);
            // With paired slots two frames share a slot: p = 5 uses slot 2 and the second position
            // in it.
            const bool odd = L.pairedSlots && (p % 2);
            const uint64_t slot = seg + L.audioAreaSize + L.metadataAreaSize +
                                  (L.pairedSlots ? p / 2 : p) * L.frameSlotSize;

            auto tc1 = timecodeBytes(c, c.tc1, eu, false);
            auto tc2 = timecodeBytes(c, c.tc2, eu, true);
            uint8_t rtm[kRtmSize] = {};
            std::memcpy(rtm + 0, tc1.data(), 4);   // first timecode, user bits at 4..7 zero
            std::memcpy(rtm + 8, tc2.data(), 4);   // second timecode, user bits at 12..15 zero
            std::memcpy(rtm + 16, "QXRT", 4);
            put32le(rtm + 20, uint32_t(r));
            // Invalid frames have no edit unit and are marked with all bits set.
            put32le(rtm + 24, eu >= 0 ? uint32_t(eu) : 0xFFFFFFFFu);
            rtm[28] = uint8_t(eye.dimension);
            const uint64_t rtmAt = slot + (odd ? kPairedRtmOffset : 0);
            f.write(rtmAt, rtm, sizeof rtm);

            const uint64_t klvAt = slot + (odd ? L.secondPictureOffsetInSlot : L.pictureOffsetInSlot);
            uint8_t head[20];
            klvHeader(head, sstp ? kMpegFrameElementKey : kRawFrameElementKey, valueSize);
            f.write(klvAt, head, sizeof head);

            std::vector<uint8_t> bytes; // the value's leading bytes; the rest is zero
            if (pictures) {
                // next() hands out frames in order, so it must be called exactly once per raw
                // frame.
                bytes = pictures->next();
                if (bytes.size() > valueSize)
                    throw PictureTooLarge{};
            } else if (valueSize > 0)
                bytes = rawPicture(valueSize, r, eye.dimension);
            if (!halves) {
                f.write(klvAt + 20, bytes.data(), bytes.size());
            } else {
                // The second part has no key or length of its own, as it continues the same value.
                // With pictureData 1000, a frame of 1500 bytes puts 1000 here and 500 at the
                // second offset.
                const size_t firstPart = size_t(std::min<uint64_t>(bytes.size(), L.pictureData));
                f.write(klvAt + 20, bytes.data(), firstPart);
                if (bytes.size() > firstPart)
                    f.write(slot + L.secondPictureOffsetInSlot, bytes.data() + firstPart, bytes.size() - firstPart);
            }
            uint64_t h = fnv1a64(bytes.data(), bytes.size());
            // Continues the hash over the zero padding, so that it covers the full value length
            // given in the KLV header.
            h = fnv1a64Zeros(size_t(valueSize - bytes.size()), h);

            // audioOffset points into the block of channel 0; for channel ch add ch times the
            // channelStride given below.
            nlohmann::json fr = {{"raw", r},
                                 {"editUnit", eu},
                                 {"tc1", timecodeText(tc1)},
                                 {"tc2", timecodeText(tc2)},
                                 {"rtmOffset", rtmAt},
                                 {"pictureKlvOffset", klvAt},
                                 {"pictureValueLength", valueSize},
                                 {"pictureCodedBytes", bytes.size()},
                                 {"pictureFnv1a64", hex64(h)},
                                 {"audioOffset", seg + unitOffset[p]},
                                 {"audioBytes", unitSize[p]},
                                 {"audioSampleStart", unitSample[p]},
                                 {"dataItemOffset",
                                  seg + L.audioAreaSize +
                                      (uint64_t(p) * items + (eye.dimension == 2 ? 1 : 0)) * L.frameMetadataSize}};
            if (halves)
                fr["pictureSecondHalfOffset"] = slot + L.secondPictureOffsetInSlot;
            frames.push_back(fr);
        }
    }
    // A failure of ffmpeg at its end must surface before a manifest is returned, and so must an
    // error from closing the file.
    if (pictures)
        pictures->finish();
    f.close();

    std::string umidHex;
    for (uint8_t b : umid) {
        static const char d[] = "0123456789abcdef";
        umidHex += d[b >> 4];
        umidHex += d[b & 15];
    }
    nlohmann::json tones = nlohmann::json::array();
    for (uint32_t ch = 0; ch < channels; ++ch)
        tones.push_back(toneHz(ch));
    std::string mxf = c.clipPath() + eye.suffix + ".mxf";
    // The audio formula and amplitude describe toneSample in words, so they must change together
    // with it.
    return {{"raw", rel},
            {"mxf", mxf},
            {"dimension", eye.dimension},
            {"codec", int(c.codec)},
            {"rateType", c.rateType},
            {"scanning", c.scanning},
            {"pixel", c.pixel},
            {"bitrate", c.bitrate},
            {"frameNum", c.frames},
            {"invalidFrameNum", c.invalidFrames},
            {"channels", channels},
            {"audioStartPhase", phase},
            {"umidTail", umidHex},
            {"pictures", sstp ? (mode == PictureMode::Mpeg4 ? "mpeg4" : "pattern") : "pattern"},
            {"audio",
             {{"sampleRate", 48000},
              {"bytesPerSample", 3},
              {"byteOrder", "little"},
              {"channelStride", kAudioBlockSize},
              {"toneHz", tones},
              {"amplitude", 2097151},
              {"formula", "round(amplitude * sin(2 * pi * ((toneHz * (n mod 48000)) mod 48000) / 48000))"}}},
            {"layout", layoutJson(L)},
            {"frames", frames}};
}

nlohmann::json writeEye(const std::string& filesDir, const Clip& c, const Eye& eye, const UmidTail& umid,
                        PictureMode mode)
{
    // Tries 2, 6, 10 and so on up to 30. Only PictureTooLarge leads to another try; other errors
    // leave at once. Patterns never throw it, so they pass on the first try. The eyes of a 3D clip
    // are fitted separately and may end with different quantisers.
    for (int q = 2; q <= 31; q += 4) {
        try {
            return writeEye(filesDir, c, eye, umid, mode, q);
        } catch (const PictureTooLarge&) {
        }
    }
    throw EncodeError("clip " + c.name + ": MPEG-4 frames do not fit the picture size of " +
                      std::to_string(computeLayout(c.layoutInput(c.stereo3d)).pictureMax) + " bytes");
}

} // namespace

std::vector<nlohmann::json> writeRecordings(const std::string& filesDir, const Clip& c, const UmidTail& umid,
                                            PictureMode mode)
{
    std::vector<nlohmann::json> out;
    // An empty slot or an unrecorded clip gives no files and an empty list.
    if (c.emptySlot || !c.recorded)
        return out;
    if (c.stereo3d) {
        // Left comes first with dimension 3 and variant 0, then right with dimension 2 and the
        // inverted picture.
        out.push_back(writeEye(filesDir, c, {"_L", 3, 0}, umid, mode));
        out.push_back(writeEye(filesDir, c, {"_R", 2, 1}, umid, mode));
    } else {
        out.push_back(writeEye(filesDir, c, {"", 1, 0}, umid, mode));
    }
    return out;
}

} // namespace qxcard
