// Settings, bundle version, property-list helpers and the cross-process lock of the logger.
#pragma once

#include "qxcf.h"

#include <cstdint>
#include <memory>
#include <string>

#pragma GCC visibility push(hidden)

namespace DODILogger {

// The log settings as read from the shared settings list.
struct DODILoggerSettings {
    std::string logFolder;        // always ends with "/"
    uint32_t maxLogFileNum = 32;
    uint32_t logLevel = 1;
    uint32_t maxLogFileSize = 10485760;
};

// Reads "LogLevel", "LogFolder", "MaxLogFileNum" and "MaxLogFileSize" from the list at
// `settingsListPath` (a fixed path, taken below QX_ROOT) over the values already in `settings`;
// `defaultFolder` is the folder kept when the list gives none.
void getSetting(const std::string& settingsListPath, const std::string& defaultFolder, DODILoggerSettings& settings);

// The file system bundle's "CFBundleVersion" ("" when it cannot be read). The bundle is looked up
// in /Library/Filesystems on systems from 10.11 on, else (or when the version cannot be read) in
// /System/Library/Filesystems.
void getFileVersion(std::wstring& version);

// The parsed property list at `path` (already a real path), or null when missing or unreadable.
std::unique_ptr<qx::cf::PropertyList> createPropertyListFromplistPath(const char* path);

// True when `key` holds a number; it is stored as a 32-bit int (kept as unsigned).
bool getIntegerValueFromInfoplist(const qx::cf::PropertyList& dictionary, const char* key, unsigned int& value);

// The key's string, "" when absent, of another type, or without a plain 8-bit (ASCII) form.
std::string getStringValueFromInfoplist(const qx::cf::PropertyList& dictionary, const char* key);

// The exclusive lock on "/tmp/DODILoggerExclusiveLock" (below QX_ROOT) that serialises switching
// and pruning of log files across threads, logger copies and processes. The lock file is opened
// without following a symbolic link, and only the opened file's own mode is ever changed.
class ExclusiveLockWithFile {
public:
    ExclusiveLockWithFile();
    virtual ~ExclusiveLockWithFile();
    ExclusiveLockWithFile(const ExclusiveLockWithFile&) = delete;
    ExclusiveLockWithFile& operator=(const ExclusiveLockWithFile&) = delete;

    // Opens the lock file and waits for the exclusive lock. False when the file cannot be opened:
    // the caller goes on without the lock.
    bool Lock();
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace DODILogger

#pragma GCC visibility pop
