/*
 * Passes the utility's messages to the shared logger under the utility's target, either as
 * finished text with its source position or as a printf-style format expanded here.
 */
#include "UtilityLog.h"

#include "DODILogger.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring widen(const char* text)
{
    // The cast keeps bytes above 127 positive where char is signed: 0xE9 stays 0xE9.
    std::wstring out;
    for (; text && *text; ++text)
        out += wchar_t(static_cast<unsigned char>(*text));
    return out;
}

} // namespace

void QXUtilityLogStart(void)
{
    DODILogger::setCategory(DODILogger::TARGET_UTILITY);
}

void QXUtilityTrace(const char* file, const char* function, int line, const char* text)
{
    const std::wstring wfile = widen(file);
    // Passed as an argument, so a percent sign in the text is not taken as a format.
    DODILogger::WriteLog(0, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, wfile.c_str(), function, line, L"%s",
                         text);
}

void QXUtilityLogLine(int level, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so it gets the copy and args stays fresh for the writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // One extra byte holds the terminator: "n=%d" with 42 measures 4 and gets 5. An empty or
    // failed result logs an empty string.
    std::vector<char> text(n > 0 ? size_t(n) + 1 : 1, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    DODILogger::WriteLog(0, DODILogger::LOG_LEVEL(level), DODILogger::TARGET_UTILITY, nullptr, function, 0, L"%s",
                         text.data());
}
