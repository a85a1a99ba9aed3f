// MPEG-4 Part 2 intra frames made by ffmpeg's mpeg4 encoder, run as a child process.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/types.h>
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
    int qscale = 2;              // 2 (finest) .. 31
};

// The frames of one request, read one at a time while ffmpeg makes them, so that a long clip
// never sits in memory. Each frame is complete on its own: visual object sequence and object
// layer headers, then one intra VOP. The program is $QXCARD_FFMPEG or "ffmpeg" from PATH.
class Mpeg4Stream {
public:
    explicit Mpeg4Stream(const Mpeg4Request& r);  // throws EncodeError
    ~Mpeg4Stream();                               // stops ffmpeg if it still runs
    Mpeg4Stream(const Mpeg4Stream&) = delete;
    Mpeg4Stream& operator=(const Mpeg4Stream&) = delete;

    std::vector<uint8_t> next();                  // the next frame; throws EncodeError
    void finish();                                // all frames taken: ffmpeg must end well

private:
    bool fill();
    void stop();
    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_eof = false;
    uint32_t m_taken = 0, m_count = 0;
    std::vector<uint8_t> m_buf;
};

} // namespace qxcard
