// Placeholder until the log files are written: keeps the interface linkable, writes nothing.
#include "DODILogger.h"

namespace DODILogger {

// Kept so that getCategory returns what setCategory was given; no other call changes it.
static TARGET_MODULE g_Category = TARGET_AGENT;

void WriteLog(int, LOG_LEVEL, TARGET_MODULE, const wchar_t*, const char*, int, const wchar_t*, ...) {}
// Succeeds on each call, since no manager exists here whose creation would fix the category.
bool setCategory(TARGET_MODULE category) { g_Category = category; return true; }
TARGET_MODULE getCategory() { return g_Category; }
void DisableLogger() {}
void setDriveLetter(const wchar_t*) {}
void SetLogMode(LOGMODE) {}
// The helpers from here on ignore format and value and return empty text, so a caller cannot rely
// on their output being filled.
std::wstring formatLong(const wchar_t*, long) { return {}; }
std::wstring formatString(const wchar_t*, const wchar_t*) { return {}; }
std::wstring formatString(const wchar_t*, const char*) { return {}; }
std::wstring formatInt(const wchar_t*, int) { return {}; }
std::wstring formatUint32(const wchar_t*, unsigned int) { return {}; }
std::wstring formatLetter(const wchar_t*, const char&) { return {}; }
std::wstring formatLetter(const wchar_t*, const wchar_t&) { return {}; }
std::wstring formatDate(const wchar_t*, int, int, int) { return {}; }

} // namespace DODILogger
