// What travels over a device's socket: messages of platform/msgsocket. The client sends one
// request per call (a read names the bytes wanted as a u32, a write carries its bytes); the device
// answers each with a reply of the same operation (kReplyBit set): i32 errno, u32 count (bytes
// read, which follow, or bytes the device took). A connection begins with OpOpen, a u64 token:
// 0 opens the device, the token of an open joins it as one more channel of the same process. Its
// reply carries the open's token after the count; the device hangs up unless its errno is 0.
// OpWriteAt is a write whose bytes stay where the writer has them: u64 address, u32 size; the
// device copies them from the writer's memory, as a kernel copies in a write's buffer, once
// rather than through the socket. A device that may not read the writer's memory takes nothing
// and says so (kCopyRefusedErr, kCopyRefusedCount); the writer then sends its bytes with OpWrite.
#pragma once

#include "qxmessage.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace qx::agentdev::wire {

enum : uint16_t { OpOpen = 1, OpRead = 2, OpWrite = 3, OpWriteAt = 4 };

// The reply to an OpWriteAt the device did not take: this errno with this count, which no write
// of at most kMaxTransfer bytes reports.
constexpr int32_t kCopyRefusedErr = EOPNOTSUPP;
constexpr uint32_t kCopyRefusedCount = 0xFFFFFFFFu;

// Channels one open may have besides its first connection.
constexpr uint32_t kMaxChannels = 16;

// Largest transfer of one call; a device record is far smaller.
constexpr uint32_t kMaxTransfer = 64u << 20;
// Largest message: a transfer and its errno and count.
constexpr uint32_t kMaxMessage = kMaxTransfer + 8;

// Socket buffers that hold a whole read answer (1 MiB and its record), so that it passes in one
// or two wake-ups rather than in pieces of the default size. A hint: a refusal changes nothing.
inline void widenBuffers(int fd)
{
    const int size = 2 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

} // namespace qx::agentdev::wire
