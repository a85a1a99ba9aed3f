// The messages between disk arbitration sessions and qxdiskarbd (framing of platform/msgsocket).
//
// | op     | request                                             | reply (after i32 DAReturn)  |
// |--------|-----------------------------------------------------|-----------------------------|
// | 0x0101 | unmount: str BSD name, u32 options                  | str text                    |
// | 0x0102 | mount: str BSD name, str path ("": default), u32    | str mount point or text     |
// |        | options, u32 n, str argument x n                    |                             |
// | 0x0103 | mounts                                              | u32 n, (str name, str dir)xn|
//
// Unmount and mount are for the superuser and the administrators' group only (kDAReturnNotPrivileged).
#pragma once

#include <cstdint>

namespace qx::diskarb {

constexpr uint16_t kOpUnmount = 0x0101;
constexpr uint16_t kOpMount = 0x0102;
constexpr uint16_t kOpMounts = 0x0103;
constexpr uint32_t kMaxPayload = 64 * 1024;
constexpr uint32_t kMaxArguments = 32;

} // namespace qx::diskarb
