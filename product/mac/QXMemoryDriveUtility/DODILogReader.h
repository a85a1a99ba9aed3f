// Reads the operation lines of the dated log files back by day: the agent's files
// ("QxMxfUserAgent_*.log", also the listener's) and the utility's ("UTILITY_*.log") of one folder.
#pragma once

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DODILogReader {
public:
    // Newest day first.
    typedef std::set<boost::posix_time::ptime, std::greater<boost::posix_time::ptime>> DateSet;

    // Receives one operation line: its level ("1", "2" or "3"), its time and its message.
    class Handler {
    public:
        virtual ~Handler() {}
        virtual void operator()(const std::string& level, const boost::posix_time::ptime& time,
                                const std::string& message) = 0;
    };

    class LogMessageParser {
    public:
        virtual ~LogMessageParser() {}
        virtual void LogMessageParse(const std::string& line) = 0;
    };

    // One family of log files in a folder.
    class logTypeBase {
    public:
        logTypeBase(const std::string& folder, const std::string& pattern) : m_folder(folder), m_pattern(pattern) {}
        virtual ~logTypeBase() {}
        virtual void pushLogDates(DateSet& dates) = 0;
        virtual void getLogMessage(Handler& handler, const boost::posix_time::ptime& day) = 0;
        // The folder's regular files whose names match the pattern, in the folder's order.
        void getLogFileList(std::vector<std::string>& paths) const;

    protected:
        std::string m_folder;
        std::string m_pattern;
    };

    class LogTypeFile : public logTypeBase, public LogMessageParser {
    public:
        LogTypeFile(const std::string& folder, const std::string& pattern) : logTypeBase(folder, pattern) {}
        void pushLogDates(DateSet& dates) override;
        void getLogMessage(Handler& handler, const boost::posix_time::ptime& day) override;
        void LogMessageParse(const std::string& line) override;

    private:
        std::vector<std::pair<std::string, boost::gregorian::date>> m_files;
        Handler* m_handler = nullptr;
        boost::gregorian::date m_day;
    };

    explicit DODILogReader(const std::string& folder);
    virtual ~DODILogReader();

    // Empties `dates`, then adds the days of every source's files. Always true.
    bool getLogDateList(DateSet& dates);
    // Hands the lines of `day`'s files to the handler, agent files first. Uses the file lists of
    // the last getLogDateList. Always true.
    bool getLogMessage(Handler& handler, const boost::posix_time::ptime& day);

    // Streams the file line by line through the parser; false when it is not a regular file or
    // cannot be opened.
    static bool parseLogFile(const std::string& path, LogMessageParser& parser);

    // The day a log file's name gives ("UTILITY_20130405_2.log"); false when the name carries no
    // valid date or a continuation number other than 2 and above.
    static bool dayOfFileName(const std::string& fileName, boost::gregorian::date& day);

    // The parts of an operation line "[L] [H:M:S:MS.US] message"; false when it is not one (or a
    // time field is out of range).
    struct LineParts {
        char level = 0;
        unsigned long hours = 0, minutes = 0, seconds = 0, milliseconds = 0, microseconds = 0;
        size_t messageAt = 0;
    };
    static bool parseLine(const std::string& line, LineParts& parts);

private:
    std::vector<std::unique_ptr<logTypeBase>> m_sources;
};
