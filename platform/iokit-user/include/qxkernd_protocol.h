// The kernel host's control socket: message framing, operation codes and the byte reader and
// writer both ends use. product/mac/qxkernd/README.md describes every message.
//
// A message is a 12-byte header (little-endian: payload length u32, operation u16, flags u16,
// sequence number u32) and its payload. A reply carries the request's operation with
// kQxReplyBit set and the request's sequence number; its payload starts with the result (i32).
// Events (matching notifications, interest messages) carry kQxEventBit and sequence number 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qx::control {

constexpr uint32_t kHeaderSize = 12;
// No payload is longer: a 1 MiB data region, its record and room for the rest.
constexpr uint32_t kMaxPayload = 0x100000 + 0x10000;
// The longest data region a call may carry; a longer one is cut (its command's own length check
// then refuses it).
constexpr uint32_t kMaxRegion = 0x100000;

constexpr uint16_t kReplyBit = 0x8000;
constexpr uint16_t kEventBit = 0x4000;

// Operation families (high byte): 0x01 registry, 0x02 notifications, 0x03 user clients,
// 0x04 BSD ioctls, 0x05 sysctl, 0x06 mount and unmount, 0x07 fsctl, 0x0F host.
enum Op : uint16_t {
    kOpRegistryMatch = 0x0101,      // matching dictionary -> entry ids
    kOpRegistryProperties = 0x0102, // entry id -> property dictionary
    kOpRegistryEntry = 0x0103,      // entry id -> class chain, name, parents, children
    kOpRegistryDump = 0x0104,       // -> text of the service plane
    kOpAddNotification = 0x0201,    // type, matching dictionary -> notifier id
    kOpRemoveNotification = 0x0202, // notifier id
    kOpAddInterest = 0x0203,        // entry id -> notifier id
    kOpServiceOpen = 0x0301,        // entry id, type -> connection, pointer fields
    kOpServiceClose = 0x0302,       // connection
    kOpCallMethod = 0x0303,         // connection, selector, arguments, regions
    kOpBSDIoctl = 0x0401,           // BSD name, code, record, regions -> errno, record, regions
    // 0x05xx sysctl, 0x06xx mount and unmount, 0x07xx fsctl: kept for the file system.
    kOpHostSetMedia = 0x0F01,       // drive index, inserted (the host's own user or root only)
    kOpEventMatching = kEventBit | 0x0201,
    kOpEventInterest = kEventBit | 0x0203,
};

// A field pair of a structure or ioctl record that names a buffer of the caller: the caller's
// address (u64) and its length (u32). The kernel host maps the buffer for the call.
struct PointerField {
    uint32_t selector = 0; // method selector (user clients); unused for ioctls
    uint32_t addressOffset = 0;
    uint32_t lengthOffset = 0;
};

// The records of BSD ioctls that carry such a pair.
inline std::vector<PointerField> ioctlPointerFields(uint64_t code)
{
    if (code == 0xC0645101) // SCIOCCOMMAND_USER: scsireq databuf and datalen
        return {{0, 28, 36}};
    return {};
}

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

// Reads a payload; any read past the end sets `bad` and yields zeros.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit Reader(const std::vector<uint8_t>& b) : Reader(b.data(), b.size()) {}
    uint8_t u8() { return static_cast<uint8_t>(get(1)); }
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    int32_t i32() { return static_cast<int32_t>(get(4)); }
    uint64_t u64() { return get(8); }
    std::vector<uint8_t> blob(size_t max = kMaxPayload)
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

struct Header {
    uint32_t length = 0;
    uint16_t op = 0;
    uint16_t flags = 0;
    uint32_t seq = 0;
};

inline void encodeHeader(const Header& h, uint8_t out[kHeaderSize])
{
    Writer w;
    w.u32(h.length);
    w.u16(h.op);
    w.u16(h.flags);
    w.u32(h.seq);
    std::memcpy(out, w.bytes.data(), kHeaderSize);
}

inline Header decodeHeader(const uint8_t in[kHeaderSize])
{
    Reader r(in, kHeaderSize);
    Header h;
    h.length = r.u32();
    h.op = r.u16();
    h.flags = r.u16();
    h.seq = r.u32();
    return h;
}

// Whole-message I/O on a stream socket (retrying short transfers and EINTR). false on a closed
// or failed socket, or a payload longer than kMaxPayload.
bool sendMessage(int fd, const Header& h, const std::vector<uint8_t>& payload);
bool receiveMessage(int fd, Header* h, std::vector<uint8_t>* payload);

// The socket's path: <QX_ROOT>/var/run/qxkernd.sock.
std::string socketPath();

} // namespace qx::control
