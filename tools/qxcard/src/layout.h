// Sizes and offsets of a raw clip recording and of the virtual MXF file the engine makes of it.
// The writer places every item where these numbers say; the tests check them against known
// clips.
#pragma once

#include <cstdint>
#include <string>

namespace qxcard {

enum class Codec : uint8_t { SStP = 1, QxRaw2 = 2, QxRaw3 = 3 };

// Frame-rate types 0..16 of the catalogue.
struct RateInfo {
    bool known = false;        // false for 13, 15 and anything above 16
    uint32_t num = 0, den = 1; // frames per second as a fraction
    uint32_t nominal = 0;      // 24, 25, 30, 48, ... (0 when unknown)
    bool ntsc = false;         // a 1000/1001 rate
};
RateInfo rateInfo(uint32_t rateType);
uint32_t framesPerSegment(uint32_t rateType); // 0 when the rate has no segment length

// Audio bytes of one channel for the frame at position `position` of its segment (24-bit, 48 kHz).
uint64_t audioUnitSize(uint32_t rateType, uint32_t position, uint32_t startSequence);
// Start phase of the five-frame sequence from the catalogue's start-sequence byte.
uint32_t convertStartSequence(uint32_t sequence, uint32_t rateType);

// What the layout depends on.
struct LayoutInput {
    Codec codec = Codec::SStP;
    uint32_t rateType = 2;     // the rate the engine settles on (after the second-rate choice)
    uint32_t scanning = 1;     // 0 interlaced, 1 progressive, 2 progressive (segmented)
    uint32_t pixel = 1;
    uint32_t bitrate = 0;      // 0 HQ, 1 SQ, 2 Lite
    bool eye3d = false;        // one eye of a 3D clip
    uint32_t channels = 0;     // carried channels (total minus excluded)
    uint32_t frameNum = 0;     // edit units of the virtual file
    uint32_t invalidFrames = 0;
};

struct Layout {
    bool valid = false;        // false when the rate has no segment length
    uint64_t audioUnit = 0;    // A: the largest audio unit of one channel
    uint64_t pictureMax = 0;   // F
    uint64_t pictureData = 0;  // value bytes stored per picture part
    uint64_t frameMetadataSize = 0;
    uint64_t pictureOffsetInSlot = 0;
    uint64_t secondPictureOffsetInSlot = 0;
    uint64_t frameSlotSize = 0;
    uint32_t framesPerSegment = 0;
    uint64_t metadataAreaSize = 0;
    uint64_t audioAreaSize = 0;
    uint64_t videoAreaSize = 0;
    uint64_t segmentSize = 0;
    uint32_t segmentCount = 0;
    bool pairedSlots = false;
    // Virtual MXF file.
    uint64_t headerPartitionSize = 0;
    uint64_t headerLength = 0;
    uint64_t footerLength = 0;
    uint64_t soundElementSize = 0;
    uint64_t pictureElementSize = 0;
    uint64_t pictureItemSize = 0;
    uint64_t editUnitSize = 0;
    uint64_t bodyLength = 0;
    uint64_t fileSize = 0;
    // Raw recording.
    uint64_t rawFileSize = 0;  // 2048 + segments of the raw frames (frameNum + invalidFrames)
};

constexpr uint64_t kRawHeaderSize = 2048;
constexpr uint64_t kAudioBlockSize = 61440;
constexpr uint64_t kAudioBlockHeader = 20;
constexpr uint64_t kRtmSize = 36;
constexpr uint64_t kPairedRtmOffset = 512;

// F for SStP; the stored picture KLV size V for the raw codecs (0 when none).
uint64_t sstpPictureMax(uint32_t pixel, uint32_t bitrate);
uint64_t qxrawPictureKlv(Codec codec, uint32_t bitrate);

Layout computeLayout(const LayoutInput& in);

} // namespace qxcard
