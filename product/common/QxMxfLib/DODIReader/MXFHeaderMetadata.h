// Catalogue codes as MXF values, the time address conversion, the identification of the writing
// product, and the instance UID generator of the header metadata.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "HeaderInfo.h"
#include "MXFAPI/MXFRational.h"
#include "MXFAPI/MXFUID.h"
#include "MXFAPI/MXFValueTypes.h"

namespace VFAMCORE {

namespace VKITPARAM {
extern const std::wstring CompanyName;
extern const std::wstring ProductName;
extern const MXFProductVersion productVersion;
extern const std::wstring versionString;
} // namespace VKITPARAM

// The edit rate of a catalogue frame-rate type; 0/0 for a type above 16.
MXFRational GetMXFSystemFreqRatioFromRAW_FE(framerate_type_t rate);
// The whole frames per second the bit rate is counted with; 0 for 13, 15 and above 16.
uint32_t GetMXFNominalFrameRateFromRAW_FE(framerate_type_t rate);
// Width and height of a pixel type (height halved for field-based pictures); 0 x 0 above 6.
std::pair<uint32_t, uint32_t> GetMXFDisplaySizeFromRAW_FE(unsigned char pixelType, bool halfHeight);
// 0/0 above 6.
MXFRational GetMXFAspectRatioRAW_FE(unsigned char pixelType);
// The StartTimecode frame count of a BCD time address (hours, minutes, seconds, frames bytes with
// their flag bits) at the clip's rate; DODI_ERROR_INTERNAL for a rate without an edit rate.
uint64_t GetFramenumFromHHMMSSFF(framerate_type_t rate, uint8_t hours, uint8_t minutes, uint8_t seconds,
                                 uint8_t frames);

// Instance UIDs numbered from a base UID: get(n) is the base with byte 1 the low byte of n.
class InstanceUIDGenerator {
public:
    explicit InstanceUIDGenerator(const MXFUID& base) : m_base(base) {}
    virtual ~InstanceUIDGenerator() = default;
    virtual MXFUID get(unsigned long n) const;
    // Copies 16 bytes into the base, then flips bit 4 of byte 0.
    void setSeed(const unsigned char* seed);

private:
    MXFUID m_base;
};

} // namespace VFAMCORE
