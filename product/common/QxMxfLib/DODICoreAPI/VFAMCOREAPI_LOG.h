// What the operation log of the volume access functions needs: the kind of an open and the
// reason texts of the history lines.
#pragma once

#include <cstdint>

namespace VFAMCOREAPI_LOG {

enum OpenTypeForLog : int32_t {
    OPEN_TYPE_NONE = 0,
    OPEN_TYPE_CREATE = 1,
    OPEN_TYPE_WRITE = 2,
    OPEN_TYPE_READ = 3,
};

// The reason text of a code, or null.
const wchar_t* getErrorReason(long code);

} // namespace VFAMCOREAPI_LOG
