/*
 * Turns dated log files into a set of days and, for one chosen day, into a stream of timed
 * messages. Listing the days scans the folder and leaves each source a list of files with their
 * dates; asking for a day's messages walks only that list, so the listing has to run first. Each
 * matching file is pushed through a Boost filter chain that calls back into the source line by
 * line, and the source passes the lines that parse on to the handler. The handler and day are held
 * in the source during that walk, so one source cannot serve two walks at once.
 */
#include "DODILogReader.h"

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/device/null.hpp>
#include <boost/iostreams/filter/line.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;
namespace bpt = boost::posix_time;
namespace bg = boost::gregorian;

namespace {

// Passes every line to the parser and on unchanged.
class LogMessageFilter : public boost::iostreams::line_filter {
public:
    explicit LogMessageFilter(DODILogReader::LogMessageParser* parser) : m_parser(parser) {}

private:
    std::string do_filter(const std::string& line) override
    {
        m_parser->LogMessageParse(line);
        return line;
    }
    // Borrowed, not owned: the chain keeps its own copy of the filter, so the parser must outlive
    // the stream.
    DODILogReader::LogMessageParser* m_parser;
};

bool allDigits(const std::string& text)
{
    // Without this an empty text would pass the loop and count as a number.
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Blanks, then at least one digit; the value must fit an unsigned long.
bool readNumber(const std::string& line, size_t& at, unsigned long& value)
{
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    const size_t start = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
        ++at;
    if (at == start)
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    value = std::strtoul(line.substr(start, at - start).c_str(), nullptr, 10);
    return errno != ERANGE;
}

// Moves the cursor only on a match.
bool expect(const std::string& line, size_t& at, char c)
{
    if (at >= line.size() || line[at] != c)
        return false;
    ++at;
    return true;
}

void skipBlanks(const std::string& line, size_t& at)
{
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
}

} // namespace

// ---- sources ----

void DODILogReader::logTypeBase::getLogFileList(std::vector<std::string>& paths) const
{
    paths.clear();
    std::error_code ec;
    // With an error code the iterator does not throw: a folder that cannot be opened yields an
    // empty list.
    fs::directory_iterator it(m_folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Regular files only: a FIFO or device named like a log file would block the reader.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (::fnmatch(m_pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        paths.push_back(m_folder + "/" + name);
    }
}

void DODILogReader::LogTypeFile::pushLogDates(DateSet& dates)
{
    // Rebuilt on each listing, so files deleted since the last one drop out.
    m_files.clear();
    std::vector<std::string> paths;
    getLogFileList(paths);
    for (const auto& path : paths) {
        bg::date day;
        if (!dayOfFileName(fs::path(path).filename().string(), day))
            continue;
        // Midnight of the day, so a file and its continuations share one entry in the set while
        // each stays in m_files.
        dates.insert(bpt::ptime(day));
        m_files.emplace_back(path, day);
    }
}

void DODILogReader::LogTypeFile::getLogMessage(Handler& handler, const bpt::ptime& day)
{
    m_handler = &handler;
    m_day = day.date();
    for (const auto& file : m_files)
        if (file.second == m_day)
            parseLogFile(file.first, *this);
    // The handler belongs to the caller; once cleared, LogMessageParse drops any line instead of
    // using an old pointer.
    m_handler = nullptr;
}

void DODILogReader::LogTypeFile::LogMessageParse(const std::string& line)
{
    LineParts parts;
    if (!m_handler || !parseLine(line, parts))
        return;
    if (parts.level != '1' && parts.level != '2' && parts.level != '3')
        return;
    // The last two fields are whole counts, not decimal digits: "[9:05:07:250.30]" gives 250 ms
    // plus 30 us, that is 09:05:07.250030.
    const bpt::ptime time = bpt::ptime(m_day) + bpt::hours(long(parts.hours)) + bpt::minutes(long(parts.minutes)) +
                            bpt::seconds(long(parts.seconds)) + bpt::milliseconds(long(parts.milliseconds)) +
                            bpt::microseconds(long(parts.microseconds));
    (*m_handler)(std::string(1, parts.level), time, line.substr(parts.messageAt));
}

// ---- reader ----

DODILogReader::DODILogReader(const std::string& folder)
{
    m_sources.emplace_back(new LogTypeFile(folder, "QxMxfUserAgent_*.log"));
    m_sources.emplace_back(new LogTypeFile(folder, "UTILITY_*.log"));
}

DODILogReader::~DODILogReader() {}

bool DODILogReader::getLogDateList(DateSet& dates)
{
    dates.clear();
    for (auto& source : m_sources)
        source->pushLogDates(dates);
    return true;
}

bool DODILogReader::getLogMessage(Handler& handler, const bpt::ptime& day)
{
    // Lines arrive file by file and are not merged by time across files or sources.
    for (auto& source : m_sources)
        source->getLogMessage(handler, day);
    return true;
}

bool DODILogReader::parseLogFile(const std::string& path, LogMessageParser& parser)
{
    // Opened without waiting and checked on the open descriptor, so a file swapped for a FIFO
    // between the listing and here cannot block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The descriptor has no other owner yet, so it is closed here.
        if (fd >= 0)
            ::close(fd);
        std::cerr << "invalid input file name." << std::endl;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the source owns the descriptor and closes it.
    boost::iostreams::file_descriptor_source file(fd, boost::iostreams::close_handle);
    boost::iostreams::filtering_ostream out;
    out.push(LogMessageFilter(&parser));
    // The chain needs a device at its end before data can flow; the text itself is discarded, as
    // only the parser's calls matter.
    out.push(boost::iostreams::null_sink());
    try {
        boost::iostreams::copy(file, out, 4096);
    } catch (const std::exception&) {
        // A read error ends this file; the lines read so far were delivered.
    }
    return true;
}

bool DODILogReader::dayOfFileName(const std::string& fileName, bg::date& day)
{
    const size_t dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const size_t first = stem.find('_');
    if (first == std::string::npos)
        return false;
    // For "UTILITY_20130405_2.log" the underscores are at 7 and 16, so the date is the 8
    // characters from 8 and the number is "2".
    const size_t second = stem.find('_', first + 1);
    const std::string dateText =
        stem.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (dateText.size() != 8 || !allDigits(dateText))
        return false;
    if (second != std::string::npos) {
        // The logger's continuation files "_2", "_3", ...; a number too large for an int is no
        // continuation number.
        const std::string number = stem.substr(second + 1);
        // The digit and length checks come first so that stol cannot throw.
        if (!allDigits(number) || number.size() > 9 || std::stol(number) < 2)
            return false;
    }
    try {
        // Eight digits may still be no date: "20130231" throws and is refused.
        day = bg::from_undelimited_string(dateText);
    } catch (const std::exception&) {
        return false;
    }
    return !day.is_special();
}

bool DODILogReader::parseLine(const std::string& line, LineParts& parts)
{
    size_t at = 0;
    if (!expect(line, at, '[') || at >= line.size())
        return false;
    // Any character is taken as the level here; LogMessageParse narrows it to 1, 2 or 3.
    parts.level = line[at++];
    if (!expect(line, at, ']'))
        return false;
    skipBlanks(line, at);
    if (!expect(line, at, '[') || !readNumber(line, at, parts.hours) || !expect(line, at, ':') ||
        !readNumber(line, at, parts.minutes) || !expect(line, at, ':') || !readNumber(line, at, parts.seconds) ||
        !expect(line, at, ':') || !readNumber(line, at, parts.milliseconds) || !expect(line, at, '.') ||
        !readNumber(line, at, parts.microseconds) || !expect(line, at, ']'))
        return false;
    // A time outside its day (or a fraction beyond a second) is no time of that day.
    if (parts.hours > 23 || parts.minutes > 59 || parts.seconds > 59 || parts.milliseconds > 999 ||
        parts.microseconds > 999999)
        return false;
    skipBlanks(line, at);
    // May equal the line's length when no message follows; substr then gives an empty text.
    parts.messageAt = at;
    return true;
}
