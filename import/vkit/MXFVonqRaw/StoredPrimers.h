// The two fixed primers the header metadata of a virtual file is coded with, in table order:
// MPEG4_SSTP (MPEG-4 Simple Studio Profile picture, 107 entries) and VONQRAW_AES3 (raw picture
// with AES3 sound, 76 entries). Built once at load, read-only afterwards.
#pragma once

#include <utility>
#include <vector>

#include "KLVAPI/KLVKey.h"

namespace VFAMCORE {

namespace MPEG4_SSTP {
extern const std::vector<std::pair<unsigned short, KLVKey>> storedPrimer;
}

namespace VONQRAW_AES3 {
extern const std::vector<std::pair<unsigned short, KLVKey>> storedPrimer;
}

} // namespace VFAMCORE
