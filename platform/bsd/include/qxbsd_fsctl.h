// fsctl(2): control calls on a path of a mounted volume, with the system's Mac control codes.
//
// The device information of a mounted card volume goes to its file system (volumeControl). When
// the path is the files/ folder of a card image instead, the call is answered from that image's
// card.json. Other codes on other paths fail with ENOTSUP.
#pragma once

#include "qxmemctl.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The Mac call: 0 on success, -1 with errno set on failure.
int fsctl(const char* path, unsigned long request, void* data, unsigned int options);

namespace qx {

// When `path` is the files/ folder of a card image (a folder whose parent holds card.json),
// stores the image folder and returns true.
bool cardImageOfVolumeRoot(const char* path, std::string& imageDir);

} // namespace qx
