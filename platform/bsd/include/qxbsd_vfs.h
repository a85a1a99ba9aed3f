// mount(2), unmount(2) and getvfsbyname(3) for the card file system, which the kernel host serves:
// each becomes one call on its control socket (<QX_ROOT>/var/run/qxkernd.sock).
//
// The system keeps the Mac mount flags (kMntRdOnly and the rest); the kernel host reads them as
// they are. Other file system types are not served here (ENODEV): the system mounts nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::bsd {

// Mac mount flags the system sets.
constexpr int kMntRdOnly = 0x00000001;
constexpr int kMntSynchronous = 0x00000002;
constexpr int kMntNoExec = 0x00000004;
constexpr int kMntNoSuid = 0x00000008;
constexpr int kMntNoDev = 0x00000010;
constexpr int kMntUnion = 0x00000020;
constexpr int kMntUpdate = 0x00010000;
constexpr int kMntDontBrowse = 0x00100000;
constexpr int kMntIgnoreOwnership = 0x00200000;

constexpr size_t kMfsNameLen = 15;

struct vfsconf {
    char vfc_name[kMfsNameLen + 1] = {};
    uint32_t vfc_typenum = 0;
    uint32_t vfc_refcount = 0; // volumes of the type mounted
    uint32_t vfc_flags = 0;
};

// getvfsbyname: 0, or -1 with errno ENOENT when the type is unknown (also when no kernel host
// answers: no file system is registered then).
int getvfsbyname(const char* type, vfsconf* conf);

// mount of "qxfamfs": `data` is the helper's block, the address of the device path followed by
// the file system's argument record of `recordSize` bytes; the record comes back as the kernel
// wrote it. 0, or -1 with errno: the kernel's answer; ENODEV for another type or when no kernel
// host answers.
int mount(const char* type, const char* dir, int flags, void* data, size_t recordSize);

// One call on the control socket: the result (an errno value, 0 success) and the reply after it,
// or -1 with errno when no kernel host answers (ECONNREFUSED, ENOENT) or the reply is malformed
// (EPROTO).
int kernelCall(uint16_t op, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply);

} // namespace qx::bsd
