// Log file names: building, parsing and ordering.
#include "LogFileManager_mac.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <set>

using DODILogger::LogFileManager;
using FileInfo = LogFileManager::FileInfo;
using boost::posix_time::time_from_string;

namespace {

// The underscore is part of the prefix; the date's eight digits follow it directly.
const std::string kAgent = "QxMxfUserAgent_";

// Each name is built from prefix, date and index, then parsed back. Index 0 adds no suffix, so the
// day's first file is the bare date.
TEST(FileName, Built)
{
    const auto t = time_from_string("2026-01-05 10:00:00");
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "QxMxfUserAgent_20260105.log"},
        {2, "QxMxfUserAgent_20260105_2.log"},
        {3, "QxMxfUserAgent_20260105_3.log"},
        {65535, "QxMxfUserAgent_20260105_65535.log"},
        {65536, "QxMxfUserAgent_20260105_65536.log"},  // written in full, never cut to 16 bits
        {4294967295u, "QxMxfUserAgent_20260105_4294967295.log"},
    };
    for (auto& [index, name] : cases) {
        FileInfo f(kAgent, t, index);
        EXPECT_EQ(f.name, name);
        EXPECT_EQ(f.date, "20260105");
        EXPECT_TRUE(f.valid);
        // The parser must recover the same index, up to the largest 32-bit value, or a restart
        // would misjudge which file is the day's last.
        FileInfo parsed(kAgent, f.name);
        EXPECT_TRUE(parsed.valid) << name;
        EXPECT_EQ(parsed.index, index) << name;
    }
    EXPECT_EQ(FileInfo("UTILITY_", t, 3).name, "UTILITY_20260105_3.log");
    EXPECT_FALSE(FileInfo().valid);
}

// One name with the result expected from parsing it. Rejected rows expect an empty date and index
// 0, so a failed parse must leave no partial values behind.
struct ParseCase {
    const char* name;
    bool valid;
    const char* date;
    uint32_t index;
};

// The suffixes 0, 1 and 02 are refused, because the builder writes index 0 without a suffix, the
// numbering goes from 0 to 2, and numbers carry no leading zeros. Prefix and extension are
// compared with regard to case.
TEST(FileName, Parsed)
{
    const ParseCase cases[] = {
        {"QxMxfUserAgent_20261215.log", true, "20261215", 0},
        {"QxMxfUserAgent_20261215_2.log", true, "20261215", 2},
        {"QxMxfUserAgent_20261215_10.log", true, "20261215", 10},
        {"QxMxfUserAgent_20261215x7.log", true, "20261215", 7},  // the separator is not examined
        {"QxMxfUserAgent_99999999.log", true, "99999999", 0},     // not checked as a calendar date
        {"QxMxfUserAgent_20261215_4294967295.log", true, "20261215", 4294967295u},
        {"QxMxfUserAgent_20261215_4294967296.log", false, "", 0},  // does not fit: never wraps
        {"QxMxfUserAgent_20261215_99999999999999999999999.log", false, "", 0},
        {"QxMxfUserAgent_2026121.log", false, "", 0},
        {"QxMxfUserAgent_20261215_1.log", false, "", 0},
        {"QxMxfUserAgent_20261215_02.log", false, "", 0},
        {"QxMxfUserAgent_20261215_0.log", false, "", 0},
        {"QxMxfUserAgent_20261215_.log", false, "", 0},
        {"QxMxfUserAgent_20261215_2a.log", false, "", 0},
        {"QxMxfUserAgent_20261215.LOG", false, "", 0},
        {"QxMxfUserAgent_2026121a.log", false, "", 0},
        {"qxmxfuseragent_20261215.log", false, "", 0},
        {"UTILITY_20261215.log", false, "", 0},
        {"QxMxfUserAgent_20261215.log.bak", false, "", 0},
        {"", false, "", 0},
    };
    for (const ParseCase& c : cases) {
        FileInfo f(kAgent, c.name);
        EXPECT_EQ(f.valid, c.valid) << c.name;
        EXPECT_EQ(f.date, c.date) << c.name;
        EXPECT_EQ(f.index, c.index) << c.name;
        // A rejected name is not kept in the object, so an empty name goes together with valid
        // being false.
        EXPECT_EQ(f.name, c.valid ? c.name : "") << c.name;
    }
    EXPECT_TRUE(FileInfo("UTILITY_", "UTILITY_20261215_3.log").valid);
    EXPECT_FALSE(FileInfo("UTILITY_", "QxMxfUserAgent_20261215.log").valid);
}

// The names go in shuffled and the set sorts them with operator<. The index must compare as a
// number: as text, "_10" would come before "_2" and pruning would take the wrong file for the
// oldest.
TEST(FileName, OrderedByDateThenIndex)
{
    std::set<FileInfo> files;
    for (const char* n : {"QxMxfUserAgent_20261215_10.log", "QxMxfUserAgent_20261216.log", "QxMxfUserAgent_20261215_2.log",
                          "QxMxfUserAgent_20261215.log", "QxMxfUserAgent_20251231_3.log"})
        files.insert(FileInfo(kAgent, n));
    std::vector<std::string> order;
    for (const FileInfo& f : files)
        order.push_back(f.name);
    // The date outranks the index, so 20251231 with index 3 comes before 20261215 with index 0.
    EXPECT_EQ(order, (std::vector<std::string>{"QxMxfUserAgent_20251231_3.log", "QxMxfUserAgent_20261215.log",
                                               "QxMxfUserAgent_20261215_2.log", "QxMxfUserAgent_20261215_10.log",
                                               "QxMxfUserAgent_20261216.log"}));
    // Equality is by date and index.
    EXPECT_EQ(FileInfo(kAgent, "QxMxfUserAgent_20261215x2.log"), FileInfo(kAgent, "QxMxfUserAgent_20261215_2.log"));
}

} // namespace
