// WAVE and AES3 essence containers, their element key masks, and the AES3 sound coding label.
#pragma once

#include "KLVAPI/KLVKey.h"

namespace mxfaes3_detail {

// Builds container labels and matching element masks from two templates in which byte 14 selects
// the wrapping. Containers are full keys to be compared with ==, while elements are masks to be
// tested with matches(), because their count and number bytes vary from file to file. The vv
// argument fills byte 7, which comparison skips, so byte 14 alone separates the containers.
constexpr KLVKey soundContainer(unsigned char vv, unsigned char b14)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, vv, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, b14, 0x00);
}

// Byte 13 (element count) and byte 15 (element number) stay zero, so the mask leaves them free.
constexpr KLVKeyMask soundElement(unsigned char b14)
{
    return KLVKeyMask(
        createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x00, b14, 0x00));
}

} // namespace mxfaes3_detail

inline constexpr KLVKey WAVE_FRAME_WRAP = mxfaes3_detail::soundContainer(0x01, 0x01);
inline constexpr KLVKey WAVE_CLIP_WRAP = mxfaes3_detail::soundContainer(0x01, 0x02);
inline constexpr KLVKey AES3_FRAME_WRAP = mxfaes3_detail::soundContainer(0x01, 0x03);
inline constexpr KLVKey AES3_CLIP_WRAP = mxfaes3_detail::soundContainer(0x01, 0x04);
inline constexpr KLVKey WAVE_CUSTOM_WRAP = mxfaes3_detail::soundContainer(0x05, 0x08);
inline constexpr KLVKey AES3_CUSTOM_WRAP = mxfaes3_detail::soundContainer(0x05, 0x09);

// A key with 0x02 in byte 13 and 0x01 in byte 15 still matches, but 0x02 in byte 14 does not,
// since that byte is non-zero in the pattern.
inline constexpr KLVKeyMask WAVE_FRAME_WRAP_ELEMENT = mxfaes3_detail::soundElement(0x01);
inline constexpr KLVKeyMask WAVE_CLIP_WRAP_ELEMENT = mxfaes3_detail::soundElement(0x02);
inline constexpr KLVKeyMask AES3_FRAME_WRAP_ELEMENT = mxfaes3_detail::soundElement(0x03);
inline constexpr KLVKeyMask AES3_CLIP_WRAP_ELEMENT = mxfaes3_detail::soundElement(0x04);
// The custom wrappings use 0x0B and 0x0C here but 0x08 and 0x09 in their container labels, so one
// code cannot be derived from the other.
inline constexpr KLVKeyMask WAVE_CUSTOM_WRAP_ELEMENT = mxfaes3_detail::soundElement(0x0B);
inline constexpr KLVKeyMask AES3_CUSTOM_WRAP_ELEMENT = mxfaes3_detail::soundElement(0x0C);

inline constexpr KLVKey AES3_NO_COMPRESSION =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A, 0x04, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00);
