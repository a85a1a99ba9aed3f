// The file manager: settings, bundle version, switching, first lines, pruning, many threads.
#include "LogFileManager_mac.h"
#include "logtest_util.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace DODILogger;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using logtest::familyFiles;
using logtest::readLines;
using logtest::TempRoot;
using qx::cf::PropertyList;

namespace {

// Passed to writeLog as the line's time, so file names and first lines do not depend on the clock
// of the test machine.
const ptime kDay = time_from_string("2026-12-15 10:00:00.000000");
// The file with index 0 for the date of kDay.
const std::string kFirst = "QxMxfUserAgent_20261215.log";

// Needs a TempRoot that already exists, with its settings written, because init reads them from
// below that root. init comes before initLog4 so that the folder and limits are known when log
// files are handled.
std::unique_ptr<LogFileManagerMac> startManager(const char* source = "DODIUserAgent", const char* prefix = "QxMxfUserAgent_")
{
    auto m = std::make_unique<LogFileManagerMac>(std::wstring(source, source + strlen(source)), prefix);
    m->init();
    m->initLog4();
    return m;
}

// The keys put into a settings list, and the four values the manager must report after reading it.
struct SettingsCase {
    const char* name;
    std::function<void(PropertyList&)> fill;
    uint32_t level;
    const char* folder;
    uint32_t count;
    uint32_t size;
};

// Each row writes its own list and checks all four settings, so a key that is ignored must also
// leave the others at their defaults.
TEST(Settings, KeysAndDefaults)
{
    const SettingsCase cases[] = {
        {"empty list", [](PropertyList&) {}, 1, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"all keys",
         [](PropertyList& p) {
             // The four values all differ from the defaults, so a key that was skipped or stored
             // in the wrong field shows up.
             p.setInteger("LogLevel", 2);
             p.setString("LogFolder", "/var/log/qx/");
             p.setInteger("MaxLogFileNum", 5);
             p.setInteger("MaxLogFileSize", 300);
         },
         2, "/var/log/qx/", 5, 300},
        {"level 0", [](PropertyList& p) { p.setInteger("LogLevel", 0); }, 0, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"level 5 ignored", [](PropertyList& p) { p.setInteger("LogLevel", 5); }, 1, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"negative level ignored", [](PropertyList& p) { p.setInteger("LogLevel", -1); }, 1, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"zero count and size ignored",
         [](PropertyList& p) {
             // Zero is read successfully but not applied, so both limits stay at 32 and 10485760.
             p.setInteger("MaxLogFileNum", 0);
             p.setInteger("MaxLogFileSize", 0);
         },
         1, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"negative size kept as unsigned", [](PropertyList& p) { p.setInteger("MaxLogFileSize", -1); }, 1,
         QX_DEFAULT_LOG_FOLDER, 32, 4294967295u},
        {"folder gets its slash", [](PropertyList& p) { p.setString("LogFolder", "/x/y"); }, 1, "/x/y/", 32, 10485760},
        {"empty folder ignored", [](PropertyList& p) { p.setString("LogFolder", ""); }, 1, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"folder without an 8-bit form ignored", [](PropertyList& p) { p.setString("LogFolder", "/L\xC3\xB6gs/"); }, 1,
         QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"keys of another type are absent",
         [](PropertyList& p) {
             // Nothing is converted between types: the string "2" does not become level 2, and the
             // boolean true does not become a count of 1.
             p.setString("LogLevel", "2");
             p.setInteger("LogFolder", 3);
             p.setBool("MaxLogFileNum", true);
             p.setString("MaxLogFileSize", "300");
         },
         1, QX_DEFAULT_LOG_FOLDER, 32, 10485760},
        {"real numbers are cut", [](PropertyList& p) { p.setReal("MaxLogFileSize", 300.9); }, 1, QX_DEFAULT_LOG_FOLDER, 32, 300},
    };
    for (const SettingsCase& c : cases) {
        // A new root for each row keeps one row's list from reaching the next.
        TempRoot root;
        root.writeSettings(c.fill);
        LogFileManagerMac m(L"DODIUserAgent", "QxMxfUserAgent_");
        m.init();
        EXPECT_EQ(m.logLevel(), c.level) << c.name;
        EXPECT_EQ(m.logFolder(), c.folder) << c.name;
        // The folder from the list is placed below the root as it stands, with its leading slash
        // serving as the separator.
        EXPECT_EQ(m.logFolderPath(), root.path() + c.folder) << c.name;
        EXPECT_EQ(m.maxLogFileNum(), c.count) << c.name;
        EXPECT_EQ(m.maxLogFileSize(), c.size) << c.name;
    }
}

// The three inputs fail at different points: no file at all, text that is not a property list, and
// a well-formed list whose top level is an array instead of a dictionary.
TEST(Settings, MissingOrBrokenListGivesDefaults)
{
    for (const char* content : {static_cast<const char*>(nullptr), "garbage", "<plist><array><integer>2</integer></array></plist>"}) {
        TempRoot root;
        if (content) {
            std::string path = root.path() + QX_SETTINGS_LIST_PATH;
            // Without the parent folder the ofstream would fail silently, and the case would only
            // repeat the one with no file.
            logtest::fs::create_directories(logtest::fs::path(path).parent_path());
            // The temporary stream is closed at the end of this statement, so the content is on
            // disk before init reads it.
            std::ofstream(path) << content;
        }
        LogFileManagerMac m(L"DODIUserAgent", "QxMxfUserAgent_");
        m.init();
        EXPECT_EQ(m.logLevel(), 1u);
        EXPECT_EQ(m.logFolder(), QX_DEFAULT_LOG_FOLDER);
        EXPECT_EQ(m.maxLogFileNum(), 32u);
        EXPECT_EQ(m.maxLogFileSize(), 10485760u);
    }
}

// Level 0 lets nothing through, 1 everything except LOG_DEBUG, and 2 everything. The cast values 0
// and 8 are treated like any level other than LOG_DEBUG.
TEST(Settings, LevelFilter)
{
    const LOG_LEVEL levels[] = {LOG_LEVEL(0), LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_HISTORY_SUCCESS,
                                LOG_HISTORY_WARNING, LOG_HISTORY_FAILURE, LOG_LEVEL(8)};
    for (int setting : {0, 1, 2}) {
        TempRoot root;
        root.writeSettings([&](PropertyList& p) { p.setInteger("LogLevel", setting); });
        LogFileManagerMac m(L"DODIUserAgent", "QxMxfUserAgent_");
        m.init();
        for (LOG_LEVEL level : levels) {
            bool expected = setting == 2 || (setting == 1 && level != LOG_DEBUG);
            EXPECT_EQ(m.isOutput(level, TARGET_AGENT), expected) << "LogLevel " << setting << " level " << level;
        }
    }
}

// The two bundles carry different versions, 1.2.3 and 0.9, so the result tells which path was
// read.
TEST(Version, ChosenBySystemVersion)
{
    struct Case {
        const char* system;  // QX_GESTALT_SYSTEM_VERSION, nullptr: default
        bool newInfo, oldInfo;
        const wchar_t* expected;
    };
    // The last two rows have just the bundle that the system version does not select. The version
    // stays empty there, since the other path is not tried as a substitute.
    const Case cases[] = {
        {nullptr, true, true, L"1.2.3"},
        {"10.11", true, true, L"1.2.3"},
        {"11.0", true, true, L"1.2.3"},
        {"10.10", true, true, L"0.9"},
        {"unreadable", true, true, L"0.9"},
        {nullptr, false, true, L""},
        {"10.9", true, false, L""},
    };
    for (const Case& c : cases) {
        TempRoot root;
        if (c.newInfo)
            root.writeBundleVersion("1.2.3");
        if (c.oldInfo)
            root.writeBundleVersion("0.9", true);
        // The variable belongs to the whole process, so it is set just for init and removed again
        // before the checks; otherwise a later row with a null system would inherit it.
        if (c.system)
            setenv("QX_GESTALT_SYSTEM_VERSION", c.system, 1);
        LogFileManagerMac m(L"DODIUserAgent", "QxMxfUserAgent_");
        m.init();
        unsetenv("QX_GESTALT_SYSTEM_VERSION");
        EXPECT_EQ(m.version(), c.expected) << (c.system ? c.system : "(default)");
        // An unknown version still leaves the "Version=" label at the end of the line.
        EXPECT_EQ(m.getWriteFirstLine(time_from_string("2026-01-05 00:00:00")),
                  std::wstring(L"#Date=2026/01/05, Source=DODIUserAgent, Version=") + c.expected);
    }
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty root of
// its own.
class LogFiles : public ::testing::Test {
protected:
    // Must run before startManager, which reads these values. The fixed bundle version also gives
    // the first line a known length, on which the size calculation in
    // SwitchesBySizeWithoutIndexOne depends.
    void settings(uint32_t size, uint32_t count = 32)
    {
        root.writeSettings([&](PropertyList& p) {
            p.setInteger("MaxLogFileSize", size);
            p.setInteger("MaxLogFileNum", count);
        });
        root.writeBundleVersion("1.2.3");
    }
    std::string folder() const { return root.logFolder(); }
    TempRoot root;
};

// The limit is 75 bytes. The first line and one text line make 54 + 21 = 75, which is not over it,
// so a second text line follows and brings the file to 96. The third line finds the file over the
// limit and opens the next one, whose index is 2. Five lines therefore spread as two, two and one.
TEST_F(LogFiles, SwitchesBySizeWithoutIndexOne)
{
    // The first line takes 53 bytes and a line end, each line below 20 bytes and a line end.
    settings(54 + 21);
    auto m = startManager();
    const std::wstring l = L"[I] 0123456789abcde";  // 19 characters
    for (int i = 0; i < 5; ++i)
        m->writeLog(kDay, l + wchar_t(L'0' + i));
    // A file whose size equals the limit takes one more line; past the limit the next file starts.
    EXPECT_EQ(familyFiles(folder(), "QxMxfUserAgent_"),
              (std::vector<std::string>{kFirst, "QxMxfUserAgent_20261215_2.log", "QxMxfUserAgent_20261215_3.log"}));
    const std::string firstLine = "#Date=2026/12/15, Source=DODIUserAgent, Version=1.2.3";
    EXPECT_EQ(readLines(folder() + kFirst),
              (std::vector<std::string>{firstLine, "[I] 0123456789abcde0", "[I] 0123456789abcde1"}));
    EXPECT_EQ(readLines(folder() + "QxMxfUserAgent_20261215_2.log"),
              (std::vector<std::string>{firstLine, "[I] 0123456789abcde2", "[I] 0123456789abcde3"}));
    EXPECT_EQ(readLines(folder() + "QxMxfUserAgent_20261215_3.log"),
              (std::vector<std::string>{firstLine, "[I] 0123456789abcde4"}));
}

// Each startManager() result is a temporary destroyed at the end of its statement, so every line
// here comes from a new manager that has to find the day's file in the folder.
TEST_F(LogFiles, RestartContinuesTheDaysFileWithoutASecondFirstLine)
{
    settings(1000);
    startManager()->writeLog(kDay, L"one");
    startManager()->writeLog(kDay, L"two");
    EXPECT_EQ(familyFiles(folder(), "QxMxfUserAgent_"), std::vector<std::string>{kFirst});
    auto lines = readLines(folder() + kFirst);
    // One first line and the two texts; a repeated first line would make it four.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "one");
    EXPECT_EQ(lines[2], "two");

    // The day's highest file is full: a restart starts the next one.
    logtest::touch(folder() + "QxMxfUserAgent_20261215_4.log", 1001);
    // At 1001 bytes the file with index 4 is over the limit of 1000. The next index follows the
    // highest one present, so it is 5, although 2 and 3 are unused and the day's first file still
    // has room.
    startManager()->writeLog(kDay, L"three");
    EXPECT_EQ(readLines(folder() + "QxMxfUserAgent_20261215_5.log").at(1), "three");
}

// On this platform an open descriptor keeps accepting writes after its file is unlinked, and such
// lines vanish. The manager has to notice the missing path before it writes "two".
TEST_F(LogFiles, DeletedFileIsCreatedAgainWithAFirstLine)
{
    settings(1000);
    auto m = startManager();
    m->writeLog(kDay, L"one");
    logtest::fs::remove(folder() + kFirst);
    m->writeLog(kDay, L"two");
    auto lines = readLines(folder() + kFirst);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 17), "#Date=2026/12/15,");
    EXPECT_EQ(lines[1], "two");
}

// The date is taken from the time given with the line. Both files stay far below 1000 bytes, so
// the change of date alone causes the switch.
TEST_F(LogFiles, MidnightStartsTheNewDatesFile)
{
    settings(1000);
    auto m = startManager();
    m->writeLog(time_from_string("2026-12-15 23:59:59.999999"), L"late");
    m->writeLog(time_from_string("2026-12-16 00:00:00.000500"), L"early");
    EXPECT_EQ(readLines(folder() + kFirst).at(1), "late");
    auto next = readLines(folder() + "QxMxfUserAgent_20261216.log");
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], "#Date=2026/12/16, Source=DODIUserAgent, Version=1.2.3");
    EXPECT_EQ(next[1], "early");
}

// Five of the files are valid members of the family, and the limit is three. By date, then index,
// the newest are 20261215_10, 20261215 and 20261214_2, so 20261213 and 20261214 go.
TEST_F(LogFiles, PruningKeepsTheNewestOfTheFamilyOnly)
{
    settings(1000, 3);
    logtest::fs::create_directories(folder());
    const char* existing[] = {"QxMxfUserAgent_20261213.log", "QxMxfUserAgent_20261214_2.log", "QxMxfUserAgent_20261214.log",
                              "QxMxfUserAgent_20261215.log", "QxMxfUserAgent_20261215_10.log", "UTILITY_20261201.log",
                              "UTILITY_20261202.log", "QxMxfUserAgent_2026121.log", "QxMxfUserAgent_20261201_1.log",
                              "QxMxfUserAgent_20261201_02.log", "QxMxfUserAgent_20261201.LOG", "QxMxfUserAgent_20261201_99999999999.log"};
    for (const char* n : existing)
        logtest::touch(folder() + n);
    logtest::fs::create_directories(folder() + "QxMxfUserAgent_20261101.log");  // a folder is not a log file

    auto m = startManager();  // prunes at start
    auto left = familyFiles(folder(), "QxMxfUserAgent_");
    // Compared as sets, so the listing order does not matter. The badly formed names and the
    // folder neither count toward the limit nor get deleted, however old their dates are.
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{"QxMxfUserAgent_20261101.log", "QxMxfUserAgent_20261201.LOG",
                                        "QxMxfUserAgent_20261201_02.log", "QxMxfUserAgent_20261201_1.log",
                                        "QxMxfUserAgent_20261201_99999999999.log", "QxMxfUserAgent_2026121.log",
                                        "QxMxfUserAgent_20261214_2.log", "QxMxfUserAgent_20261215.log",
                                        "QxMxfUserAgent_20261215_10.log"}));
    // The other family shares the folder, but its files stay even though they are older than those
    // removed.
    EXPECT_EQ(familyFiles(folder(), "UTILITY_"), (std::vector<std::string>{"UTILITY_20261201.log", "UTILITY_20261202.log"}));

    // After a switch the new file counts among the three kept.
    m->writeLog(time_from_string("2026-12-16 08:00:00"), L"new day");
    // The file of the 16th joins 20261215 and 20261215_10 as the three kept, which pushes out
    // 20261214_2.
    auto agent = familyFiles(folder(), "QxMxfUserAgent_");
    EXPECT_EQ(std::count(agent.begin(), agent.end(), "QxMxfUserAgent_20261214_2.log"), 0);
    EXPECT_EQ(std::count(agent.begin(), agent.end(), "QxMxfUserAgent_20261216.log"), 1);
    EXPECT_EQ(std::count(agent.begin(), agent.end(), "QxMxfUserAgent_20261201_99999999999.log"), 1);
}

// Every prepared file has 11 bytes against a limit of 10, so none can be continued. After 65535
// comes 65536; an index cut to 16 bits would wrap to 0 and land in the day's first file again.
TEST_F(LogFiles, LargeIndexesDoNotWrapAround)
{
    settings(10);
    logtest::fs::create_directories(folder());
    logtest::touch(folder() + kFirst, 11);
    logtest::touch(folder() + "QxMxfUserAgent_20261215_65535.log", 11);
    logtest::touch(folder() + "QxMxfUserAgent_20261215_99999999999999999999.log", 11);  // not of the family
    auto m = startManager();
    m->writeLog(kDay, L"after 65535");
    EXPECT_EQ(readLines(folder() + "QxMxfUserAgent_20261215_65536.log").at(1), "after 65535");
    // Still the single run of filler characters, with nothing appended.
    EXPECT_EQ(readLines(folder() + kFirst).size(), 1u);  // the day's first file was not reused

    // This is the largest 32-bit index, so there is no number left for a next file, and adding one
    // would wrap to 0.
    logtest::touch(folder() + "QxMxfUserAgent_20261215_4294967295.log", 11);
    auto m2 = startManager();
    m2->writeLog(kDay, L"at the last index");
    auto last = readLines(folder() + "QxMxfUserAgent_20261215_4294967295.log");
    // The filler has no line end, so the text joins it on one line. A count of one also shows that
    // no first line was put into the existing file.
    ASSERT_EQ(last.size(), 1u);  // no new file: it stays with the last index
    EXPECT_EQ(last[0], "xxxxxxxxxxxat the last index");
}

// A plain file stands where a parent folder is needed, so creating the log folder fails whatever
// the user's permissions are. writeLog must take this without throwing.
TEST_F(LogFiles, UnusableFolderLosesLinesQuietlyAndRecovers)
{
    logtest::touch(root.path() + "/blocker");
    root.writeSettings([&](PropertyList& p) { p.setString("LogFolder", "/blocker/logs"); });
    auto m = startManager();
    m->writeLog(kDay, L"lost");  // the folder cannot be made under a file: nothing is written
    // The record names the file that was meant to be opened, so a valid record does not prove that
    // the file exists.
    EXPECT_TRUE(m->currentFile().valid);
    logtest::fs::remove(root.path() + "/blocker");
    m->writeLog(kDay, L"kept");  // the file does not exist: the next line switches again
    auto lines = readLines(root.path() + "/blocker/logs/" + kFirst);
    // The first line and "kept": the line written during the failure is not held back and written
    // later.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "kept");
}

// Eight threads write 1200 numbered lines through one manager while the small size limit forces
// frequent switches. The count limit of 100000 keeps pruning from deleting files whose lines would
// then look lost.
TEST_F(LogFiles, ManyThreadsOfOneCopyLoseNoLine)
{
    settings(2000, 100000);
    auto m = startManager();
    const int threads = 8, perThread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // The thread and line numbers form a unique key, and the length follows from the
                // line number, so a reader can check each line by itself. For i = 7 there are (7 %
                // 5) * 300 = 600 characters after the key.
                std::wstring text = L"t" + std::to_wstring(t) + L" n" + std::to_wstring(i) + L" ";
                text += std::wstring(size_t(i % 5) * 300, L'\u00E9');
                m->writeLog(kDay, text);
            }
        });
    }
    for (auto& w : workers)
        w.join();

    // Filled after all threads have joined, so it needs no lock.
    std::map<std::string, int> seen;
    auto files = familyFiles(folder(), "QxMxfUserAgent_");
    // The texts come to about 1.4 million bytes against a limit of 2000 per file; just a few files
    // would mean that switching had stopped.
    EXPECT_GT(files.size(), 5u);
    for (const std::string& f : files) {
        bool ended = false;
        auto lines = readLines(folder() + f, &ended);
        EXPECT_TRUE(ended) << f;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(0, 6), "#Date=") << f;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // The position of the second space, which ends the key: in "t3 n7 ..." it is 5, and
            // the filler starts at 6.
            size_t sp = l.find(' ', l.find(' ') + 1);
            ASSERT_NE(sp, std::string::npos) << l.substr(0, 40);
            ++seen[l.substr(0, sp)];
            // std::stoul stops at the space after the number, so the filler is not read as part of
            // it.
            size_t n = std::stoul(l.substr(l.find(" n") + 2));
            // For n = 7 the filler is 600 characters or 1200 bytes. A line that was cut short or
            // mixed with another thread's text would miss this length.
            EXPECT_EQ(l.size() - sp - 1, (n % 5) * 300 * 2) << l.substr(0, 20);  // each é is two bytes
        }
    }
    // 1200 different keys mean that no line was lost, and the loop below shows that none was
    // written twice, for example once on each side of a switch.
    EXPECT_EQ(seen.size(), size_t(threads * perThread));
    for (auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << key;
}

} // namespace
