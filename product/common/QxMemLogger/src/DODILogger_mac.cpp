/*
 * Turns a logging call into one line of text and hands it to this copy's LogFileManager. WriteLog
 * drops the call when logging is disabled, takes the time, asks the manager whether the level is
 * wanted, and only then formats header and message through detail::buildLine. The category has to
 * be set before the first WriteLog or SetLogMode that gets past the disable check, because either
 * one creates the manager, which reads the category once. The format helpers stand apart: they use
 * boost::format placeholders and touch none of the shared state.
 */
#include "DODILogger.h"

#include "DODILogger_mac.h"
#include "LogFileManager_mac.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <clocale>
#include <locale.h>
#include <mutex>
#include <unistd.h>

namespace DODILogger {

namespace {

// Process-wide state of this logger copy.
std::atomic<bool> isDisableLogger{false};
std::atomic<int> g_Category{TARGET_AGENT};
std::mutex g_driveLetterMutex;
// Guarded by g_driveLetterMutex; WriteLog copies it out so that the lock is not held while
// formatting.
std::wstring g_strDriveLetter;

// A UTF-8 locale for formatting messages, used per call on the calling thread only, so that
// "%s" texts decode the same whatever locale the process has set.
locale_t utf8Locale()
{
    // Built once, on first use, and kept for the life of the process, since several threads may
    // share it.
    static locale_t locale = [] {
        locale_t l = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l)
            l = ::newlocale(LC_ALL_MASK, "C.utf8", static_cast<locale_t>(0));
        // Zero when neither name is known; formatMessage then keeps the thread's current locale.
        return l;
    }();
    return locale;
}

bool isTrailingSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

} // namespace

namespace detail {

wchar_t levelLetter(LOG_LEVEL level)
{
    switch (level) {
    case LOG_DEBUG: return L'D';
    case LOG_INFO: return L'I';
    case LOG_WARNING: return L'W';
    case LOG_ERROR: return L'E';
    case LOG_HISTORY_SUCCESS: return L'1';
    case LOG_HISTORY_WARNING: return L'2';
    case LOG_HISTORY_FAILURE: return L'3';
    default: return L'?';
    }
}

bool isOperationLine(LOG_LEVEL level)
{
    return level == LOG_HISTORY_SUCCESS || level == LOG_HISTORY_WARNING || level == LOG_HISTORY_FAILURE;
}

int formatMessage(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    if (count == 0)
        return -1;
    // Terminated at both ends first, so the caller's wcslen finds an end even if vswprintf stops
    // early.
    buffer[0] = L'\0';
    buffer[count - 1] = L'\0';
    if (!format)
        return 0;
    locale_t utf8 = utf8Locale();
    locale_t previous = utf8 ? ::uselocale(utf8) : static_cast<locale_t>(0);
    int n = std::vswprintf(buffer, count, format, args);
    if (utf8)
        ::uselocale(previous);
    buffer[count - 1] = L'\0';
    return n;
}

std::wstring utf8ToWide(const char* text)
{
    std::wstring out;
    if (!text)
        return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        uint32_t cp;
        int extra;
        uint32_t minimum;
        if (c < 0x80) {
            out += wchar_t(c);
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3, minimum = 0x10000;
        } else {
            out += wchar_t(0xFFFD);
            ++p;
            continue;
        }
        int i = 1;
        for (; i <= extra; ++i) {
            // The terminating zero is not a continuation byte, so a sequence cut short by the end
            // of the text stops here without reading past it.
            if ((p[i] & 0xC0) != 0x80)
                break;
            // For the bytes C3 A9, 3 shifted by 6 is 0xC0, and with 0x29 added 0xE9.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Rejects cut, overlong, surrogate and out-of-range forms. Only the first byte is skipped,
        // so decoding resumes at the next one: C0 80 gives two U+FFFD.
        if (i <= extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += wchar_t(0xFFFD);
            ++p;
            continue;
        }
        out += wchar_t(cp);
        p += extra + 1;
    }
    return out;
}

std::wstring buildLine(const boost::posix_time::ptime& time, LOG_LEVEL level, const wchar_t* file,
                       const char* function, int line, int pid, const std::wstring& driveLetter,
                       const wchar_t* format, va_list args)
{
    const bool operation = isOperationLine(level);
    const boost::posix_time::time_duration tod = time.time_of_day();
    const long long micro = tod.total_microseconds() % 1000000;

    wchar_t header[64];
    // 09:05:07.123456 becomes "[09:05:07:123.000]": milliseconds are cut, not rounded, and the
    // last three digits are fixed.
    SWPRINTF(header, L"[%lc] [%02hu:%02hu:%02hu:%03hu.000] ", static_cast<wint_t>(levelLetter(level)),
             static_cast<unsigned short>(tod.hours()), static_cast<unsigned short>(tod.minutes()),
             static_cast<unsigned short>(tod.seconds()), static_cast<unsigned short>(micro / 1000));
    std::wstring text = header;

    if (!operation)
        text += L"PID:" + std::to_wstring(pid) + L" ";
    if (file) {
        const wchar_t* slash = std::wcsrchr(file, L'/');
        text += slash ? slash + 1 : file;
    }
    if (line != 0)
        text += L":" + std::to_wstring(line);
    // With neither file nor line the text already ends in a space, and no second one is added.
    if (text.empty() || text.back() != L' ')
        text += L' ';
    if (function) {
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(function); *c; ++c)
            text += wchar_t(*c);
        text += L"() ";
    }
    if (!operation && !driveLetter.empty())
        text += L"DRV[" + driveLetter + L":] ";

    if (text.size() > kMaxLineLength) {
        text.resize(kMaxLineLength);
        return text;
    }

    // What the header leaves of the 4096 characters goes to the message; the extra one holds the
    // terminator. A header of 60 leaves 4036.
    const size_t room = kMaxLineLength - text.size();
    std::wstring message(room + 1, L'\0');
    formatMessage(&message[0], room + 1, format, args);
    message.resize(std::wcslen(message.c_str()));
    text += message;

    // Line ends inside the message would split the record in the file, so they become spaces.
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n')
            c = L' ';
    }
    while (!text.empty() && isTrailingSpace(text.back()))
        text.pop_back();
    if (text.size() > kMaxLineLength)
        text.resize(kMaxLineLength);
    return text;
}

} // namespace detail

void WriteLog(int, LOG_LEVEL level, TARGET_MODULE target, const wchar_t* file, const char* function, int line,
              const wchar_t* format, ...)
{
    if (isDisableLogger)
        return;
    va_list args;
    va_start(args, format);
    try {
        // Taken before the manager is fetched, so that a slow first creation does not shift the
        // line's time.
        const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
        std::shared_ptr<LogFileManager> manager = LogFileManager::getInstance();
        if (manager && manager->isOutput(level, target)) {
            std::wstring drive;
            {
                std::lock_guard<std::mutex> guard(g_driveLetterMutex);
                drive = g_strDriveLetter;
            }
            const std::wstring text =
                detail::buildLine(now, level, file, function, line, static_cast<int>(::getpid()), drive, format, args);
            manager->writeLog(now, text);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
    // Reached after an exception too, because the catch swallows it.
    va_end(args);
}

bool setCategory(TARGET_MODULE category)
{
    // The manager picks its name prefix from the category when it is created, so a later change is
    // refused.
    if (LogFileManager::isCreateInstance())
        return false;
    g_Category = category;
    return true;
}

TARGET_MODULE getCategory() { return static_cast<TARGET_MODULE>(g_Category.load()); }

// Nothing sets the flag back, so this copy stays silent from then on.
void DisableLogger() { isDisableLogger = true; }

void setDriveLetter(const wchar_t* text)
{
    std::lock_guard<std::mutex> guard(g_driveLetterMutex);
    g_strDriveLetter = text ? text : L"";
}

void SetLogMode(LOGMODE mode)
{
    if (isDisableLogger)
        return;
    try {
        if (std::shared_ptr<LogFileManager> manager = LogFileManager::getInstance())
            manager->setLogMode(mode);
    } catch (...) {
    }
}

// The number of placeholders must match the arguments: boost::format throws otherwise, and unlike
// in WriteLog nothing here catches it.
std::wstring formatLong(const wchar_t* format, long value)
{
    return (boost::wformat(format ? format : L"") % value).str();
}

std::wstring formatString(const wchar_t* format, const wchar_t* value)
{
    return (boost::wformat(format ? format : L"") % std::wstring(value ? value : L"")).str();
}

std::wstring formatString(const wchar_t* format, const char* value)
{
    return (boost::wformat(format ? format : L"") % detail::utf8ToWide(value)).str();
}

std::wstring formatInt(const wchar_t* format, int value)
{
    return (boost::wformat(format ? format : L"") % value).str();
}

std::wstring formatUint32(const wchar_t* format, unsigned int value)
{
    return (boost::wformat(format ? format : L"") % value).str();
}

std::wstring formatLetter(const wchar_t* format, const char& value)
{
    // Without the step through unsigned char, a byte such as 0xE9 would turn negative where char
    // is signed.
    return (boost::wformat(format ? format : L"") % wchar_t(static_cast<unsigned char>(value))).str();
}

std::wstring formatLetter(const wchar_t* format, const wchar_t& value)
{
    return (boost::wformat(format ? format : L"") % value).str();
}

std::wstring formatDate(const wchar_t* format, int a, int b, int c)
{
    return (boost::wformat(format ? format : L"") % a % b % c).str();
}

} // namespace DODILogger
