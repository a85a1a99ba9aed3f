// The kernel host's control socket: operation codes and limits of its messages, whose framing and
// byte reader and writer are platform/msgsocket's (qxmessage.h). product/mac/qxkernd/README.md
// describes every message.
//
// A reply carries the request's operation with kReplyBit set and the request's sequence number;
// its payload starts with the result (i32). Events (matching notifications, interest messages)
// carry kEventBit and sequence number 0.
#pragma once

#include "qxmessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::control {

using qx::msg::decodeHeader;
using qx::msg::encodeHeader;
using qx::msg::Header;
using qx::msg::kEventBit;
using qx::msg::kHeaderSize;
using qx::msg::kReplyBit;
using qx::msg::Reader;
using qx::msg::Writer;

// No payload is longer: a 1 MiB data region, its record and room for the rest. A reply that
// would be longer is answered with an error instead.
constexpr uint32_t kMaxPayload = 0x100000 + 0x10000;
// The longest data region a call may carry; a longer one is cut (its command's own length check
// then refuses it).
constexpr uint32_t kMaxRegion = 0x100000;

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
    kOpBSDIoctlFields = 0x0402,     // BSD name, code -> errno, the record's pointer fields
    kOpSysctlByName = 0x0501,       // str name, u32 old length wanted (0: size only), blob new
                                    // value (empty: none) -> errno, u32 length, blob old value
    kOpMount = 0x0601,              // str type, str device path, str directory, u32 flags, blob
                                    // record (the file system's arguments) -> errno, blob record
    kOpUnmount = 0x0602,            // str directory, u32 flags -> errno
    kOpVfsByName = 0x0603,          // str type -> errno (ENOENT: unknown), u32 type number,
                                    // u32 mounted volumes, u32 flags
    kOpModuleStop = 0x0604,         // str module -> errno (EBUSY while a volume is mounted)
    kOpVolumeName = 0x0605,         // str path of a volume root -> errno, str the volume's name
                                    // (its file system's getattr)
    // 0x07xx fsctl: kept for the file system.
    kOpHostSetMedia = 0x0F01,       // drive index, inserted (the host's own user or root only)
    kOpHostDriveScript = 0x0F02,    // drive index, u8 kind, str text, u32 number (as set media)
    kOpEventMatching = kEventBit | 0x0201,
    kOpEventInterest = kEventBit | 0x0203,
};

// Kinds of kOpHostDriveScript: a fault (text: its JSON) or busy polls (text: the operation).
constexpr uint8_t kHostScriptFault = 1;
constexpr uint8_t kHostScriptBusy = 2;

// A field pair of a structure or ioctl record that names a buffer of the caller: the caller's
// address (u64) and its length (u32). The kernel host names them (the driver declares them) and
// maps the buffer for the call.
struct PointerField {
    uint32_t selector = 0; // method selector (user clients); unused for ioctls
    uint32_t addressOffset = 0;
    uint32_t lengthOffset = 0;
};

// The parameter length an ioctl code carries (its record's size).
inline uint32_t ioctlParameterLength(uint64_t code)
{
    return static_cast<uint32_t>((code >> 16) & 0x1FFF);
}

// Whole-message I/O within kMaxPayload. false on a closed or failed socket, or a payload longer
// than kMaxPayload.
inline bool sendMessage(int fd, const Header& h, const std::vector<uint8_t>& payload)
{
    return qx::msg::send(fd, h, payload, kMaxPayload);
}
inline bool receiveMessage(int fd, Header* h, std::vector<uint8_t>* payload)
{
    return qx::msg::receive(fd, h, payload, kMaxPayload) == 1;
}

// The socket's path: <QX_ROOT>/var/run/qxkernd.sock.
std::string socketPath();

} // namespace qx::control
