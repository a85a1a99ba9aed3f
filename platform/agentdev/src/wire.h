// What travels over a device's socket. The client sends a Frame for each call (a write's bytes
// follow it); the device answers each with a Reply (a read's bytes follow it). On connecting, the
// device first sends a Reply with the result of the open and hangs up when it is not 0.
#pragma once

#include <cstdint>

namespace qx::agentdev::wire {

enum : uint32_t { OpRead = 1, OpWrite = 2 };

struct Frame {
    uint32_t op;
    uint32_t arg; // read: bytes wanted; write: bytes that follow
};

struct Reply {
    int32_t err;    // errno, 0 for success
    uint32_t count; // bytes read (they follow) or written
};

// Largest transfer of one call; a device record is far smaller.
constexpr uint32_t kMaxTransfer = 64u << 20;

} // namespace qx::agentdev::wire
