// fsctl(2): control calls on a path of a mounted volume, with the system's Mac control codes.
//
// Outside a mounted volume, when the path is the files/ folder of a card image, the call is
// answered from that image's card.json. Any other path fails with ENOTSUP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// _IOR('s', 19, 58 bytes): the drive's device information record of a card volume.
#define QXMEMCTL_GET_DEVICE_INFORMATION 0x403A7313UL

#pragma pack(push, 1)
// 58 bytes, ASCII, blank padded, no terminators.
struct QXMEM_DEVICE_INFORMATION {
    char vendorIdentification[8];
    char productIdentification[16];
    char productRevision[4];
    char serialNumber[16];
    char mediumUniqueId[14];
};
#pragma pack(pop)
static_assert(sizeof(QXMEM_DEVICE_INFORMATION) == 58, "device information record is 58 bytes");

// The Mac call: 0 on success, -1 with errno set on failure.
int fsctl(const char* path, unsigned long request, void* data, unsigned int options);

namespace qx {

// When `path` is the files/ folder of a card image (a folder whose parent holds card.json),
// stores the image folder and returns true.
bool cardImageOfVolumeRoot(const char* path, std::string& imageDir);

} // namespace qx
