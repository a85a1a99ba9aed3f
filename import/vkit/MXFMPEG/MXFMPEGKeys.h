// MPEG essence containers, elements and picture coding labels (MPEG-2 and MPEG-4 visual).
#pragma once

#include "KLVAPI/KLVKey.h"

namespace mxfmpeg_detail {

// The parameter names count bytes from zero: the first 13 bytes are fixed and only the last three
// vary, so MPEG_ES_FRAME_WRAP ends in 04 60 01.
constexpr KLVKey mpegContainer(unsigned char b13, unsigned char b14, unsigned char b15)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, b13, b14, b15);
}

// Only byte 14, counted from zero, varies. Byte 13 stays 0x01 and byte 15 stays 0x00, so an exact
// comparison fails for an element key with other values there.
constexpr KLVKey mpegElement(unsigned char b14)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, b14, 0x00);
}

// vv goes to byte 7, while pp, xx and yy fill bytes 13 to 15. The masks below pass zero for vv and
// yy, and the labels pass real values.
constexpr KLVKey mpeg2(unsigned char vv, unsigned char pp, unsigned char xx, unsigned char yy)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, vv, 0x04, 0x01, 0x02, 0x02, 0x01, pp, xx, yy);
}

// Byte 13 is fixed at 0x20, which keeps these labels apart from the mpeg2 ones, whose pp runs from
// 0x01 to 0x05. The profile moves to byte 14 and the level to byte 15.
constexpr KLVKey mpeg4(unsigned char vv, unsigned char pp, unsigned char ll)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, vv, 0x04, 0x01, 0x02, 0x02, 0x01, 0x20, pp, ll);
}

// Bytes 8 to 10 differ from those of mpeg2, so these labels never equal a standard one. pp is
// again byte 13, and byte 14 is fixed at 0x03, the value the high level long-GOP labels use there.
constexpr KLVKey private540(unsigned char pp)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x06, 0x41, 0x02, 0x01, pp, 0x03, 0x01);
}

} // namespace mxfmpeg_detail

// Byte 13 tells the stream form: 0x04 for ES, 0x07 for PES, 0x08 for PS and 0x09 for TS.
inline constexpr KLVKey MPEG_ES_FRAME_WRAP = mxfmpeg_detail::mpegContainer(0x04, 0x60, 0x01);
inline constexpr KLVKey MPEG_PES_FRAME_WRAP = mxfmpeg_detail::mpegContainer(0x07, 0x60, 0x01);
// For PS and TS, byte 14 repeats the value of byte 13, where the ES and PES frame wraps have 0x60.
inline constexpr KLVKey MPEG_PS_FRAME_WRAP = mxfmpeg_detail::mpegContainer(0x08, 0x08, 0x01);
inline constexpr KLVKey MPEG_TS_FRAME_WRAP = mxfmpeg_detail::mpegContainer(0x09, 0x09, 0x01);
// Shares byte 13 with the ES frame wrap and differs in the last two bytes, 61 07 against 60 01, so
// a test of byte 13 alone can't tell the wrappings apart.
inline constexpr KLVKey MPEG_ES_CUSTOM_WRAP_CLOSED_GOP = mxfmpeg_detail::mpegContainer(0x04, 0x61, 0x07);

// The element key shows the wrapping but not the stream form: byte 14 is 0x05 for frame, 0x06 for
// clip and 0x07 for custom wrapping.
inline constexpr KLVKey MPEG_FRAME_WRAP_ELEMENT = mxfmpeg_detail::mpegElement(0x05);
inline constexpr KLVKey MPEG_CLIP_WRAP_ELEMENT = mxfmpeg_detail::mpegElement(0x06);
inline constexpr KLVKey MPEG_CUSTOM_WRAP_ELEMENT = mxfmpeg_detail::mpegElement(0x07);

// MPEG-2 video: a mask per profile and level, and its I-frame, long-GOP and no-I-frame labels.
inline constexpr KLVKeyMask MPEG2_MAIN_PROFILE_AT_MAIN_LEVEL(mxfmpeg_detail::mpeg2(0x00, 0x01, 0x00, 0x00));
// Main level of the main profile numbers its I-frame, long-GOP and no-I-frame labels 0x10, 0x11
// and 0x12 in byte 14; the other non-HDV groups use 0x02, 0x03 and 0x04.
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_MAIN_LEVEL_I_FRAME = mxfmpeg_detail::mpeg2(0x03, 0x01, 0x10, 0x00);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_MAIN_LEVEL_LONG_GOP = mxfmpeg_detail::mpeg2(0x03, 0x01, 0x11, 0x00);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_MAIN_LEVEL_NO_I_FRAMES = mxfmpeg_detail::mpeg2(0x03, 0x01, 0x12, 0x00);
// pp is what separates the groups: 0x02 here, against 0x01 for the main profile at the same level.
inline constexpr KLVKeyMask MPEG2_422_PROFILE_AT_MAIN_LEVEL(mxfmpeg_detail::mpeg2(0x00, 0x02, 0x00, 0x00));
inline constexpr KLVKey MPEG2_422_PROFILE_AT_MAIN_LEVEL_I_FRAME = mxfmpeg_detail::mpeg2(0x03, 0x02, 0x02, 0x00);
inline constexpr KLVKey MPEG2_422_PROFILE_AT_MAIN_LEVEL_LONG_GOP = mxfmpeg_detail::mpeg2(0x03, 0x02, 0x03, 0x00);
inline constexpr KLVKey MPEG2_422_PROFILE_AT_MAIN_LEVEL_NO_I_FRAMES = mxfmpeg_detail::mpeg2(0x03, 0x02, 0x04, 0x00);
inline constexpr KLVKeyMask MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL(mxfmpeg_detail::mpeg2(0x00, 0x03, 0x00, 0x00));
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL_I_FRAME = mxfmpeg_detail::mpeg2(0x03, 0x03, 0x02, 0x00);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL_LONG_GOP = mxfmpeg_detail::mpeg2(0x03, 0x03, 0x03, 0x00);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL_NO_I_FRAMES = mxfmpeg_detail::mpeg2(0x03, 0x03, 0x04, 0x00);
inline constexpr KLVKeyMask MPEG2_422_PROFILE_AT_HIGH_LEVEL(mxfmpeg_detail::mpeg2(0x00, 0x04, 0x00, 0x00));
inline constexpr KLVKey MPEG2_422_PROFILE_AT_HIGH_LEVEL_I_FRAME = mxfmpeg_detail::mpeg2(0x03, 0x04, 0x02, 0x00);
inline constexpr KLVKey MPEG2_422_PROFILE_AT_HIGH_LEVEL_LONG_GOP = mxfmpeg_detail::mpeg2(0x03, 0x04, 0x03, 0x00);
inline constexpr KLVKey MPEG2_422_PROFILE_AT_HIGH_LEVEL_NO_I_FRAMES = mxfmpeg_detail::mpeg2(0x03, 0x04, 0x04, 0x00);
inline constexpr KLVKeyMask MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL(mxfmpeg_detail::mpeg2(0x00, 0x05, 0x00, 0x00));
// The High 1440 labels carry 0x08 in byte 7, where the groups above carry 0x03. The value must be
// kept for exact comparisons.
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_I_FRAME = mxfmpeg_detail::mpeg2(0x08, 0x05, 0x02, 0x00);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_LONG_GOP = mxfmpeg_detail::mpeg2(0x08, 0x05, 0x03, 0x00);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_NO_I_FRAMES =
    mxfmpeg_detail::mpeg2(0x08, 0x05, 0x04, 0x00);
// Has the same pp, 0x05, as the mask for the whole level, but also sets byte 14 to 0x20, the value
// shared by the HDV labels below.
inline constexpr KLVKeyMask MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV(mxfmpeg_detail::mpeg2(0x00, 0x05, 0x20, 0x00));
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_59_94I =
    mxfmpeg_detail::mpeg2(0x08, 0x05, 0x20, 0x20);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_29_97P =
    mxfmpeg_detail::mpeg2(0x08, 0x05, 0x20, 0x21);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_23_98P =
    mxfmpeg_detail::mpeg2(0x08, 0x05, 0x20, 0x22);
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_50I =
    mxfmpeg_detail::mpeg2(0x08, 0x05, 0x20, 0x23);
// The last byte goes from 0x23 for 50I to 0x25 here, so these values can't be derived by counting
// up.
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_25P =
    mxfmpeg_detail::mpeg2(0x08, 0x05, 0x20, 0x25);
// Private long-GOP 540-line variants.
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL_LONG_GOP_540 = mxfmpeg_detail::private540(0x03);
// pp matches the standard High 1440 labels, but byte 7 is 0x03 here and not 0x08, because
// private540 fixes it.
inline constexpr KLVKey MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_LONG_GOP_540 = mxfmpeg_detail::private540(0x05);
inline constexpr KLVKey MPEG2_422_PROFILE_AT_HIGH_LEVEL_LONG_GOP_540 = mxfmpeg_detail::private540(0x04);

// MPEG-4 visual profiles and levels.
inline constexpr KLVKey MPEG4_ADVANCED_REAL_TIME_SIMPLE_L1 = mxfmpeg_detail::mpeg4(0x03, 0x02, 0x01);
inline constexpr KLVKey MPEG4_ADVANCED_REAL_TIME_SIMPLE_L2 = mxfmpeg_detail::mpeg4(0x03, 0x02, 0x02);
inline constexpr KLVKey MPEG4_ADVANCED_REAL_TIME_SIMPLE_L3 = mxfmpeg_detail::mpeg4(0x03, 0x02, 0x03);
inline constexpr KLVKey MPEG4_ADVANCED_REAL_TIME_SIMPLE_L4 = mxfmpeg_detail::mpeg4(0x03, 0x02, 0x04);
// Byte 14 is 0x10 for Simple Studio and 0x11 for Core Studio, and the last byte is the level, so
// L3 of Simple Studio ends in 20 10 03.
inline constexpr KLVKey MPEG4_SIMPLE_STUDIO_L1 = mxfmpeg_detail::mpeg4(0x03, 0x10, 0x01);
inline constexpr KLVKey MPEG4_SIMPLE_STUDIO_L2 = mxfmpeg_detail::mpeg4(0x03, 0x10, 0x02);
inline constexpr KLVKey MPEG4_SIMPLE_STUDIO_L3 = mxfmpeg_detail::mpeg4(0x03, 0x10, 0x03);
inline constexpr KLVKey MPEG4_SIMPLE_STUDIO_L4 = mxfmpeg_detail::mpeg4(0x03, 0x10, 0x04);
// Levels 5 and 6 carry 0x0B in byte 7, where levels 1 to 4 carry 0x03, so a new level can't be
// made by changing the last byte alone.
inline constexpr KLVKey MPEG4_SIMPLE_STUDIO_L5 = mxfmpeg_detail::mpeg4(0x0B, 0x10, 0x05);
inline constexpr KLVKey MPEG4_SIMPLE_STUDIO_L6 = mxfmpeg_detail::mpeg4(0x0B, 0x10, 0x06);
inline constexpr KLVKey MPEG4_CORE_STUDIO_L1 = mxfmpeg_detail::mpeg4(0x03, 0x11, 0x01);
inline constexpr KLVKey MPEG4_CORE_STUDIO_L2 = mxfmpeg_detail::mpeg4(0x03, 0x11, 0x02);
inline constexpr KLVKey MPEG4_CORE_STUDIO_L3 = mxfmpeg_detail::mpeg4(0x03, 0x11, 0x03);
inline constexpr KLVKey MPEG4_CORE_STUDIO_L4 = mxfmpeg_detail::mpeg4(0x03, 0x11, 0x04);
