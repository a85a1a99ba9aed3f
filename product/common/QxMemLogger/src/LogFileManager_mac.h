// The file manager of one logger copy: settings, dated log files with their size and count
// limits, the first line of each new file, and the switch under the cross-process lock.
//
// Every linked copy of the logger library has its own manager and its own log4cxx hierarchy
// (so its own "DODI_LOGGER" logger and file appender); nothing here touches log4cxx's global
// configuration, so copies in one process never share or reconfigure each other's appenders.
#pragma once

#include "DODILogger.h"
#include "LoggerUtility_Mac.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <log4cxx/hierarchy.h>
#include <log4cxx/layout.h>
#include <log4cxx/logger.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

// Internal to each copy: never exported, even from a library that exports the logging call.
#pragma GCC visibility push(hidden)

namespace DODILogger {

class LogFileManager {
public:
    // One log file of a family: its date (eight digits), index (0 for the first file of a day,
    // then 2, 3, ...) and name.
    class FileInfo {
    public:
        FileInfo();
        FileInfo(const std::string& prefix, const boost::posix_time::ptime& time, uint32_t index);
        FileInfo(const std::string& prefix, const std::string& name);  // parses; valid when it is of the family

        // Whether `name` is a file of the family `prefix`; fills date and index.
        static bool checkLogFileName(const std::string& prefix, const std::string& name, std::string* date,
                                     uint32_t* index);
        static std::string getDateFormatString(const boost::posix_time::ptime& time);

        bool operator==(const FileInfo& other) const { return date == other.date && index == other.index; }
        bool operator!=(const FileInfo& other) const { return !(*this == other); }
        bool operator<(const FileInfo& other) const;

        std::string date;
        uint32_t index = 0;
        std::string name;
        bool valid = false;
    };

    virtual void init() = 0;
    virtual bool isSettingOK() const = 0;
    virtual bool isOutputFile() const = 0;
    virtual bool isOutputDebugger() const = 0;
    virtual ~LogFileManager();
    virtual bool isOutput(LOG_LEVEL level, TARGET_MODULE target) const = 0;

    // The manager of this logger copy, created at the first call; null only after a failed
    // creation.
    static std::shared_ptr<LogFileManager> getInstance();
    static bool isCreateInstance();

    // Switches files when needed, then writes the line. Never throws.
    void writeLog(const boost::posix_time::ptime& time, const std::wstring& line);

    std::wstring getWriteFirstLine(const boost::posix_time::ptime& time) const;
    FileInfo getLogFileInfo(const boost::posix_time::ptime& time);
    void findFiles(const std::string& folder, std::set<FileInfo>& files) const;
    void delOldLog(const boost::posix_time::ptime& time);
    bool checkLogFileSize(const std::string& path) const;
    bool isExist(const std::string& path) const;
    // The current file is there and not over the size limit.
    bool isWritable(const std::string& path) const;
    bool getFileSize(const std::string& path, uint64_t& size) const;

    void initLog4();
    void setLogMode(int mode) { m_logMode = mode; }
    uint32_t getTargetLogLevel(LOG_LEVEL level) const { return level == LOG_DEBUG ? 2 : 1; }
    void addOutputDebugStringAppender() {}

    // Detaches and closes the current file's appender (at process exit); a later line opens the
    // file again.
    void removeAppenderFin();

    // Closes the current file and lets go of every log4cxx object of this manager, while log4cxx
    // still runs (at process exit, before its own teardown). Later lines are dropped.
    void releaseLog4();

    // Accessors for the settings in force.
    const std::string& logFolder() const { return m_logFolder; }
    const std::string& logFolderPath() const { return m_logFolderPath; }  // below QX_ROOT, ending with "/"
    uint32_t maxLogFileNum() const { return m_maxLogFileNum; }
    uint32_t logLevel() const { return m_logLevel; }
    uint32_t maxLogFileSize() const { return m_maxLogFileSize; }
    const std::wstring& version() const { return m_version; }
    const std::string& prefix() const { return m_prefix; }
    FileInfo currentFile() const;

protected:
    LogFileManager(const std::wstring& source, const std::string& prefix, const std::string& settingsListPath,
                   const std::string& defaultLogFolder);

    void applySettings(const DODILoggerSettings& settings);
    void doWriteLog(const std::wstring& line) const;
    void addFileAppender(const std::string& path, const std::string& name);
    void removeAppender(const std::string& name);

    std::string m_logFolder;
    uint32_t m_maxLogFileNum = 32;
    uint32_t m_logLevel = 1;
    uint32_t m_maxLogFileSize = 0xA00000;
    std::wstring m_source;
    std::wstring m_version;
    int m_logMode = 1;
    FileInfo m_currentFile;
    log4cxx::HierarchyPtr m_repository;
    log4cxx::LoggerPtr m_logger;
    log4cxx::LayoutPtr m_layout;
    std::string m_settingsListPath;
    std::string m_defaultLogFolder;
    std::string m_prefix;
    std::string m_logFolderPath;  // m_logFolder below QX_ROOT

    // Guards the current file record and the logger's appender: lines are written under the
    // shared lock, the appender is swapped under the exclusive one, so no line of this copy is
    // ever handed to a logger without its file.
    mutable std::shared_mutex m_fileMutex;

private:
    static void createLogFileManager();
    static std::shared_ptr<LogFileManager> pLogFileManager;
    static std::once_flag s_once;
};

class LogFileManagerMac : public LogFileManager {
public:
    LogFileManagerMac(const std::wstring& source, const std::string& prefix);

    void init() override;
    bool isSettingOK() const override { return true; }
    bool isOutputFile() const override { return true; }
    bool isOutputDebugger() const override { return false; }
    bool isOutput(LOG_LEVEL level, TARGET_MODULE target) const override;
};

// At process exit: closes the current file of this logger copy and lets go of its log4cxx objects.
void Finalize();

} // namespace DODILogger

#pragma GCC visibility pop
