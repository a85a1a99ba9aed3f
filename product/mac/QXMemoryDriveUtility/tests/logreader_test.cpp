// The operation-log reader over log folders made here: which file names give days, which lines
// reach the handler, in which order, and that odd folder entries never stop or hang it.
#include "DODILogReader.h"
#include "MyHandler.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace bpt = boost::posix_time;
namespace bg = boost::gregorian;

namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement and
// complete before a reader opens it. Binary mode keeps the bytes as given.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// line('1', "09:00:00:000.000", "agent") gives "[1] [09:00:00:000.000] PID:1 agent" and a newline.
// The handler keeps "PID:1 " as part of the message, so expected messages begin with it. The
// leading std::string makes each + join text; a bare "[" + level would be pointer arithmetic.
std::string line(char level, const std::string& time, const std::string& message)
{
    return std::string("[") + level + "] [" + time + "] PID:1 " + message + "\n";
}

// Keeps the order Start() returns, so comparing the result checks the sorting as well as the set
// of days.
std::vector<std::string> days(MyHandler& handler)
{
    std::vector<std::string> out;
    for (const auto& d : handler.Start())
        out.push_back(bg::to_iso_extended_string(d.date()));
    return out;
}

// Midnight at the start of the day; bg::date throws if there is no such date.
bpt::ptime dayOf(int y, int m, int d)
{
    return bpt::ptime(bg::date(y, m, d));
}

} // namespace

TEST(LogReader, FileNamesGiveDaysNewestFirst)
{
    struct Case {
        const char* name;
        bool counts;
    } cases[] = {
        {"UTILITY_20130405.log", true},
        {"UTILITY_20130405_2.log", true},
        {"QxMxfUserAgent_20130406.log", true},
        {"UTILITY_20130407_12.log", true},
        {"UTILITY_20130410_1.log", false},      // continuation numbers start at 2
        {"UTILITY_20130411_x.log", false},
        {"UTILITY_20130412_2x.log", false},
        {"UTILITY_2013045.log", false},         // seven digits
        {"UTILITY_20131341.log", false},        // no such date
        {"UTILITY_2013O413.log", false},        // a letter among the digits
        {"UTILITY_20130414.log.bz2", false},    // not the pattern
        {"UTILITY_20130415_99999999999999999999.log", false}, // too large for a number
        {"Other_20130416.log", false},
    };
    qxtest::TempDir dir("qxlogreader");
    // All the names share one folder, and each refused name has a date of its own, so one wrongly
    // accepted shows up in the result as an extra day that identifies it.
    for (const auto& c : cases)
        writeFile(dir.path + "/" + c.name, "#Date=x\n");
    ::mkdir((dir.path + "/UTILITY_20130417.log").c_str(), 0755); // a folder named like a log file
    MyHandler handler(dir.path);
    // Four files are accepted but only three days expected: UTILITY_20130405.log and its
    // continuation _2 fall on the same day, which is listed once.
    const std::vector<std::string> expected{"2013-04-07", "2013-04-06", "2013-04-05"};
    EXPECT_EQ(days(handler), expected);
}

TEST(LogReader, EmptyOrMissingFolderGivesNoDays)
{
    qxtest::TempDir dir("qxlogreader");
    MyHandler empty(dir.path);
    EXPECT_TRUE(empty.Start().empty());
    MyHandler missing(dir.path + "/none");
    EXPECT_TRUE(missing.Start().empty());
    // Asking for a day in a folder that does not exist must simply leave the handler without
    // messages.
    missing.updateLogs(dayOf(2013, 4, 5));
    EXPECT_TRUE(missing.m_messages.empty());
}

TEST(LogReader, LinesOfTheDayInSourceFileAndLineOrder)
{
    qxtest::TempDir dir("qxlogreader");
    writeFile(dir.path + "/UTILITY_20130405.log",
              "#Date=2013/04/05\n" + line('1', "14:05:09:123.000", "utility first") +
                  line('E', "14:05:10:000.000", "an error line") + line('D', "14:05:11:000.000", "debug") +
                  line('3', "23:59:59:999.000", "utility failed"));
    writeFile(dir.path + "/UTILITY_20130405_2.log", line('2', "01:00:00:000.000", "continued"));
    writeFile(dir.path + "/QxMxfUserAgent_20130405.log", line('1', "09:00:00:000.000", "agent"));
    writeFile(dir.path + "/UTILITY_20130406.log", line('1', "10:00:00:000.000", "next day"));
    MyHandler handler(dir.path);
    handler.updateLogs(dayOf(2013, 4, 5));
    // Two lines from the first utility file, one from its continuation and one from the agent. The
    // #Date header, the E and D lines and the next day's file add nothing. A fatal check, because
    // the code below indexes the messages.
    ASSERT_EQ(handler.m_messages.size(), 4u);
    EXPECT_EQ(handler.m_levels.size(), 4u);
    EXPECT_EQ(handler.m_times.size(), 4u);
    // The agent's file first; the utility's two files in the folder's order, lines in file order.
    EXPECT_EQ(handler.m_messages[0], "PID:1 agent");
    // The folder may list the two utility files in either order, so their messages are sorted
    // before comparing.
    std::vector<std::string> utility(handler.m_messages.begin() + 1, handler.m_messages.end());
    std::sort(utility.begin(), utility.end());
    EXPECT_EQ(utility, (std::vector<std::string>{"PID:1 continued", "PID:1 utility failed", "PID:1 utility first"}));
    // Levels, times and messages share an index. The message is searched for because its position
    // depends on the folder's order.
    for (size_t i = 0; i < handler.m_messages.size(); ++i) {
        if (handler.m_messages[i] == "PID:1 utility first") {
            EXPECT_EQ(handler.m_levels[i], "1");
            // The line holds only a time; the date is that of the day. Milliseconds 123 and the
            // fraction 000 join into the six digits .123000.
            EXPECT_EQ(handler.m_times[i], "2013-Apr-05 14:05:09.123000");
        }
        if (handler.m_messages[i] == "PID:1 utility failed") {
            EXPECT_EQ(handler.m_levels[i], "3");
        }
    }
}

TEST(LogReader, LineParts)
{
    struct Case {
        const char* text;
        bool ok;
        char level;
        // The last field of the time splits at its dot: "999.999" gives ms 999 and us 999.
        unsigned long h, m, s, ms, us;
        const char* message;
    } cases[] = {
        {"[1] [14:05:09:123.000] hello", true, '1', 14, 5, 9, 123, 0, "hello"},
        {"[2] [00:00:00:000.000]   spaced", true, '2', 0, 0, 0, 0, 0, "spaced"},
        {"[3] [23:59:59:999.999]", true, '3', 23, 59, 59, 999, 999, ""},
        {"[1] [24:00:00:000.000] hour", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [10:60:00:000.000] minute", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [10:00:60:000.000] second", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [10:00:00:1000.000] millisecond", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [99999999999999999999999:00:00:000.000] huge", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [10:00:00:000.99999999999999999999] huge fraction", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [10:-1:00:000.000] sign", false, 0, 0, 0, 0, 0, 0, ""},
        {"[1] [10:00:00:000] no fraction", false, 0, 0, 0, 0, 0, 0, ""},
        {"#Date=2013/04/05", false, 0, 0, 0, 0, 0, 0, ""},
        {"", false, 0, 0, 0, 0, 0, 0, ""},
        {"[", false, 0, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DODILogReader::LineParts parts;
        const std::string text = c.text;
        // A fatal check: a wrong answer ends the test at this case, which the trace names.
        ASSERT_EQ(DODILogReader::parseLine(text, parts), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(parts.level, c.level);
        EXPECT_EQ(parts.hours, c.h);
        EXPECT_EQ(parts.minutes, c.m);
        EXPECT_EQ(parts.seconds, c.s);
        EXPECT_EQ(parts.milliseconds, c.ms);
        EXPECT_EQ(parts.microseconds, c.us);
        // messageAt is an offset into the parsed text, past the blanks after the bracket. With no
        // message it may be at most the text's length, or substr would throw.
        EXPECT_EQ(text.substr(parts.messageAt), c.message);
    }
}

TEST(LogReader, OddEntriesChangeNothingAndHangNothing)
{
    qxtest::TempDir dir("qxlogreader");
    // Only the first line is valid. Hour 25 and millisecond 5000 must be dropped, not carried over
    // into a later time.
    writeFile(dir.path + "/UTILITY_20130405.log",
              line('1', "10:00:00:000.000", "good") + line('1', "25:00:00:000.000", "bad hour") +
                  line('1', "10:00:00:5000.000", "bad millisecond"));
    // A FIFO and a huge continuation number, both named like the day's log files.
    ASSERT_EQ(::mkfifo((dir.path + "/UTILITY_20130405_3.log").c_str(), 0644), 0);
    // 4294967298 is 2^32 + 2, so cut to 32 bits it would pass as continuation number 2 and its
    // line would reach the handler.
    writeFile(dir.path + "/UTILITY_20130405_4294967298.log", line('1', "11:00:00:000.000", "huge"));
    MyHandler handler(dir.path);
    EXPECT_EQ(days(handler), std::vector<std::string>{"2013-04-05"});
    handler.updateLogs(dayOf(2013, 4, 5));
    EXPECT_EQ(handler.m_messages, std::vector<std::string>{"PID:1 good"});
}

// The path goes straight to parseLogFile, without a folder listing to filter it first, so the
// function itself must refuse the FIFO. With no writer, an ordinary blocking open for reading
// would wait forever.
TEST(LogReader, FileSwappedForAFifoIsRefusedWithoutBlocking)
{
    qxtest::TempDir dir("qxlogreader");
    const std::string path = dir.path + "/UTILITY_20130405.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    struct Count : DODILogReader::LogMessageParser {
        int lines = 0;
        void LogMessageParse(const std::string&) override { ++lines; }
    } count;
    EXPECT_FALSE(DODILogReader::parseLogFile(path, count));
    EXPECT_FALSE(DODILogReader::parseLogFile(dir.path + "/missing.log", count));
    // Neither refused path may have handed a line to the callback.
    EXPECT_EQ(count.lines, 0);
}
