/*
 * Picks the log file for each line, switches files when the day changes or the size limit is
 * passed, and removes the oldest ones. One manager per logger copy is made on first use: it reads
 * its settings, builds a private log4cxx hierarchy and registers Finalize for process exit.
 * writeLog checks the current file under shared access, and only for a switch takes
 * ExclusiveLockWithFile and then the exclusive side of m_fileMutex; that order must stay. Lines go
 * out under the shared side of m_fileMutex, through an appender whose writer emits each line in
 * one piece.
 */
#include "LogFileManager_mac.h"

#include "DODIMacros.h"
#include "qxroot.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/bytebuffer.h>
#include <log4cxx/helpers/charsetencoder.h>
#include <log4cxx/helpers/outputstream.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/writer.h>
#include <log4cxx/level.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace DODILogger {

namespace {

using log4cxx::LogString;
using log4cxx::helpers::ByteBuffer;
using log4cxx::helpers::CharsetEncoder;
using log4cxx::helpers::CharsetEncoderPtr;
using log4cxx::helpers::OutputStreamPtr;
using log4cxx::helpers::Pool;

// Log strings of this log4cxx build are UTF-8 byte strings: paths and names pass unchanged.
static_assert(std::is_same<LogString, std::string>::value, "log4cxx must be built with UTF-8 log strings");

const char* const m_LogFileNameExt = ".log";
const char* const m_loggerStr = "DODI_LOGGER";
const char* const m_encodeStr = "utf-8";

// Writes each formatted line to the file with a single write. The stock writer cuts a line into
// 1 KiB writes, between which another appender of the same file (another logger copy or process,
// all in append mode) could put its own line.
class LineWriter : public log4cxx::helpers::Writer {
public:
    LineWriter(OutputStreamPtr out, CharsetEncoderPtr encoder) : m_out(std::move(out)), m_encoder(std::move(encoder)) {}

    void close(Pool& p) override { m_out->close(p); }
    void flush(Pool& p) override { m_out->flush(p); }

    void write(const LogString& str, Pool& p) override
    {
        if (str.empty())
            return;
        std::string bytes;
        bytes.reserve(str.size() + 1);
        char chunk[4096];
        m_encoder->reset();
        LogString::const_iterator it = str.begin();
        // encode moves the iterator on by what fitted into the chunk. A line of 4096 characters
        // may take up to 16384 bytes in UTF-8, so several passes can be needed.
        while (it != str.end()) {
            ByteBuffer buf(chunk, sizeof chunk);
            CharsetEncoder::encode(m_encoder, str, it, buf);
            buf.flip();
            bytes.append(buf.data(), buf.limit());
        }
        ByteBuffer tail(chunk, sizeof chunk);
        m_encoder->flush(tail);
        tail.flip();
        bytes.append(tail.data(), tail.limit());
        ByteBuffer whole(&bytes[0], bytes.size());
        m_out->write(whole, p);
    }

private:
    OutputStreamPtr m_out;
    CharsetEncoderPtr m_encoder;
};

// A file appender whose writer puts each line into the file whole.
class LineFileAppender : public log4cxx::FileAppender {
protected:
    log4cxx::helpers::WriterPtr createWriter(OutputStreamPtr& os) override
    {
        CharsetEncoderPtr encoder;
        // An unknown encoding name makes getEncoder throw; the appender then falls back to UTF-8
        // instead of staying without a writer.
        try {
            LogString encoding = getEncoding();
            encoder = encoding.empty() ? CharsetEncoder::getUTF8Encoder() : CharsetEncoder::getEncoder(encoding);
        } catch (...) {
        }
        if (!encoder)
            encoder = CharsetEncoder::getUTF8Encoder();
        return std::make_shared<LineWriter>(os, encoder);
    }
};

// Set when creation begins and not cleared if it fails, so setCategory refuses from that moment
// and Finalize knows whether there may be anything to release.
std::atomic<bool> s_creationStarted{false};

// Month and day are padded so that comparing the texts compares the days.
std::string eightDigitDate(unsigned short year, unsigned short month, unsigned short day)
{
    char text[32];
    std::snprintf(text, sizeof text, "%hu%02hu%02hu", year, month, day);
    return text;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// ---- FileInfo ----------------------------------------------------------------------------------

LogFileManager::FileInfo::FileInfo() = default;

LogFileManager::FileInfo::FileInfo(const std::string& prefix, const boost::posix_time::ptime& time, uint32_t index)
    : date(getDateFormatString(time)), index(index), valid(true)
{
    // The index is written in full; index 1 is never written.
    name = prefix + date + (index >= 2 ? "_" + std::to_string(index) : std::string()) + m_LogFileNameExt;
}

LogFileManager::FileInfo::FileInfo(const std::string& prefix, const std::string& fileName)
{
    valid = checkLogFileName(prefix, fileName, &date, &index);
    if (valid)
        name = fileName;
    else {
        date.clear();
        index = 0;
    }
}

bool LogFileManager::FileInfo::checkLogFileName(const std::string& prefix, const std::string& name, std::string* date,
                                                uint32_t* index)
{
    const std::string ext = m_LogFileNameExt;
    // Prefix, eight digits and extension: for "UTILITY_" 8 + 4 + 8 = 20 characters. This length
    // check also keeps the compares and substr below in range.
    const size_t minimum = prefix.size() + ext.size() + 8;
    if (name.size() < minimum || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
        if (!isAsciiDigit(name[i]))
            return false;
    }
    const std::string day = name.substr(prefix.size(), 8);
    if (name.size() == minimum) {
        if (date)
            *date = day;
        if (index)
            *index = 0;
        return true;
    }
    // The character after the date (the "_") is skipped; then a run of digits without a leading
    // zero, other than "1", that fits the index (a longer number is not a name of the family).
    const size_t first = prefix.size() + 9;
    const size_t end = name.size() - ext.size();
    // With just one character between date and extension, first equals end and the name is
    // refused.
    if (first >= end || name[first] == '0')
        return false;
    uint64_t value = 0;
    for (size_t i = first; i < end; ++i) {
        if (!isAsciiDigit(name[i]))
            return false;
        value = value * 10 + uint64_t(name[i] - '0');
        // Checked after each digit, so value stays below 2^32 before the next multiplication and
        // cannot overflow 64 bits.
        if (value > UINT32_MAX)
            return false;
    }
    if (value == 1)
        return false;
    if (date)
        *date = day;
    if (index)
        *index = static_cast<uint32_t>(value);
    return true;
}

std::string LogFileManager::FileInfo::getDateFormatString(const boost::posix_time::ptime& time)
{
    const boost::gregorian::date d = time.date();
    return eightDigitDate(static_cast<unsigned short>(d.year()), static_cast<unsigned short>(d.month()),
                          static_cast<unsigned short>(d.day()));
}

// Date first, then the index as a number, so "_10" comes after "_9"; delOldLog relies on this
// order being oldest first.
bool LogFileManager::FileInfo::operator<(const FileInfo& other) const
{
    if (date != other.date)
        return date < other.date;
    return index < other.index;
}

// ---- LogFileManager ----------------------------------------------------------------------------

std::shared_ptr<LogFileManager> LogFileManager::pLogFileManager;
std::once_flag LogFileManager::s_once;

LogFileManager::LogFileManager(const std::wstring& source, const std::string& prefix,
                               const std::string& settingsListPath, const std::string& defaultLogFolder)
    : m_logFolder(defaultLogFolder),
      m_source(source),
      m_layout(std::make_shared<log4cxx::PatternLayout>(LogString("%m%n"))),
      m_settingsListPath(settingsListPath),
      m_defaultLogFolder(defaultLogFolder),
      m_prefix(prefix),
      m_logFolderPath(qx::rootPath(defaultLogFolder))
{
}

LogFileManager::~LogFileManager() = default;

std::shared_ptr<LogFileManager> LogFileManager::getInstance()
{
    // Other threads wait here until creation is done. createLogFileManager swallows its
    // exceptions, so a failed creation counts as done and is not tried again. Code run during
    // creation must not come back here, or it would wait for itself.
    std::call_once(s_once, createLogFileManager);
    return pLogFileManager;
}

bool LogFileManager::isCreateInstance() { return s_creationStarted.load(); }

void LogFileManager::createLogFileManager()
{
    s_creationStarted = true;
    try {
        const bool utility = getCategory() == TARGET_UTILITY;
        auto manager = std::make_shared<LogFileManagerMac>(utility ? L"Utility" : L"DODIUserAgent",
                                                           utility ? "UTILITY_" : "QxMxfUserAgent_");
        pLogFileManager = manager;
        manager->init();
        // Without usable settings the manager stays but has no logger; doWriteLog then drops its
        // lines.
        if (manager->isSettingOK()) {
            manager->initLog4();
            std::atexit(Finalize);
        }
    } catch (...) {
        pLogFileManager.reset();
    }
}

void LogFileManager::applySettings(const DODILoggerSettings& settings)
{
    // File names are appended to the folder without a separator, so it has to end in a slash.
    m_logFolder = settings.logFolder.empty() ? m_defaultLogFolder : settings.logFolder;
    m_maxLogFileNum = settings.maxLogFileNum;
    m_logLevel = settings.logLevel;
    m_maxLogFileSize = settings.maxLogFileSize;
    // The configured folder is a path of the target system like any other: it lives below QX_ROOT.
    m_logFolderPath = qx::rootPath(m_logFolder);
}

void LogFileManager::initLog4()
{
    // A hierarchy of this copy's own: its "DODI_LOGGER" and appenders are never seen or
    // configured by another copy or by log4cxx's global configuration.
    m_repository = log4cxx::Hierarchy::create();
    m_logger = m_repository->getLogger(LogString(m_loggerStr));
    m_logger->setAdditivity(false);
    isOutputDebugger();

    ExclusiveLockWithFile lock;
    lock.Lock();
    delOldLog(boost::posix_time::microsec_clock::local_time());
}

LogFileManager::FileInfo LogFileManager::currentFile() const
{
    std::shared_lock<std::shared_mutex> guard(m_fileMutex);
    return m_currentFile;
}

void LogFileManager::writeLog(const boost::posix_time::ptime& time, const std::wstring& line)
{
    try {
        if (isOutputFile()) {
            const std::string today = FileInfo::getDateFormatString(time);
            const FileInfo snapshot = currentFile();
            const std::string path = m_logFolderPath + snapshot.name;
            // A switch is due on the first line, on a new day, or when the file is gone or over
            // the limit. A deleted file is noticed here because stat fails.
            if (snapshot.name.empty() || snapshot.date != today || !isWritable(path)) {
                ExclusiveLockWithFile lock;
                lock.Lock();
                // Read from the folder under the lock, so a copy that comes second finds the file
                // the first one just made and joins it.
                const FileInfo next = getLogFileInfo(time);
                std::unique_lock<std::shared_mutex> guard(m_fileMutex);
                // Another thread of this copy may have switched while we waited for the lock.
                if (m_currentFile == snapshot) {
                    if (!m_currentFile.name.empty())
                        removeAppender(m_currentFile.name);
                    const std::string nextPath = m_logFolderPath + next.name;
                    // Must be asked before addFileAppender creates the file: the heading line is
                    // for new files only.
                    const bool existed = isExist(nextPath);
                    addFileAppender(nextPath, next.name);
                    delOldLog(time);
                    if (!existed)
                        doWriteLog(getWriteFirstLine(time));
                    // Set last: if a step above throws, the old value stays and the next line
                    // tries the switch again.
                    m_currentFile = next;
                }
            }
        }
        // The exclusive guard ended with its block. Shared access lets several threads write at
        // once, while a switch or release waits for them.
        std::shared_lock<std::shared_mutex> guard(m_fileMutex);
        doWriteLog(line);
    } catch (...) {
        // Logging never fails its caller.
    }
}

void LogFileManager::doWriteLog(const std::wstring& line) const
{
    if (!m_logger)
        return;
    try {
        // Level filtering is done earlier by isOutput, so each line is forced out at one fixed
        // level; the "%m%n" layout does not print it.
        m_logger->forcedLog(log4cxx::Level::getError(), line);
    } catch (...) {
    }
}

std::wstring LogFileManager::getWriteFirstLine(const boost::posix_time::ptime& time) const
{
    const boost::gregorian::date d = time.date();
    wchar_t date[64];
    std::swprintf(date, 64, L"#Date=%hu/%02hu/%02hu", static_cast<unsigned short>(d.year()),
                  static_cast<unsigned short>(d.month()), static_cast<unsigned short>(d.day()));
    return std::wstring(date) + L", Source=" + m_source + L", Version=" + m_version;
}

// Continues with the day's highest file and does not refill gaps. With the plain file, "_2" and
// "_3" present, "_3" is taken, or "_4" if "_3" is over the limit.
LogFileManager::FileInfo LogFileManager::getLogFileInfo(const boost::posix_time::ptime& time)
{
    FileInfo info(m_prefix, time, 0);
    std::set<FileInfo> files;
    findFiles(m_logFolderPath, files);
    uint32_t highest = 0;
    for (const FileInfo& f : files) {
        if (f.date == info.date && f.index > highest)
            highest = f.index;
    }
    if (highest != 0)
        info = FileInfo(m_prefix, time, highest);
    if (!checkLogFileSize(m_logFolderPath + info.name)) {
        // When the day has just the plain file, counting starts at 1, so the next index is 2.
        uint32_t i = highest != 0 ? highest : 1;
        // The last index stays in use rather than wrapping around to the day's first file.
        info = FileInfo(m_prefix, time, i == UINT32_MAX ? i : i + 1);
    }
    return info;
}

void LogFileManager::findFiles(const std::string& folder, std::set<FileInfo>& files) const
{
    files.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        if (it->is_directory(typeError) && !typeError)
            continue;
        FileInfo info(m_prefix, it->path().filename().string());
        if (info.valid)
            files.insert(info);
    }
}

void LogFileManager::delOldLog(const boost::posix_time::ptime&)
{
    std::set<FileInfo> files;
    findFiles(m_logFolderPath, files);
    if (files.size() <= m_maxLogFileNum)
        return;
    // With 12 files and a limit of 10, the first two of the sorted set go.
    size_t surplus = files.size() - m_maxLogFileNum;
    for (auto it = files.begin(); it != files.end() && surplus > 0; ++it, --surplus)
        ::unlink((m_logFolderPath + it->name).c_str());  // a file that cannot be removed stays
}

// A missing file may be used, as it will be created. One that exists but cannot be examined may
// not, which moves getLogFileInfo on to the next index.
bool LogFileManager::checkLogFileSize(const std::string& path) const
{
    if (!isExist(path))
        return true;
    uint64_t size = 0;
    return getFileSize(path, size) && size <= m_maxLogFileSize;
}

bool LogFileManager::isWritable(const std::string& path) const
{
    // checkLogFileSize and isExist in one look at the file: every line asks.
    struct stat st;
    // A file exactly at the limit still takes a line, so files may end somewhat larger than
    // m_maxLogFileSize.
    return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= m_maxLogFileSize;
}

bool LogFileManager::isExist(const std::string& path) const
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return true;
    // Only these two errors prove absence; after others, such as a denied search permission, the
    // file is taken to exist.
    return !(errno == ENOENT || errno == ENOTDIR);
}

bool LogFileManager::getFileSize(const std::string& path, uint64_t& size) const
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

void LogFileManager::addFileAppender(const std::string& path, const std::string& name)
{
    // The appender is named after its file, so a second one for the same file is not added.
    if (!m_logger || !m_layout || m_logger->getAppender(LogString(name)))
        return;
    auto appender = std::make_shared<LineFileAppender>();
    appender->setLayout(m_layout);
    appender->setFile(LogString(path));
    // Append mode keeps what other copies wrote; without buffering each line is in the file at
    // once, where the size check sees it.
    appender->setAppend(true);
    appender->setBufferedIO(false);
    appender->setImmediateFlush(true);
    appender->setEncoding(LogString(m_encodeStr));
    appender->setName(LogString(name));
    Pool pool;
    appender->activateOptions(pool);  // opens or creates the file, and missing folders
    m_logger->addAppender(appender);
}

void LogFileManager::removeAppender(const std::string& name)
{
    if (!m_logger)
        return;
    log4cxx::AppenderPtr appender = m_logger->getAppender(LogString(name));
    if (!appender)
        return;
    m_logger->removeAppender(appender);
    appender->close();
}

// Closes the file but keeps the logger: the empty name makes the next line open a file again.
void LogFileManager::removeAppenderFin()
{
    std::unique_lock<std::shared_mutex> guard(m_fileMutex);
    if (!m_currentFile.name.empty())
        removeAppender(m_currentFile.name);
    m_currentFile = FileInfo();
}

// Unlike removeAppenderFin this is final: without a logger, later lines are dropped. The exclusive
// lock waits for lines being written before the logger goes.
void LogFileManager::releaseLog4()
{
    std::unique_lock<std::shared_mutex> guard(m_fileMutex);
    if (!m_currentFile.name.empty())
        removeAppender(m_currentFile.name);
    m_currentFile = FileInfo();
    m_logger.reset();
    m_repository.reset();
    m_layout.reset();
}

// ---- LogFileManagerMac -------------------------------------------------------------------------

LogFileManagerMac::LogFileManagerMac(const std::wstring& source, const std::string& prefix)
    : LogFileManager(source, prefix, QX_SETTINGS_LIST_PATH, QX_DEFAULT_LOG_FOLDER)
{
}

void LogFileManagerMac::init()
{
    std::wstring version;
    getFileVersion(version);
    m_version = version;
    DODILoggerSettings settings;
    settings.logFolder = m_defaultLogFolder;
    getSetting(m_settingsListPath, m_defaultLogFolder, settings);
    applySettings(settings);
}

bool LogFileManagerMac::isOutput(LOG_LEVEL level, TARGET_MODULE) const
{
    // Level 0 writes nothing, not even errors; 1 leaves out LOG_DEBUG alone; other values let
    // everything through. The target plays no part.
    switch (m_logLevel) {
    case 0: return false;
    case 1: return level != LOG_DEBUG;
    default: return true;
    }
}

void Finalize()
{
    // Without this test getInstance would create a manager at exit just to release it.
    if (LogFileManager::isCreateInstance()) {
        std::shared_ptr<LogFileManager> manager = LogFileManager::getInstance();
        if (manager)
            manager->releaseLog4();
    }
}

} // namespace DODILogger
