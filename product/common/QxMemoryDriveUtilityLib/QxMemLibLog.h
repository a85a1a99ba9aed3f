// The library's log lines: enter and leave at level D with source file, signature and line;
// failures at level E without location; all with target module 2. UnLockVolume writes only its
// enter line (QXMEM_LIB_ENTER).
#pragma once

#include "DODILogger.h"

#define QXMEM_LIB_ENTER()                                                                                  \
    DODILogger::WriteLog(2, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, DODI_WFILE, __PRETTY_FUNCTION__, \
                         __LINE__, L"QXMEM_LIB_DRIVE Enter!\n")
#define QXMEM_LIB_ERROR(...) \
    DODILogger::WriteLog(1, DODILogger::LOG_ERROR, DODILogger::TARGET_UTILITY, nullptr, nullptr, 0, __VA_ARGS__)

// Enter now, leave when the scope ends.
struct QxMemLibScope {
    QxMemLibScope(const wchar_t* file, const char* function, int line) : file(file), function(function), line(line)
    {
        DODILogger::WriteLog(2, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, file, function, line,
                             L"QXMEM_LIB_DRIVE Enter!\n");
    }
    ~QxMemLibScope()
    {
        DODILogger::WriteLog(2, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, file, function, line,
                             L"QXMEM_LIB_DRIVE Leave!\n");
    }
    const wchar_t* file;
    const char* function;
    int line;
};
#define QXMEM_LIB_SCOPE() QxMemLibScope qxmemLibScope(DODI_WFILE, __PRETTY_FUNCTION__, __LINE__)
