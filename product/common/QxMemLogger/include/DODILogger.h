// The logging call of every user-space program and library, and its format helpers.
//
// Each linked copy of this library is a logger of its own (its own state, file manager and
// current file); the copies of one process write the same files without losing or cutting lines.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cwchar>
#include <string>

namespace DODILogger {

// Any int is a LOG_LEVEL (the fixed type): a caller's unknown level is written with "?".
enum LOG_LEVEL : int {
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARNING = 3,
    LOG_ERROR = 4,
    LOG_HISTORY_SUCCESS = 5,
    LOG_HISTORY_WARNING = 6,
    LOG_HISTORY_FAILURE = 7,
};

enum TARGET_MODULE {
    TARGET_AGENT = 0,
    TARGET_FILE_HISTORY = 1,
    TARGET_UTILITY = 2,
};

enum LOGMODE {
    LOGMODE_NORMAL = 0,
    LOGMODE_VERBOSE = 1,
};

void WriteLog(int, LOG_LEVEL level, TARGET_MODULE target, const wchar_t* file, const char* function,
              int line, const wchar_t* format, ...);

bool setCategory(TARGET_MODULE category);
TARGET_MODULE getCategory();
void DisableLogger();
void setDriveLetter(const wchar_t* text);
void SetLogMode(LOGMODE mode);

std::wstring formatLong(const wchar_t* format, long value);
std::wstring formatString(const wchar_t* format, const wchar_t* value);
std::wstring formatString(const wchar_t* format, const char* value);
std::wstring formatInt(const wchar_t* format, int value);
std::wstring formatUint32(const wchar_t* format, unsigned int value);
std::wstring formatLetter(const wchar_t* format, const char& value);
std::wstring formatLetter(const wchar_t* format, const wchar_t& value);
std::wstring formatDate(const wchar_t* format, int a, int b, int c);

// Wide printf into `buffer`, never more than N characters including the terminator.
template <size_t N>
int SWPRINTF(wchar_t (&buffer)[N], const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, N, format, args);
    va_end(args);
    buffer[N - 1] = L'\0';
    return n;
}

} // namespace DODILogger

// Source position helpers for callers: the wide source path and the function name.
#define DODI_WIDEN2(x) L##x
#define DODI_WIDEN(x) DODI_WIDEN2(x)
#define DODI_WFILE DODI_WIDEN(__FILE__)
