// `qxcard make`: a whole card image.
#pragma once

#include "clip.h"
#include "rawclip.h"

#include <string>
#include <vector>

namespace qxcard {

struct CardOptions {
    std::vector<Clip> clips;     // empty: the sample card
    std::string label = "QXMEM_SAMPLE";
    std::string mediumId;             // empty: the card image default
    std::string serial;               // drive serial; empty: one drawn from the image's folder
    PictureMode pictures = PictureMode::Mpeg4;
    bool manifest = false;           // write DIR/manifest/... per recording
    bool force = false;              // replace an existing card image
};

struct CardResult {
    std::vector<std::string> recordings; // paths below files/
    size_t records = 0;
};

// Writes DIR/card.json, DIR/files/FileEntries.bin and the recordings. Throws UsageError for a
// bad request, std::runtime_error for a failure to write.
CardResult makeCard(const std::string& dir, const CardOptions& o);

} // namespace qxcard
