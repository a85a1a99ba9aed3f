// Identities of the kit's reading errors: bytes 0-1 name the class, bytes 2-3 number its members.
#pragma once

#include "util/uuid.h"

namespace klverrors_detail {

constexpr util::uuid identity(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    // One fixed tail (time and node fields of a time-based UUID) shared by every identity.
    return util::uuid(util::uuid::bytes_type{b0, b1, b2, b3, 0x2C, 0x61, 0x11, 0xE2, 0x8F, 0x3A, 0x00, 0x1B, 0x63,
                                             0x9C, 0x4E, 0x75});
}

} // namespace klverrors_detail

inline constexpr util::uuid EC_IOS = klverrors_detail::identity(0x4C, 0x4A, 0x00, 0x00);
inline constexpr util::uuid E_IOS_FAILURE = klverrors_detail::identity(0x4C, 0x4A, 0x00, 0x01);
inline constexpr util::uuid EC_KLV = klverrors_detail::identity(0x4C, 0x4B, 0x00, 0x00);
inline constexpr util::uuid E_KLV_KEY = klverrors_detail::identity(0x4C, 0x4B, 0x00, 0x01);
inline constexpr util::uuid E_KLV_LENGTH_FORM = klverrors_detail::identity(0x4C, 0x4B, 0x00, 0x02);
inline constexpr util::uuid E_KLV_LENGTH = klverrors_detail::identity(0x4C, 0x4B, 0x00, 0x03);
inline constexpr util::uuid E_KLV_FILL_ITEM_KEY = klverrors_detail::identity(0x4C, 0x4B, 0x00, 0x04);
