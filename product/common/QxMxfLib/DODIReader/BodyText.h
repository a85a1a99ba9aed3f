// Failure helpers shared by the body's raw caches, item caches and edit unit renderer.
#pragma once

#include <string>

#include "SDKException.h"
#include "xercesc_x/xstring.h"

namespace VFAMCORE {

// An error line, then DODI_ERROR_INTERNAL with the same text.
#define BODY_FAIL(text) ::VFAMCORE::failArgument(__FILE__, __LINE__, __FUNCTION__, (text))

// A virtual path for an error text; characters that do not convert become '?'.
inline std::string bodyPathText(const std::wstring& path)
{
    try {
        return xercesc_x::w2c(path);
    } catch (...) {
        std::string s;
        for (wchar_t c : path)
            s += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
        return s;
    }
}

inline std::string over2GB(const char* name, long long value)
{
    return std::string(name) + "is over 2GB (" + std::to_string(value) + ")";
}

} // namespace VFAMCORE
