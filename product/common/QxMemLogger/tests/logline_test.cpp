// The shape of one log line, the message formatting and the format helpers.
#include "DODILogger_mac.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <clocale>

using namespace DODILogger;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// Builds one line through detail::buildLine with the process number fixed at 412, so the expected
// texts can be plain constants whichever process runs the tests. The variable arguments start
// after `format`, which therefore has to stay the last named parameter, and they are handed on as
// a va_list.
std::wstring line(const ptime& t, LOG_LEVEL level, const wchar_t* file, const char* function, int lineNo,
                  const std::wstring& drive, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring s = detail::buildLine(t, level, file, function, lineNo, 412, drive, format, args);
    va_end(args);
    return s;
}

// The 873 microseconds below the millisecond are there on purpose: a line shows 09:41:07:215.000,
// so this part has to be dropped, and the three digits after the point stay zero.
const ptime kTime = time_from_string("2026-12-15 09:41:07.215873");

// One row of the Shapes table: the inputs of a line and the exact text they must give. `name` is
// printed when the row fails, since the rows share one EXPECT_EQ.
struct ShapeCase {
    const char* name;
    LOG_LEVEL level;
    const wchar_t* file;
    const char* function;
    int line;
    const wchar_t* drive;
    const wchar_t* message;
    const wchar_t* expected;
};

TEST(LogLine, Shapes)
{
    const ShapeCase cases[] = {
        {"warning", LOG_WARNING, L"/src/engine/worker", "Open", 88, L"", L"cache miss",
         L"[W] [09:41:07:215.000] PID:412 worker:88 Open() cache miss"},
        {"operation line has no pid", LOG_HISTORY_FAILURE, L"/src/engine/worker", "Open", 88, L"", L"open failed",
         L"[3] [09:41:07:215.000] worker:88 Open() open failed"},
        {"no source, line or function", LOG_ERROR, nullptr, nullptr, 0, L"", L"disk full",
         L"[E] [09:41:07:215.000] PID:412 disk full"},
        {"operation line without source", LOG_HISTORY_SUCCESS, nullptr, nullptr, 0, L"", L"done",
         L"[1] [09:41:07:215.000] done"},
        {"level 6", LOG_HISTORY_WARNING, nullptr, "F", 0, L"", L"m", L"[2] [09:41:07:215.000] F() m"},
        {"debug", LOG_DEBUG, nullptr, nullptr, 0, L"", L"m", L"[D] [09:41:07:215.000] PID:412 m"},
        {"info", LOG_INFO, nullptr, nullptr, 0, L"", L"m", L"[I] [09:41:07:215.000] PID:412 m"},
        {"level 0", LOG_LEVEL(0), nullptr, nullptr, 0, L"", L"m", L"[?] [09:41:07:215.000] PID:412 m"},
        {"level 8", LOG_LEVEL(8), nullptr, nullptr, 0, L"", L"m", L"[?] [09:41:07:215.000] PID:412 m"},
        {"path without slash", LOG_INFO, L"main.cpp", nullptr, 7, L"", L"m", L"[I] [09:41:07:215.000] PID:412 main.cpp:7 m"},
        {"line without file", LOG_INFO, nullptr, nullptr, 7, L"", L"m", L"[I] [09:41:07:215.000] PID:412 :7 m"},
        {"empty message ends at the function", LOG_INFO, L"a/b.cpp", "Run", 3, L"", L"",
         L"[I] [09:41:07:215.000] PID:412 b.cpp:3 Run()"},
        {"line breaks become blanks", LOG_INFO, nullptr, nullptr, 0, L"", L"a\r\nb", L"[I] [09:41:07:215.000] PID:412 a  b"},
        {"trailing white space is cut", LOG_INFO, nullptr, nullptr, 0, L"", L"m \t\n\v\f ", L"[I] [09:41:07:215.000] PID:412 m"},
        {"drive part", LOG_INFO, nullptr, "F", 0, L"X", L"m", L"[I] [09:41:07:215.000] PID:412 F() DRV[X:] m"},
        {"no drive part on operation lines", LOG_HISTORY_SUCCESS, nullptr, "F", 0, L"X", L"m",
         L"[1] [09:41:07:215.000] F() m"},
    };
    // The message goes in as an argument of "%ls", so the row's text is taken literally and a
    // percent sign in a new row would not be read as a format.
    for (const ShapeCase& c : cases)
        EXPECT_EQ(line(kTime, c.level, c.file, c.function, c.line, c.drive, L"%ls", c.message), c.expected) << c.name;
}

// Fractions are cut, not rounded: 500 microseconds give 000, and 23:59:59.999999 stays at 999
// instead of moving on to midnight.
TEST(LogLine, TimeOfDay)
{
    EXPECT_EQ(line(time_from_string("2026-12-15 00:00:00.000500"), LOG_INFO, nullptr, nullptr, 0, L"", L"m"),
              L"[I] [00:00:00:000.000] PID:412 m");
    EXPECT_EQ(line(time_from_string("2026-12-15 23:59:59.999999"), LOG_INFO, nullptr, nullptr, 0, L"", L"m"),
              L"[I] [23:59:59:999.000] PID:412 m");
}

TEST(LogLine, LengthLimit)
{
    // This head is 31 characters long, which leaves 4096 - 31 = 4065 characters for a message.
    const std::wstring head = L"[I] [09:41:07:215.000] PID:412 ";
    // A message that would pass the limit is cut: the line has exactly 4096 characters.
    std::wstring longMessage(5000, L'x');
    // Of the 5000 x, 4065 fit behind the head, so the last character of the line is still an x and
    // nothing marks the cut.
    std::wstring s = line(kTime, LOG_INFO, nullptr, nullptr, 0, L"", L"%ls", longMessage.c_str());
    EXPECT_EQ(s.size(), 4096u);
    EXPECT_EQ(s.substr(0, head.size()), head);
    EXPECT_EQ(s.back(), L'x');

    // Blanks at the cut are trimmed after cutting.
    std::wstring blanks = std::wstring(4096 - head.size() - 2, L'y') + std::wstring(100, L' ') + L"z";
    // The head and 4063 y make 4094 characters, so two blanks still fit before the cut at 4096 and
    // are then trimmed, which leaves 4094. The z behind the 100 blanks keeps the message itself
    // from ending in white space; trimming before the cut alone would give 4096.
    s = line(kTime, LOG_INFO, nullptr, nullptr, 0, L"", L"%ls", blanks.c_str());
    EXPECT_EQ(s.size(), 4094u);

    // Header parts beyond the limit: their first 4096 characters, no message, nothing replaced.
    std::string function(5000, 'f');
    function[4090] = '\n';
    s = line(kTime, LOG_INFO, nullptr, function.c_str(), 0, L"", L"never %ls", L"shown");
    EXPECT_EQ(s.size(), 4096u);
    EXPECT_EQ(s.find(L"never"), std::wstring::npos);
    EXPECT_EQ(s[head.size() + 4090], L'\n');
}

TEST(LogLine, NarrowTextsAreUtf8WhateverTheLocale)
{
    // The text has characters of one to four UTF-8 bytes. The literal is split before the "e"
    // because a hex escape takes in each hex digit that follows it.
    const char* utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC";
    const std::wstring wide = L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F3AC";
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_TRUE(std::setlocale(LC_ALL, locale)) << locale;
        // Copied into a string because a later setlocale call may overwrite the buffer that the
        // returned pointer refers to.
        const std::string set = std::setlocale(LC_ALL, nullptr);
        // "%s" takes narrow UTF-8 text, while "%S" and "%ls" both take wide text; all three must
        // give the same characters in each locale.
        EXPECT_EQ(line(kTime, LOG_INFO, nullptr, nullptr, 0, L"", L"%s|%S|%ls", utf8, wide.c_str(), wide.c_str()),
                  L"[I] [09:41:07:215.000] PID:412 " + wide + L"|" + wide + L"|" + wide)
            << locale;
        // The process locale is left as it was.
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), set);
    }
    // The locale belongs to the whole process, so it is set back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, "C");

    // A narrow text that is not UTF-8 cannot be formatted: the line is still written.
    std::wstring s = line(kTime, LOG_INFO, nullptr, "F", 0, L"", L"%s", "bad \xFF byte");
    // Just the first 34 characters are compared, the 31 of the head and "F()"; what follows them
    // is left open.
    EXPECT_EQ(s.substr(0, 34), L"[I] [09:41:07:215.000] PID:412 F()");
}

TEST(LogLine, Utf8ToWide)
{
    EXPECT_EQ(detail::utf8ToWide("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAC"), L"a\u00E9\u65E5\U0001F3AC");
    // Each byte that cannot be decoded becomes one U+FFFD. The lone C3 before "b" gives one and
    // the b is kept; the encoded surrogate ED A0 80 gives three and the overlong C0 AF two, which
    // makes the five at the end.
    EXPECT_EQ(detail::utf8ToWide("\xFF" "a\xC3" "b\xED\xA0\x80\xC0\xAF"),
              L"\uFFFDa\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(detail::utf8ToWide(nullptr), L"");
}

TEST(FormatFunctions, FollowBoostFormat)
{
    EXPECT_EQ(formatLong(L"Handle: 0x%08X", 255), L"Handle: 0x000000FF");
    EXPECT_EQ(formatLong(L"Error: %d", -3001), L"Error: -3001");
    EXPECT_EQ(formatString(L"File: %s", L"/Clip/A001.mxf"), L"File: /Clip/A001.mxf");
    EXPECT_EQ(formatString(L"File: %d", L"text"), L"File: text");  // a value prints by its own type
    EXPECT_EQ(formatString(L"%s", "Gr\xC3\xBC\xC3\x9F" "e"), L"Gr\u00FC\u00DFe");
    EXPECT_EQ(formatInt(L"%05d", 42), L"00042");
    // The largest 32-bit value shows that the number stays unsigned on its way; as a signed int it
    // would print as -1.
    EXPECT_EQ(formatUint32(L"%u", 4294967295u), L"4294967295");
    EXPECT_EQ(formatLetter(L"[%c]", 'x'), L"[x]");
    EXPECT_EQ(formatLetter(L"[%c]", L'\u00E9'), L"[\u00E9]");
    EXPECT_EQ(formatDate(L"%04d/%02d/%02d", 2026, 12, 5), L"2026/12/05");
    // The number of placeholders must match the number of values exactly: a spare placeholder and
    // a spare value both throw, so a caller with a wrong format gets an exception and no text.
    EXPECT_THROW(formatInt(L"%d %d", 1), boost::io::too_few_args);
    EXPECT_THROW(formatDate(L"%d", 1, 2, 3), boost::io::too_many_args);
}

} // namespace
