// Whole programs writing through DODILogger::WriteLog (qxlogwrite), one at a time and at once.
#include "logtest_util.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>


using logtest::familyFiles;
using logtest::readLines;
using logtest::TempRoot;
using qx::cf::PropertyList;

namespace {

const std::string kWriter = QXLOGWRITE_PATH;

// The local date in the form used in log file names, for example 20261205. The casts are needed
// because the date parts are class types, which printf-style arguments cannot take as numbers.
std::string today()
{
    auto d = boost::posix_time::microsec_clock::local_time().date();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", int(d.year()), int(d.month()), int(d.day()));
    return text;
}

// Turns a date such as 20261205 into "#Date=2026/12/05" and adds source and version; `date` needs
// its full eight digits.
std::string firstLineOf(const std::string& date, const char* source, const char* version)
{
    return "#Date=" + date.substr(0, 4) + "/" + date.substr(4, 2) + "/" + date.substr(6, 2) + ", Source=" + source +
           ", Version=" + version;
}

// "[I] [hh:mm:ss:mmm.000] PID:n qxlogwrite.cpp:line main() ", then the message.
const std::vector<std::string> kHead = {"[I] [##:##:##:###.000] PID:+ qxlogwrite.cpp:+ main() "};

TEST(WriteLog, ThirtyLinesUnderThreeHundredBytes)
{
    TempRoot root;
    root.writeSettings([](PropertyList& p) { p.setInteger("MaxLogFileSize", 300); });
    root.writeBundleVersion("1.2.3");
    // The date is taken before the run and compared afterwards. If midnight falls in between, the
    // names and first lines may carry either date, so the test is skipped.
    const std::string date = today();
    ASSERT_EQ(logtest::run({kWriter, "--count", "30"}), 0);
    if (today() != date)
        GTEST_SKIP() << "the day changed while writing";

    const std::string base = "QxMxfUserAgent_" + date;
    auto files = familyFiles(root.logFolder(), "QxMxfUserAgent_");
    ASSERT_GE(files.size(), 3u);
    // Runs on across the files, so a line that is lost, doubled or out of order at a change of
    // file shows up as a wrong number.
    int seq = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // The first file of a day has no index and the second one has "_2", hence i + 1.
        EXPECT_EQ(files[i], i == 0 ? base + ".log" : base + "_" + std::to_string(i + 1) + ".log");
        const std::string path = root.logFolder() + files[i];
        bool ended = false;
        auto lines = readLines(path, &ended);
        EXPECT_TRUE(ended);
        ASSERT_GE(lines.size(), 2u) << files[i];
        EXPECT_EQ(lines[0], firstLineOf(date, "DODIUserAgent", "1.2.3"));
        for (size_t k = 1; k < lines.size(); ++k) {
            std::string msg;
            ASSERT_TRUE(logtest::splitLine(lines[k], kHead, msg)) << lines[k];
            char expected[32];
            std::snprintf(expected, sizeof expected, "line seq=%06d", seq++);
            EXPECT_EQ(msg, expected);
        }
        // Each file passes the limit by its last line at most.
        auto size = logtest::fs::file_size(path);
        // The last file is left out because it may still have room. For the others, the size is
        // checked before a line is added: with a first line of 54 bytes and lines of about 75,
        // three lines give 279, still within 300, so a fourth follows and the file ends at about
        // 354. Without that last line and its newline it must be within the limit.
        if (i + 1 < files.size()) {
            EXPECT_GT(size, 300u);
            EXPECT_LE(size - lines.back().size() - 1, 300u);
        }
    }
    EXPECT_EQ(seq, 30);
}

TEST(WriteLog, NonAsciiReachesTheFileAsUtf8InTheCLocale)
{
    TempRoot root;
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC";
    // The C locale has no UTF-8 conversion of its own, so the text arrives intact only if the
    // logger does not rely on the locale.
    ASSERT_EQ(logtest::run({kWriter, text}, {{"LC_ALL", "C"}, {"LANG", "C"}}), 0);
    auto files = familyFiles(root.logFolder(), "QxMxfUserAgent_");
    ASSERT_EQ(files.size(), 1u);
    auto lines = readLines(root.logFolder() + files[0]);
    ASSERT_EQ(lines.size(), 2u);
    std::string msg;
    ASSERT_TRUE(logtest::splitLine(lines[1], kHead, msg)) << lines[1];
    EXPECT_EQ(msg, text);
}

TEST(WriteLog, UtilityFamilyAndLevelZero)
{
    TempRoot root;
    ASSERT_EQ(logtest::run({kWriter, "--utility", "hello"}), 0);
    auto files = familyFiles(root.logFolder(), "UTILITY_");
    ASSERT_EQ(files.size(), 1u);
    // "#Date=YYYY/MM/DD" is 16 characters long, so the source must follow directly. No bundle was
    // written here, and the version value is not compared.
    EXPECT_EQ(readLines(root.logFolder() + files[0]).at(0).find(", Source=Utility, Version="), 16u);
    // The writer passes TARGET_AGENT in its WriteLog calls, yet no agent file appears: the
    // category picks the family.
    EXPECT_TRUE(familyFiles(root.logFolder(), "QxMxfUserAgent_").empty());

    // "LogLevel" 0 writes nothing, yet the first call still prunes old files.
    root.writeSettings([](PropertyList& p) {
        p.setInteger("LogLevel", 0);
        p.setInteger("MaxLogFileNum", 2);
    });
    // The folder exists already from the first run, which matters because touch creates no
    // folders.
    for (const char* n : {"QxMxfUserAgent_20200101.log", "QxMxfUserAgent_20200102.log", "QxMxfUserAgent_20200103.log",
                          "QxMxfUserAgent_20200104.log"})
        logtest::touch(root.logFolder() + n);
    ASSERT_EQ(logtest::run({kWriter, "--level", "4", "not written"}), 0);
    // The two oldest of the four files are gone, and there is no file for today, as no line was
    // written.
    EXPECT_EQ(familyFiles(root.logFolder(), "QxMxfUserAgent_"),
              (std::vector<std::string>{"QxMxfUserAgent_20200103.log", "QxMxfUserAgent_20200104.log"}));
}

TEST(WriteLog, TwoProcessesAtOnceLoseDuplicateAndInterleaveNothing)
{
    TempRoot root;
    root.writeSettings([](PropertyList& p) {
        // About 900 long texts of at least 3000 bytes make some 2.7 MB, so the two programs pass
        // through roughly 45 files and often meet at a change of file.
        p.setInteger("MaxLogFileSize", 60000);
        p.setInteger("MaxLogFileNum", 1000);  // nothing is pruned
    });
    const int count = 600;
    // Both programs are started before either is waited for, so that their writing overlaps. The
    // values of --long-every must agree with the map given to checkNumberedLines.
    pid_t a = logtest::spawn({kWriter, "--tag", "alpha", "--count", std::to_string(count), "--long-every", "1"});
    pid_t b = logtest::spawn({kWriter, "--tag", "beta", "--count", std::to_string(count), "--long-every", "2"});
    ASSERT_EQ(logtest::waitFor(a), 0);
    ASSERT_EQ(logtest::waitFor(b), 0);
    auto files = familyFiles(root.logFolder(), "QxMxfUserAgent_");
    EXPECT_GT(files.size(), 10u);
    // Every file begins with its one first line; every other line is whole and of one writer.
    logtest::checkNumberedLines(root.logFolder(), "QxMxfUserAgent_", kHead, {{"alpha", 1}, {"beta", 2}}, count);
}

} // namespace
