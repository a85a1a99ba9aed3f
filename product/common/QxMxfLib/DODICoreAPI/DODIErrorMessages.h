// The message of every engine error code (kept with the last error) and the shorter reason texts
// of the operation-history lines.
#pragma once

#include <cstddef>

namespace VFAMCORE {

// The code's message, or "not defined error" when the table has none.
const wchar_t* errorMessage(long code);
// The code's reason text, or null.
const wchar_t* errorReason(long code);
size_t errorMessageCount();

} // namespace VFAMCORE
