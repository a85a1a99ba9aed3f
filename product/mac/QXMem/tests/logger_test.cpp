/*
 * Starts and stops the driver's kernel module, writes lines through the logging macros and
 * Logger::Printf, and reads the resulting files back as text. The settings live in the QX_T7
 * sysctl node: the facility picks the system or the debug file, the level decides which macros
 * print. Tests change them through the node or through Logger and check that both show the same
 * values. Later tests cover the limits: long lines, a failed allocation, and many threads writing
 * while the level changes.
 */
#include "Logger.h"

#include "kern_log.h"
#include "kern_malloc.h"
#include "kern_sysctl.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Runs each test with the module started and its logs in a scoped folder. TearDown expects the
// stop to succeed, so a test that stops the module has to start it again.
class DriverLogger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both paths are set before the start, so that whatever it logs goes to the test's own
        // files.
        kern_log_set_path(KERN_LOG_SYSTEM, root + "/system.log");
        kern_log_set_path(KERN_LOG_DEBUG, root + "/debug.log");
        ASSERT_EQ(com_vonq_scsi_VONQ_RHX_K9_start(nullptr, nullptr), KERN_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(com_vonq_scsi_VONQ_RHX_K9_stop(nullptr, nullptr), KERN_SUCCESS);
        kern_log_set_path(KERN_LOG_SYSTEM, "");
        kern_log_set_path(KERN_LOG_DEBUG, "");
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string systemLog() { return read(root + "/system.log"); }
    std::string debugLog() { return read(root + "/debug.log"); }
    void clearLogs()
    {
        std::ofstream(root + "/system.log", std::ios::trunc);
        std::ofstream(root + "/debug.log", std::ios::trunc);
    }
    static int sysctlInt(const char* name)
    {
        // -100 is a value no test sets, so a read that leaves v alone does not pass for a real
        // setting.
        int v = -100;
        size_t len = sizeof v;
        EXPECT_EQ(kern_sysctlbyname(name, &v, &len, nullptr, 0), 0) << name;
        return v;
    }
    static void setSysctlInt(const char* name, int v)
    {
        EXPECT_EQ(kern_sysctlbyname(name, nullptr, nullptr, &v, sizeof v), 0) << name;
    }
    // Gives the id of the calling thread as the log prints it, so it has to be called on the
    // thread that writes the lines.
    static std::string tidText()
    {
        char t[16];
        std::snprintf(t, sizeof t, "%08x", qxmem_tid());
        return t;
    }
    qxtest::ScopedRoot scopedRoot{"qxmem-log"};
    std::string root{scopedRoot.path()};
};

// One call site of each kind, as the driver writes them; returns the signature text they print.
std::string writeEveryKind()
{
    // The order of these calls is that of the expected lines in
    // LinesFollowTheirFormsAndLevelGates. The number in the INFO and DETAIL macros is the level
    // from which they print.
    QXMEM_LOG_FAILED("request");
    QXMEM_LOG_WARN("UNKNOWN MEDIUM TYPE.\n");
    QXMEM_LOG_UERR("scsireq->status=%d\n", 2);
    QXMEM_LOG_INFO(0, "Logging level=%d\n", 7);
    QXMEM_LOG_ENTER();
    QXMEM_LOG_INFO(1, "RTArea=%llu\n", 1ull);
    QXMEM_LOG_DETAIL(1, "ProductSerialNumber=%s\n", "ABC");
    QXMEM_LOG_DETAIL(2, "AsyncReadWrite: lsn=%lld\n", 5ll);
    QXMEM_LOG_LEAVE();
    return __PRETTY_FUNCTION__;
}

TEST_F(DriverLogger, ModuleStartRegistersTheNodeAtZeroAndStopRemovesIt)
{
    EXPECT_EQ(kern_sysctl_children("QX_T7"),
              (std::vector<std::string>{"LogFacility", "LogLevel", "Profile"}));
    EXPECT_EQ(sysctlInt("QX_T7.LogFacility"), 0);
    EXPECT_EQ(sysctlInt("QX_T7.LogLevel"), 0);
    EXPECT_EQ(sysctlInt("QX_T7.Profile"), 0);
    setSysctlInt("QX_T7.Profile", 1);
    EXPECT_EQ(g_time_profile.load(), 1);

    // Setting Profile to 1 and restarting shows that start writes the settings anew; otherwise the
    // old 1 would still be there. The restart also leaves TearDown a module to stop.
    com_vonq_scsi_VONQ_RHX_K9_stop(nullptr, nullptr);
    EXPECT_EQ(sysctl_find("QX_T7"), nullptr);
    EXPECT_EQ(com_vonq_scsi_VONQ_RHX_K9_start(nullptr, nullptr), KERN_SUCCESS);
    EXPECT_EQ(sysctlInt("QX_T7.Profile"), 0) << "start sets the settings again";
}

TEST_F(DriverLogger, LinesFollowTheirFormsAndLevelGates)
{
    const std::string tid = tidText();
    // This first call is made for the signature it returns; its lines are cleared before the first
    // check.
    const std::string fn = writeEveryKind();  // "std::string {anonymous}::writeEveryKind()"
    EXPECT_NE(fn.find("writeEveryKind()"), std::string::npos);
    // The text stops at the colon, so the test does not depend on what the macro prints between it
    // and the closing bracket.
    const std::string error = "DODI{ERR }(tid=" + tid + ")[" + fn + ":";
    const std::string all[] = {
        error,
        "DODI{WARN}(tid=" + tid + ")[" + fn + ":",
        "DODI{UERR}{QXMem}(tid=" + tid + ")scsireq->status=2\n",
        "DODI{INFO}(tid=" + tid + ")[" + fn + ":",  // gate 0
        "(tid=" + tid + ")********Enter [" + fn + "(tid=" + tid + ")]********\n",
        "RTArea=1\n",
        "(tid=" + tid + ")ProductSerialNumber=ABC\n",
        "(tid=" + tid + ")AsyncReadWrite: lsn=5\n",
        "(tid=" + tid + ")********Leave [" + fn + "(tid=" + tid + ")]********\n",
    };
    struct Case {
        int level;
        size_t written;  // how many of `all`, in order, are written
    };
    // At -1 even the gate-0 lines are silent. Level 0 lets the first four through, level 1 adds
    // Enter, RTArea and the serial number, which makes 7, and level 2 adds the lsn line for 8.
    for (const Case& c : {Case{-1, 0}, Case{0, 4}, Case{1, 7}, Case{2, 8}}) {
        SCOPED_TRACE(c.level);
        clearLogs();
        setSysctlInt("QX_T7.LogLevel", c.level);
        EXPECT_EQ(Logger::log_level->load(), c.level);
        writeEveryKind();
        std::string log = systemLog();
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(log.find(all[i]) != std::string::npos, i < c.written) << all[i];
        // Leave is checked apart from the count: it is last in the list but already prints at
        // level 1, together with Enter.
        EXPECT_EQ(log.find(all[8]) != std::string::npos, c.level >= 1) << all[8];
    }
    // A failed check names its text and ends the line.
    std::string log = systemLog();
    // The log still holds the output of the last round, level 2, because clearing happens at the
    // start of a round.
    size_t at = log.find(error);
    ASSERT_NE(at, std::string::npos);
    std::string line = log.substr(at, log.find('\n', at) - at);
    // "]request" is 8 characters long. The macro was given no newline, yet the line ends there, so
    // it adds its own.
    EXPECT_EQ(line.substr(line.size() - 8), "]request");
}

TEST_F(DriverLogger, FacilityChoosesTheChannel)
{
    QXMEM_LOG_WARN("to the system log\n");
    setSysctlInt("QX_T7.LogFacility", 1);
    QXMEM_LOG_WARN("to the debug output\n");
    EXPECT_NE(systemLog().find("to the system log"), std::string::npos);
    EXPECT_EQ(systemLog().find("to the debug output"), std::string::npos);
    EXPECT_NE(debugLog().find("to the debug output"), std::string::npos);
    EXPECT_EQ(debugLog().find("to the system log"), std::string::npos);
}

TEST_F(DriverLogger, SecondInitOnlyChangesTheSettings)
{
    // Module start has already initialised the logger. The second call must succeed and log no
    // error, and both files are searched because the facility changes to 1 during the call.
    EXPECT_TRUE(Logger::Init(1, 3));
    EXPECT_EQ(sysctlInt("QX_T7.LogFacility"), 1);
    EXPECT_EQ(sysctlInt("QX_T7.LogLevel"), 3);
    EXPECT_EQ(systemLog().find("DODI{ERR }"), std::string::npos);
    EXPECT_EQ(debugLog().find("DODI{ERR }"), std::string::npos);
}

TEST_F(DriverLogger, SetLogLevelShowsInTheNode)
{
    // The method and the node share one value, so no separate update of the node is needed.
    Logger::SetLogLevel(2);  // what a device start does with its "Logging Level"
    EXPECT_EQ(sysctlInt("QX_T7.LogLevel"), 2);
}

TEST_F(DriverLogger, LongLinesAreCutAndLinesWithoutABufferDropped)
{
    std::string longText(5000, 'x');
    Logger::Printf("%s", longText.c_str());
    // 4095 characters remain of 5000, and nothing is added, not even a newline. The exact
    // comparison also means that module start wrote nothing at level 0.
    EXPECT_EQ(systemLog(), std::string(4095, 'x'));

    clearLogs();
    // Just one allocation fails: the first line is lost without harm, and the next one is written
    // normally.
    kalloc_fail(0);  // the next buffer cannot be had
    Logger::Printf("dropped\n");
    Logger::Printf("kept\n");
    EXPECT_EQ(systemLog(), "kept\n");
}

TEST_F(DriverLogger, LinesOfManyThreadsStayWhileTheLevelChanges)
{
    // Both are constants, so the lambdas can use them without a capture.
    const int threads = 8, lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < lines; ++i)
                Logger::Printf("DODI{WARN}(tid=%08x)[w:%d]%s\n", qxmem_tid(), i,
                               "0123456789012345678901234567890123456789");
        });
    std::thread changer([] {
        for (int i = 0; i < 200; ++i) {
            // The level runs through 0, 1 and 2, so how many Enter lines appear depends on timing,
            // and they are not counted.
            int v = i % 3;
            kern_sysctlbyname("QX_T7.LogLevel", nullptr, nullptr, &v, sizeof v);
            QXMEM_LOG_ENTER();
        }
    });
    for (auto& w : writers)
        w.join();
    changer.join();
    std::istringstream in(systemLog());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // Skips the Enter lines of the changer thread, which begin with "(tid=".
        if (line.rfind("DODI{WARN}", 0) != 0)
            continue;
        ++count;
        // The 40-digit tail must be whole: a line mixed with another thread's text would end
        // differently.
        EXPECT_EQ(line.substr(line.size() - 40), "0123456789012345678901234567890123456789");
    }
    // 8 threads with 200 lines each make 1600. Printf is called directly, without a level gate, so
    // a change of level must not cost a single line.
    EXPECT_EQ(count, threads * lines);
}

} // namespace
