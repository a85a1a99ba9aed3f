// Length-prefixed messages on a stream socket, and the byte reader and writer of their payloads.
//
// A message is a 12-byte header (little-endian: payload length u32, operation u16, flags u16,
// sequence number u32) and its payload. A reply carries the request's operation with kReplyBit
// set and the request's sequence number; events carry kEventBit.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::msg {

constexpr uint32_t kHeaderSize = 12;
constexpr uint16_t kReplyBit = 0x8000;
constexpr uint16_t kEventBit = 0x4000;

struct Header {
    uint32_t length = 0;
    uint16_t op = 0;
    uint16_t flags = 0;
    uint32_t seq = 0;
};

void encodeHeader(const Header& h, uint8_t out[kHeaderSize]);
Header decodeHeader(const uint8_t in[kHeaderSize]);

// Sends one whole message (retrying short writes and EINTR; never raises SIGPIPE). false with
// errno on a failed socket, or EMSGSIZE for a payload longer than `maxPayload`.
bool send(int fd, const Header& h, const std::vector<uint8_t>& payload, uint32_t maxPayload);
// The same, with the payload `head` followed by `body`, sent from where they lie.
bool send(int fd, const Header& h, const uint8_t* head, size_t headSize, const uint8_t* body, size_t bodySize,
          uint32_t maxPayload);

// Receives one whole message: 1; 0 when the socket ends before its first byte; -1 with errno
// otherwise: EMSGSIZE for a payload longer than `maxPayload`, EIO for a message cut short,
// ETIMEDOUT when a begun message does not arrive whole within `stallMs` (-1: no limit).
int receive(int fd, Header* h, std::vector<uint8_t>* payload, uint32_t maxPayload, int stallMs = -1);

// A message received in two steps: its header, then its payload read where the reader wants it.
class Incoming {
public:
    Incoming(int fd, int stallMs) : m_fd(fd), m_stallMs(stallMs) {}
    // The header, as receive() answers: 1, 0 at the socket's end, -1 with errno.
    int header(Header* h, uint32_t maxPayload);
    // The next n bytes of the payload (no more than left()); false with errno as receive().
    bool read(void* p, size_t n);
    // Reads and drops what is left of the payload.
    bool skipRest();
    size_t left() const { return m_left; }

private:
    int m_fd;
    int m_stallMs;
    size_t m_left = 0;
    size_t m_got = 0;
    std::chrono::steady_clock::time_point m_deadline{};
};

// A connected Unix stream socket (close-on-exec) to `path`, or -1 with errno (ENAMETOOLONG for a
// path longer than a socket address holds).
int connectUnix(const std::string& path);

class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void u64(uint64_t v) { put(v, 8); }
    void blob(const void* data, size_t n)
    {
        u32(static_cast<uint32_t>(n));
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    void blob(const std::vector<uint8_t>& b) { blob(b.data(), b.size()); }
    void str(const std::string& s) { blob(s.data(), s.size()); }
    std::vector<uint8_t> bytes;

private:
    void put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// Reads a payload; any read past the end, or a blob longer than `max`, sets `bad` and yields
// zeros or nothing.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit Reader(const std::vector<uint8_t>& b) : Reader(b.data(), b.size()) {}
    uint8_t u8() { return static_cast<uint8_t>(get(1)); }
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    int32_t i32() { return static_cast<int32_t>(get(4)); }
    uint64_t u64() { return get(8); }
    std::vector<uint8_t> blob(size_t max = SIZE_MAX)
    {
        const uint32_t n = u32();
        if (bad || n > max || n > n_ - at_) {
            bad = true;
            return {};
        }
        std::vector<uint8_t> b(p_ + at_, p_ + at_ + n);
        at_ += n;
        return b;
    }
    std::string str(size_t max = 65536)
    {
        const auto b = blob(max);
        return std::string(b.begin(), b.end());
    }
    bool atEnd() const { return at_ == n_; }
    bool bad = false;

private:
    uint64_t get(int n)
    {
        if (bad || n_ - at_ < static_cast<size_t>(n)) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(p_[at_ + i]) << (8 * i);
        at_ += n;
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

} // namespace qx::msg
