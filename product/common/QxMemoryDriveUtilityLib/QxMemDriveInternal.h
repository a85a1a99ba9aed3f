// What the library's operations share: their log lines, the code an operation reports and the
// bounds of the long waits.
#pragma once

#include "QxMemDrive.h"
#include "QxMemLibLog.h"
#include "QxMemoryDriveUtilityLib.h"

// An operation's own line at level D with location, and a warning with location.
#define QXMEM_OP_LOG(text) \
    DODILogger::WriteLog(2, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, DODI_WFILE, __PRETTY_FUNCTION__, \
                         __LINE__, text)
#define QXMEM_OP_WARN(text) \
    DODILogger::WriteLog(3, DODILogger::LOG_WARNING, DODILogger::TARGET_UTILITY, DODI_WFILE, __PRETTY_FUNCTION__, \
                         __LINE__, text)

// The code an operation reports: that of its own last command; a failure without one takes the
// code of the drive's last answer (a check's), so a failure never reads as "No error.".
class OperationCode {
public:
    explicit OperationCode(QxMemDrive& drive) : drive(drive) {}
    // Records the command's code; true when it was answered with sense key 0.
    bool answered(int result, const QX_SF_SENSE_DATA& sense)
    {
        code = drive.CommandErrorCode();
        return result != -1 && sense.senseKey == 0;
    }
    void set(int c) { code = c; }
    int value() const { return code; }
    void finish(bool ok, QXMEM_ERROR_INFO* error) const
    {
        int c = code;
        if (!ok && c == 0)
            c = drive.CommandErrorCode() ? drive.CommandErrorCode() : QXMEM_ERR_NOT_REACHABLE;
        translateError(c, error);
    }

private:
    QxMemDrive& drive;
    int code = 0;
};

// A bound from the shared settings list, in seconds; `fallback` when the key is missing or not positive.
int SettingSeconds(const char* key, int fallback);

// "<name> Enter" now and "<name> Leave" when the scope ends.
struct QxMemOperationScope {
    QxMemOperationScope(const wchar_t* name, const char* function, int line)
        : name(name), function(function), line(line)
    {
        DODILogger::WriteLog(2, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, DODI_WFILE, function, line,
                             L"%S Enter", name);
    }
    ~QxMemOperationScope()
    {
        DODILogger::WriteLog(2, DODILogger::LOG_DEBUG, DODILogger::TARGET_UTILITY, DODI_WFILE, function, line,
                             L"%S Leave", name);
    }
    const wchar_t* name;
    const char* function;
    int line;
};
#define QXMEM_OPERATION(name) QxMemOperationScope qxmemOperation(name, __PRETTY_FUNCTION__, __LINE__)
