/*
 * Turns the recorder's numeric type codes into MXF values and its BCD timecodes into frame
 * numbers, and derives instance UIDs from a base UID. Rates and picture formats come from two
 * tables indexed directly by the type code, and a code past a table's end yields zeros instead of
 * an error. The timecode conversion builds on the rate lookup and is the one that throws for a
 * rate it cannot use.
 */
#include "MXFHeaderMetadata.h"

#include <memory>

#include "SDKException.h"
#include "VKITMetadataModel.h"

namespace VFAMCORE {

namespace VKITPARAM {
const std::wstring CompanyName = L"Vonq";
const std::wstring ProductName = L"PLOVENIX";
const MXFProductVersion productVersion{1, 0, 0, 0, 1};
const std::wstring versionString = L"1.0";
} // namespace VKITPARAM

namespace {

struct Rate {
    MXFRational editRate;
    uint32_t nominal;
};

// The position is the framerate_type_t value, so entries must not be moved.
// generateHeaderMetadata() also compares these positions when it picks the MPEG level.
const Rate kRates[] = {
    {{24000, 1001}, 24},   {{24, 1}, 24},   {{25, 1}, 25},         {{30000, 1001}, 30},  {{30, 1}, 30},
    {{48000, 1001}, 48},   {{48, 1}, 48},   {{50, 1}, 50},         {{60000, 1001}, 60},  {{60, 1}, 60},
    {{90000, 1001}, 90},   {{100, 1}, 100}, {{120000, 1001}, 120}, {{120, 1}, 0},        {{180000, 1001}, 180},
    {{180, 1}, 0},         {{240000, 1001}, 240},
};

struct Picture {
    uint32_t width, height;
    MXFRational aspect;
};

// Indexed by pixel type, with the same rule on order. The aspects are reduced fractions: 2048 x
// 1556 divided by 4 gives 512:389.
const Picture kPictures[] = {
    {1280, 720, {16, 9}},    {1920, 1080, {16, 9}},    {2048, 1080, {256, 135}}, {2048, 1556, {512, 389}},
    {3840, 2160, {16, 9}},   {4096, 2160, {256, 135}}, {4096, 3112, {512, 389}},
};

} // namespace

MXFRational GetMXFSystemFreqRatioFromRAW_FE(framerate_type_t rate)
{
    return rate < sizeof kRates / sizeof kRates[0] ? kRates[rate].editRate : MXFRational(0, 0);
}

uint32_t GetMXFNominalFrameRateFromRAW_FE(framerate_type_t rate)
{
    return rate < sizeof kRates / sizeof kRates[0] ? kRates[rate].nominal : 0;
}

std::pair<uint32_t, uint32_t> GetMXFDisplaySizeFromRAW_FE(unsigned char pixelType, bool halfHeight)
{
    if (pixelType >= sizeof kPictures / sizeof kPictures[0])
        return {0, 0};
    const Picture& p = kPictures[pixelType];
    return {p.width, halfHeight ? p.height / 2 : p.height};
}

MXFRational GetMXFAspectRatioRAW_FE(unsigned char pixelType)
{
    return pixelType < sizeof kPictures / sizeof kPictures[0] ? kPictures[pixelType].aspect : MXFRational(0, 0);
}

// Takes BCD fields with flag bits in their upper bits, reduces the rate to a base of at most 30
// frames per second with a multiplier, and lets the timecode calculator count.
uint64_t GetFramenumFromHHMMSSFF(framerate_type_t rate, uint8_t H, uint8_t M, uint8_t S, uint8_t F)
{
    const MXFRational editRate = GetMXFSystemFreqRatioFromRAW_FE(rate);
    // A type without an edit rate has no frame count (and would divide by zero below).
    if (editRate.numerator <= 0 || editRate.denominator <= 0)
        SDK_THROW(DODI_ERROR_INTERNAL, "frame rate type (" + std::to_string(static_cast<unsigned>(rate)) +
                                           ") has no edit rate");
    uint64_t num = static_cast<uint64_t>(editRate.numerator);
    uint64_t den = static_cast<uint64_t>(editRate.denominator);
    // With bit 6 of F clear the timecode is non-drop and counts at the whole rate: 30000/1001
    // becomes 30/1. With the bit set the fraction stays, and the division below leaves a
    // remainder, which selects drop frame with fps 30.
    if ((F & 0x40) == 0 && den % 1001 == 0) {
        num /= 1000;
        den /= 1001;
    }
    uint64_t fps;
    bool drop;
    if (num % den == 0) {
        fps = num / den;
        drop = false;
    } else {
        fps = num * 1001 / (den * 1000);
        drop = true;
    }
    // The smallest multiplier that brings the base to 30 or less: 60 gives 2 x 30, 50 gives 2 x
    // 25, 100 gives 4 x 25, and 24 stays 1 x 24.
    const uint64_t m = (fps - 1) / 30 + 1;
    const uint64_t base = fps / m;

    const std::unique_ptr<VKITTimecodeCalculator> calculator(
        createTimecodeCalculator(static_cast<unsigned char>(base), drop, static_cast<unsigned char>(m)));
    // Above 30 frames per second a flag in bit 7 is passed along with the frame field. It is read
    // from the seconds at 60 and from the hours at 50; with a multiplier of 1 it is ignored.
    const bool pair = m == 1 ? false : (num % 30 == 0 ? (S & 0x80) != 0 : (H & 0x80) != 0);
    // The masks strip the flags before decoding: F = 0x52 is frame 12 with the drop flag set.
    const uint8_t hours = (H & 0x0F) + ((H & 0x30) >> 4) * 10;
    const uint8_t minutes = (M & 0x0F) + ((M & 0x70) >> 4) * 10;
    const uint8_t seconds = (S & 0x0F) + ((S & 0x70) >> 4) * 10;
    const uint8_t frames = (F & 0x0F) + ((F & 0x30) >> 4) * 10;
    return calculator->getFrameNumber(hours, minutes, seconds, frames, pair);
}

// Replaces octet 1 of a copy of the base with the low octet of n, so the same n gives the same UID
// until the seed changes.
MXFUID InstanceUIDGenerator::get(unsigned long n) const
{
    MXFUID uid = m_base;
    uid[1] = static_cast<unsigned char>(n);
    return uid;
}

void InstanceUIDGenerator::setSeed(const unsigned char* seed)
{
    SDK_CHECK_POINTER(seed, "seed");
    m_base = MXFUID(seed);
    // Flips one bit, so the base differs from the seed UID itself.
    m_base[0] ^= 0x10;
}

} // namespace VFAMCORE
