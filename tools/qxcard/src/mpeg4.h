// MPEG-4 Part 2 intra frames made by ffmpeg's mpeg4 encoder, run as a child process.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxcard {

struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Mpeg4Request {
    uint32_t width = 1920, height = 1080;
    uint32_t rateNum = 25, rateDen = 1;
    uint32_t count = 1;          // frames
    uint32_t variant = 0;        // 0: test pattern; 1: the same pattern inverted (other eye)
    uint64_t maxBytes = 0;       // no frame may be larger
};

// Each frame is complete on its own: visual object sequence and object layer headers, then one
// intra VOP. The quantiser is raised until every frame fits maxBytes. The program is $QXCARD_FFMPEG
// or "ffmpeg" from PATH. Throws EncodeError.
std::vector<std::vector<uint8_t>> encodeMpeg4(const Mpeg4Request& r);

// Runs a program (no shell) and returns its standard output; throws EncodeError when it cannot
// be started or exits non-zero.
std::vector<uint8_t> runCapture(const std::vector<std::string>& argv);

} // namespace qxcard
