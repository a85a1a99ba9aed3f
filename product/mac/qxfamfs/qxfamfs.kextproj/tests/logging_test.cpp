// The logger, the trace levels and their sysctl nodes, the tracing allocator, kernel time and
// version.
#include "FamfsTestVolume.h"

#include "zkudfr_malloc.h"
#include "zkudfr_time.h"

#include "kern_sysctl.h"
#include "kern_time.h"

#include <algorithm>
#include <cstring>

#include <regex>

using namespace famfs_test;

namespace {

using LoggingTest = FamfsTest;

// A failed lookup is recorded with the node's name but does not stop the test; the caller then
// gets the initial 0, so an expected value of 0 still comes with that failure.
int sysctlInt(const std::string& name)
{
    int v = 0;
    // In and out: the call is given the room in `v` and may write back the length.
    size_t n = sizeof v;
    EXPECT_EQ(kern_sysctlbyname(name.c_str(), &v, &n, nullptr, 0), 0) << name;
    return v;
}

// Passing no old-value buffer makes this a pure write; the new level counts from the next trace
// check on.
void setSysctl(const std::string& name, int v)
{
    EXPECT_EQ(kern_sysctlbyname(name.c_str(), nullptr, nullptr, &v, sizeof v), 0) << name;
}

TEST_F(LoggingTest, LoadLevelsGateLinesAndEveryEntryIsPublished)
{
    EXPECT_EQ(kern_sysctl_children("qxfamfs"),
              (std::vector<std::string>{"LogFacility", "MallocTrace", "MaxWriteMetaRetry",
                                        "ReadCacheSize", "Profile"}));
    // 93 nodes: `lock_levels`, plus one for each of the 4 categories in each of the 23 modules.
    EXPECT_EQ(kern_sysctl_children("qxfamfstrc").size(), 1u + 23 * 4);
    EXPECT_EQ(sysctlInt("qxfamfs.ReadCacheSize"), 1048576);
    EXPECT_EQ(sysctlInt("qxfamfstrc.lock_levels"), 0);
    // A line is written when `needed` is not above the level of its module and category. A level
    // of -1 therefore refuses 0 but lets -1 through, as the two SCSI warning rows show. The last
    // two rows go one past the end, category 4 and module 23, and must be refused rather than
    // looked up.
    struct Case {
        int category, needed, module;
        bool written;
    } cases[] = {
        {ZKUDFR_TRACE_CONTROLFLOW, 1, ZKUDFR_MOD_VNOPS, true},
        {ZKUDFR_TRACE_CONTROLFLOW, 1, ZKUDFR_MOD_SCSI, true},
        {ZKUDFR_TRACE_CONTROLFLOW, 2, ZKUDFR_MOD_VFSOPS, false},
        {ZKUDFR_TRACE_ERROR, 3, ZKUDFR_MOD_TIME, true},
        {ZKUDFR_TRACE_WARNING, 1, ZKUDFR_MOD_CACHE, true},
        {ZKUDFR_TRACE_INFO, 1, ZKUDFR_MOD_DODI, true},
        {ZKUDFR_TRACE_WARNING, 0, ZKUDFR_MOD_SCSI, false},
        {ZKUDFR_TRACE_WARNING, -1, ZKUDFR_MOD_SCSI, true},
        {4, 0, ZKUDFR_MOD_CACHE, false},
        {ZKUDFR_TRACE_ERROR, 0, 23, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zkudfr_trace_me(c.category, c.needed, c.module), c.written)
            << c.category << " " << c.needed << " " << c.module;
    // A write through the tree acts on the next line.
    setSysctl("qxfamfstrc.vfsops_controlflow", 3);
    // The same query was refused in the table above; with the level at 3, a need of 2 passes.
    EXPECT_TRUE(zkudfr_trace_me(ZKUDFR_TRACE_CONTROLFLOW, 2, ZKUDFR_MOD_VFSOPS));
}

// Bytes are first divided by whole milliseconds, then scaled with a gigabit of 2^30 bits. For the
// first row, 43749376 / 52 gives 841334 bytes per ms, or 6730672000 bits a second; divided by 2^30
// that is 6.268, returned as 6268. In the third row the early cut of 134217.728 to 134217 turns an
// exact 1000 into 999.
TEST(ProfileRate, ThousandthsOfAGigabitPerSecond)
{
    struct Case {
        uint64_t bytes, ms, rate;
    } cases[] = {
        {43749376, 52, 6268},  // 43.7 MB in 52 ms: 6.268 [Gbps]
        {1048576, 1, 7812},    // 1 MiB in 1 ms
        {1073741824, 8000, 999}, // 2^30 bits a second, cut to whole bytes per ms: 0.999
        {123456, 0, 0},        // under 1 ms: no rate
    };
    for (const Case& c : cases)
        EXPECT_EQ(zkudfr_profile_rate(c.bytes, c.ms), c.rate) << c.bytes << " in " << c.ms << " ms";
}

TEST_F(LoggingTest, MountLevelsAndLockedLevels)
{
    // -1 silences every module and category: a need of 0 fails everywhere, and just lines that
    // need -1 still pass.
    zkudfr_trace_mount_init(-1);
    for (int m = 0; m < ZKUDFR_TRACE_MODULES; ++m)
        for (int c = 0; c < ZKUDFR_TRACE_CATEGORIES; ++c) {
            EXPECT_TRUE(zkudfr_trace_me(c, -1, m));
            EXPECT_FALSE(zkudfr_trace_me(c, 0, m));
        }
    // A mount level of 2 raises errors and warnings, while info and control flow stay at the -1
    // set before.
    zkudfr_trace_mount_init(2);
    EXPECT_EQ(sysctlInt("qxfamfstrc.cache_error"), 2);
    EXPECT_EQ(sysctlInt("qxfamfstrc.cache_warning"), 2);
    EXPECT_EQ(sysctlInt("qxfamfstrc.cache_info"), -1);
    EXPECT_EQ(sysctlInt("qxfamfstrc.scsi_controlflow"), -1);
    setSysctl("qxfamfstrc.lock_levels", 1);
    // Unlocked, this call would put the level back to -1, as it did at the top of the test; with
    // the lock set the 2 must survive.
    zkudfr_trace_mount_init(-1);
    EXPECT_EQ(sysctlInt("qxfamfstrc.cache_error"), 2);
}

TEST_F(LoggingTest, LogFacilityMovesLinesToTheDebugOutput)
{
    DODI_ERR(ZKUDFR_MOD_CACHE, "first %d\n", 1);
    setSysctl("qxfamfs.LogFacility", 1);
    DODI_ERR(ZKUDFR_MOD_CACHE, "second %d\n", 2);
    // TestBody is the method that TEST_F generates around this code, so it is the function name
    // the line carries.
    EXPECT_TRUE(std::regex_search(systemLog(), std::regex(R"(DODI\{ERR \}\(tid=[0-9a-f]{8}\)\[TestBody:\d+\]first 1\n)")))
        << systemLog();
    EXPECT_EQ(systemLog().find("second"), std::string::npos);
    EXPECT_NE(debugLog().find("second 2\n"), std::string::npos);
}

TEST_F(LoggingTest, LinesAreCutAt4095Characters)
{
    const std::string text(5000, 'x');
    zkudfr_logger_printf("%s", text.c_str());
    // The exact comparison also shows that this call adds no prefix, and that the cut line gets no
    // newline.
    EXPECT_EQ(systemLog(), std::string(4095, 'x'));
}

// "MallocTrace" is read at start: the module restarts with it on.
TEST_F(LoggingTest, MallocTraceListsTheBlocksLeftAtStop)
{
    zkudfr_kext_services_stop();
    zkudfr_tunable.MallocTrace = 1;
    ASSERT_EQ(zkudfr_kext_services_start(), 0);
    ASSERT_TRUE(zkudfr_malloc_traced());
    zkudfr_tunable.MallocTrace = 0;  // a later write changes nothing until the next start
    // Two blocks stay allocated on purpose so that the stop has something to list; the one freed
    // below must be missing from the list.
    void* kept1 = ZKUDFR_MALLOC(40);
    void* freed = ZKUDFR_MALLOC(16);
    void* kept2 = ZKUDFR_CALLOC(24);
    ASSERT_TRUE(kept1 && freed && kept2);
    zkudfr_free(freed, 16);
    // Drops earlier lines, so the matches below can come from the stop's report alone.
    clearLogs();
    zkudfr_kext_services_stop();
    const std::string log = systemLog();
    EXPECT_NE(log.find("---------Memory block trace----------\n"), std::string::npos) << log;
    // The closing line gives the number of blocks listed.
    std::smatch unfreed;
    ASSERT_TRUE(std::regex_search(log, unfreed, std::regex(R"(---------(\d+) blocks? \w+ unfreed----------\n)")))
        << log;
    EXPECT_EQ(unfreed[1], "2");
    // The first captured number is the block's size, which tells the two blocks apart: 40 and 24.
    const std::regex block(R"(0x[0-9a-f]+ (\d+) (\w+)\((\d+)\) size=\d+\[OK \]\n)");
    std::vector<std::string> sizes;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), block); it != std::sregex_iterator(); ++it)
        sizes.push_back((*it)[1]);
    // The order in which blocks are listed is not part of the check.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::string>{"24", "40"}));
    ASSERT_EQ(zkudfr_kext_services_start(), 0);  // for TearDown
}

TEST_F(LoggingTest, TracingFreeStopsOnAWrongSize)
{
    zkudfr_kext_services_stop();
    zkudfr_tunable.MallocTrace = 1;
    ASSERT_EQ(zkudfr_kext_services_start(), 0);
    void* p = ZKUDFR_MALLOC(32);
    // The death test runs the bad free in a child process, so the block is still allocated here
    // and the next line can free it with its right size.
    EXPECT_DEATH(zkudfr_free(p, 33), "invalid size 33\\.[a-z ]*32"); // the size given, then the recorded one
    zkudfr_free(p, 32);
}

// The version is the running kernel's "kern.version" from after "Version " up to its ":".
TEST_F(LoggingTest, KernelVersionFromTheKernel)
{
    // The first call asks for the length alone, and the second fills a buffer of that length.
    size_t n = 0;
    ASSERT_EQ(kern_sysctlbyname("kern.version", nullptr, &n, nullptr, 0), 0);
    std::string text(n, '\0');
    ASSERT_EQ(kern_sysctlbyname("kern.version", text.data(), &n, nullptr, 0), 0);
    // The reported length can include the terminating NUL, which would spoil the string comparison
    // below.
    text.resize(std::strlen(text.c_str()));
    const std::string prefix = "Darwin Kernel Version ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    const size_t colon = text.find(':', prefix.size());
    ASSERT_NE(colon, std::string::npos) << text;
    const std::string version = text.substr(prefix.size(), colon - prefix.size());
    ASSERT_NE(zkudfr_kernel_version(), nullptr);
    EXPECT_EQ(std::string(zkudfr_kernel_version()), version);
    // The dot matters: "9.8.0" counts as old, but "19.6.0" does not, because the match must start
    // at the first character.
    EXPECT_EQ(zkudfr_old_kernel(), version.rfind("9.", 0) == 0) << version;
}

TEST_F(LoggingTest, LocalTimeBreaksIntoGregorianDates)
{
    struct Case {
        // Seconds are UTC and the offset is in minutes, added before the date is broken up: the
        // last row's 23:59:59 less 60 minutes is 22:59:59 on the same day. The leap-year rows
        // cover 2000, divisible by 400, and 2100, divisible by 100 but not by 400.
        int64_t seconds;
        int32_t offset;
        zkudfr_time_record want;
    } cases[] = {
        {1356984000, 540, {2013, 1, 1, 5, 0, 0, 0}},      // 2012-12-31 20:00 UTC, +9 h
        {951782400, 0, {2000, 2, 29, 0, 0, 0, 0}},
        {1456704000, 0, {2016, 2, 29, 0, 0, 0, 0}},
        {4107542400, 0, {2100, 3, 1, 0, 0, 0, 0}},        // 2100-02-28 + 1 day: no 29 February
        {1041379199, -60, {2002, 12, 31, 22, 59, 59, 0}},
    };
    for (const Case& c : cases) {
        kern_clock_fix_calendar(true, clock_sec_t(c.seconds), 123456);
        zkudfr_time_offset = c.offset;
        zkudfr_time_record r{};
        zkudfr_get_current_time(&r);
        EXPECT_EQ(std::vector<int>({r.year, r.month, r.day, r.hour, r.minute, r.second}),
                  std::vector<int>({c.want.year, c.want.month, c.want.day, c.want.hour,
                                    c.want.minute, c.want.second}))
            << c.seconds;
        // Checked apart from the table, whose records hold 0 here: the microseconds of the fixed
        // clock must come through unchanged.
        EXPECT_EQ(r.microsecond, 123456);
    }
    // The fixed clock and the offset are global, so both are put back for the tests that follow.
    kern_clock_fix_calendar(false);
    zkudfr_time_offset = 0;
}

}  // namespace
