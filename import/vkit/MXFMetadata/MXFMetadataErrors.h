// Error identities of the metadata model, and the interface that receives reported errors.
#pragma once

#include <string>

#include "KLVAPI/KLVErrors.h"

namespace mxfmetadata_detail {

// The first three arguments are the same for the whole group, so identities differ only by member.
// A number must not be used twice, or two errors become indistinguishable.
constexpr util::uuid identity(unsigned char member)
{
    return klverrors_detail::identity(0x4C, 0x4F, 0x00, member);
}

} // namespace mxfmetadata_detail

inline constexpr util::uuid EC_MXFMETADATA = mxfmetadata_detail::identity(0);
inline constexpr util::uuid E_MXFMETADATA_KEY = mxfmetadata_detail::identity(1);
inline constexpr util::uuid E_MXFMETADATA_ITEM_REQUIRED = mxfmetadata_detail::identity(2);
// Reported by MXFMetadataModelFactory when the bytes of a reference dark property can't be read as
// a UID.
inline constexpr util::uuid E_MXFMETADATA_ITEM_VALUE = mxfmetadata_detail::identity(3);
inline constexpr util::uuid E_MXFMETADATA_UNIQUE_INSTANCE = mxfmetadata_detail::identity(4);
inline constexpr util::uuid E_MXFMETADATA_UNIQUE_REFERENCE = mxfmetadata_detail::identity(5);
inline constexpr util::uuid E_MXFMETADATA_RESOLVED_REFERENCE = mxfmetadata_detail::identity(6);
inline constexpr util::uuid E_MXFMETADATA_FORWARD_REFERENCE = mxfmetadata_detail::identity(7);
inline constexpr util::uuid E_MXFMETADATA_OBJECTS_REFERENCED = mxfmetadata_detail::identity(8);
inline constexpr util::uuid E_MXFMETADATA_RESOLVED_REFERENCES = mxfmetadata_detail::identity(9);
inline constexpr util::uuid E_MXFMETADATA_ROOT_OBJECT = mxfmetadata_detail::identity(10);

// MXFMetadataModelFactory keeps its handler by weak pointer, so someone else must hold it for
// errors to arrive.
class ErrorHandler {
public:
    virtual ~ErrorHandler() = default;
    // During a parse, returning normally lets the remaining dark properties be examined, while
    // throwing ends the parse.
    virtual void error(const util::uuid& identity, const std::string& text) = 0;
};
