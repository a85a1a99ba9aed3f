// The raw recordings of one clip: one ".stp" file (two for a 3D clip, "_L" and "_R") or one
// ".s8r" file below files/Clip, laid out in segments as computeLayout says.
#pragma once

#include "catalogue.h"
#include "clip.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qxcard {

enum class PictureMode { Mpeg4, Pattern };

// Keys of the items the recordings carry.
extern const uint8_t kMpegFrameElementKey[16];
extern const uint8_t kRawFrameElementKey[16];
extern const uint8_t kAncFrameElementKey[16];
extern const uint8_t kFillKey[16];

// Sample n of channel c of a clip: the tone the recordings carry, 24-bit signed.
int32_t toneSample(uint32_t channel, uint64_t n);
double toneHz(uint32_t channel);

// Writes the recordings of clip `c` below filesDir and returns one manifest per recording (what
// was recorded where, for later checks).
std::vector<nlohmann::json> writeRecordings(const std::string& filesDir, const Clip& c,
                                            const UmidTail& umid, PictureMode mode);

} // namespace qxcard
