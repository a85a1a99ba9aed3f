// What one clip of a card image is: its catalogue values and how its recording is made.
#pragma once

#include "layout.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qxcard {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A time address: hours, minutes, seconds, frames (the frames digits of the base rate).
struct TimeAddress {
    uint32_t h = 0, m = 0, s = 0, f = 0;
};

struct Clip {
    std::string name;              // base name, no extension
    std::string folder;            // sub-folder below Clip (may be empty)
    Codec codec = Codec::SStP;
    uint32_t scanning = 1;         // 0 interlaced, 1 progressive, 2 progressive segmented
    uint32_t pixel = 1;
    uint32_t sampling = 0;         // SStP 0..2, raw 3
    uint32_t depth = 1;            // SStP 0..2, raw 3
    uint32_t bitrate = 0;          // 0 HQ, 1 SQ, 2 Lite
    bool stereo3d = false;
    uint32_t rateType = 2;         // the clip's frame rate (framerate type)
    bool rateByFlag = false;       // state the rate through the rate flag and byte 4
    uint32_t frames = 10;          // edit units of the virtual file
    uint32_t invalidFrames = 0;    // raw frames before the first edit unit
    uint32_t channels = 2;         // channel total of the record
    uint32_t excluded = 0;         // channels counted but not carried
    uint32_t audioSequence = 0;    // the catalogue's start-sequence byte
    int wbSequence = -1;           // -1: chosen from the frames per segment
    uint32_t model = 0x31;
    uint32_t fileType = 0;
    uint32_t fileKind = 2;
    TimeAddress tc1{1, 0, 0, 0};   // first timecode of the first edit unit
    TimeAddress tc2{12, 0, 0, 0};  // second timecode of the first edit unit
    bool dropFrame = false;
    uint16_t channelFlags = 0;     // per-channel non-PCM flags
    uint32_t channelCodes = 0;     // per-channel emphasis codes
    std::array<uint8_t, 8> created{0x20, 0x26, 0x01, 0x02, 0x10, 0x20, 0x30, 0x00};
    std::array<uint8_t, 8> modified{0x20, 0x26, 0x01, 0x02, 0x10, 0x25, 0x00, 0x00};
    std::vector<std::pair<uint32_t, uint8_t>> pokes; // raw record bytes set last
    bool emptySlot = false;        // an unused record (id 0xFFFFFFFF), nothing recorded
    bool recorded = true;          // false: a catalogue record only, no recording

    uint32_t carriedChannels() const { return channels >= excluded ? channels - excluded : 0; }
    LayoutInput layoutInput(bool eye) const;
    std::string clipPath() const;  // "/Clip/" [folder "/"] name
};

// "key=value,key=value,..." as described by `qxcard --help`.
Clip parseClip(const std::string& text);

// Throws UsageError when the clip cannot be recorded as asked (a value the engine would refuse,
// a name that does not fit its field, ...). Records that are not recorded are only checked for
// what the catalogue fields can hold.
void validate(const Clip& c);

// The sample card: a few short clips of different kinds.
std::vector<Clip> sampleClips();

// Timecode bytes of the frame `offset` frames after the first edit unit (negative for the
// invalid frames before it), counted from the start address `start` at the clip's rate. The
// four bytes are hours, minutes, seconds and frames in BCD, the drop-frame flag in bit 6 of the
// frames byte; at rates of two frames per address the second frame of a pair gets the pair flag
// (bit 7 of the seconds byte at 60-based rates, of the hours byte at the others) when asked.
std::array<uint8_t, 4> timecodeBytes(const Clip& c, const TimeAddress& start, int64_t offset,
                                     bool withPairFlag);
std::string timecodeText(const std::array<uint8_t, 4>& b);

} // namespace qxcard
