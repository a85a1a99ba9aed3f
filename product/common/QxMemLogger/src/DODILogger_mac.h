// The pieces of one log line, for the logging call and its tests.
#pragma once

#include "DODILogger.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdarg>
#include <string>

#pragma GCC visibility push(hidden)

namespace DODILogger {
namespace detail {

constexpr size_t kMaxLineLength = 4096;

// The letter of a level (D, I, W, E, 1, 2, 3, else ?) and whether its lines are operation lines.
wchar_t levelLetter(LOG_LEVEL level);
bool isOperationLine(LOG_LEVEL level);

// Wide printf into `buffer` of `count` characters (terminator included), cutting what does not
// fit. "%s" arguments are read as UTF-8 whatever the process locale; the buffer always ends up
// terminated. Returns vswprintf's result.
int formatMessage(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

// UTF-8 to wide (UTF-32); a byte that does not start a valid sequence becomes U+FFFD.
std::wstring utf8ToWide(const char* text);

// Builds one log line (without line end) as the logging call does.
std::wstring buildLine(const boost::posix_time::ptime& time, LOG_LEVEL level, const wchar_t* file,
                       const char* function, int line, int pid, const std::wstring& driveLetter,
                       const wchar_t* format, va_list args);

} // namespace detail
} // namespace DODILogger

#pragma GCC visibility pop
