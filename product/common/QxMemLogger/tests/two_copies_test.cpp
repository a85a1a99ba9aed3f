// Logger copies in one process: two shared libraries with a copy each (exporting only their entry
// points) and the program's own copy keep their own state and write the same files together.
#include "DODILogger.h"
#include "logtest_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <thread>

using logtest::TempRoot;
using qx::cf::PropertyList;

namespace {

using Entry = int (*)(int op, int arg, const char* tag);

// A shared library and the name of the one function it exports. The name also appears in the lines
// it writes, through __FUNCTION__, so it has to agree with the heads in kHead.
struct Copy {
    const char* path;
    const char* entry;
};
const Copy kCopies[] = {
    {QX_COPY_A_PATH, "qxlog_copy_a"},  // version script
    {QX_COPY_B_PATH, "qxlog_copy_b"},  // version script
    {QX_COPY_C_PATH, "qxlog_copy_c"},  // QxMemLoggerPrivateCopy: the library's archive symbols hidden
};

Entry load(const Copy& copy)
{
    // RTLD_GLOBAL: an exported logger symbol of one copy would take the calls of the next.
    void* handle = ::dlopen(copy.path, RTLD_NOW | RTLD_GLOBAL);
    // The result is null both when the library cannot be loaded and when it lacks the entry, so
    // callers check it before the first call. The handle is not closed, which keeps the returned
    // function valid.
    return handle ? reinterpret_cast<Entry>(::dlsym(handle, copy.entry)) : nullptr;
}

// Writes the same line shape as op 0 of the copies, with a long text on odd numbers, so
// checkNumberedLines can treat all writers alike. On even numbers the format leaves a blank at the
// end, which the logger trims.
void writeFromProgram(const char* tag, int count)
{
    for (int seq = 0; seq < count; ++seq) {
        std::string extra = seq % 2 == 1 ? logtest::longText(seq) : std::string();
        DODILogger::WriteLog(1, DODILogger::LOG_INFO, DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, __LINE__,
                             L"%s seq=%06d %s", tag, seq, extra.c_str());
    }
}

// Patterns for logtest::matchHead, where '#' is one digit and '+' one or more. What follows the
// final blank is the message. A line torn or mixed with another at its start matches none of them.
const std::vector<std::string> kHead = {
    "[I] [##:##:##:###.000] PID:+ logger_copy.cpp:+ qxlog_copy_a() ",
    "[I] [##:##:##:###.000] PID:+ logger_copy.cpp:+ qxlog_copy_b() ",
    "[I] [##:##:##:###.000] PID:+ logger_copy.cpp:+ qxlog_copy_c() ",
    "[I] [##:##:##:###.000] PID:+ two_copies_test.cpp:+ writeFromProgram() ",
};

TEST(LoggerCopies, ExportOnlyTheirEntryPoints)
{
    // Mangled C++ names, because dlsym looks up the linker's symbol and not the source name. A
    // change of namespace or signature changes them, and a name that no longer exists would make
    // the checks for absence pass without testing anything.
    const char* loggerSymbols[] = {"_ZN10DODILogger11getCategoryEv", "_ZN10DODILogger11setCategoryENS_13TARGET_MODULEE",
                                   "_ZN10DODILogger13DisableLoggerEv", "_ZN10DODILogger14LogFileManager11getInstanceEv"};
    for (const Copy& copy : kCopies) {
        void* handle = ::dlopen(copy.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << ::dlerror();
        EXPECT_TRUE(::dlsym(handle, copy.entry)) << copy.entry;
        for (const char* symbol : loggerSymbols)
            EXPECT_FALSE(::dlsym(handle, symbol)) << copy.entry << " exports " << symbol;
    }
    // The program exports its own copy's functions, as the engine library does; its internals stay hidden.
    EXPECT_TRUE(::dlsym(RTLD_DEFAULT, "_ZN10DODILogger11getCategoryEv"));
    // RTLD_DEFAULT searches the program and the libraries loaded globally, so this lookup covers
    // the program's own symbols.
    EXPECT_FALSE(::dlsym(RTLD_DEFAULT, "_ZN10DODILogger14LogFileManager11getInstanceEv"));
}

TEST(LoggerCopies, KeepTheirOwnState)
{
    TempRoot root;
    // The category and the loaded libraries stay in the child, so the other tests of this program
    // are not affected. The return value tells which step failed.
    int rc = logtest::runInChild([] {
        Entry a = load(kCopies[0]), b = load(kCopies[1]), c = load(kCopies[2]);
        if (!a || !b || !c)
            return 1;
        if (a(1, DODILogger::TARGET_UTILITY, nullptr) != 1)
            return 2;
        // Category 0 is the state before any setCategory call; seeing it in the other three shows
        // that the change in `a` stayed there.
        if (b(2, 0, nullptr) != 0 || c(2, 0, nullptr) != 0 || DODILogger::getCategory() != 0)
            return 3;
        // `a` now writes to the UTILITY files, while `b`, still at category 0, writes to the
        // QxMxfUserAgent files.
        a(0, 3, "a");
        b(0, 3, "b");
        // A copy that has written keeps its category; the others are unaffected.
        if (a(1, DODILogger::TARGET_AGENT, nullptr) != 0 || b(1, DODILogger::TARGET_UTILITY, nullptr) != 0)
            return 4;
        // Neither of these two has written yet, so they still accept a category, although `a` and
        // `b` no longer do.
        if (c(1, DODILogger::TARGET_UTILITY, nullptr) != 1 || !DODILogger::setCategory(DODILogger::TARGET_AGENT))
            return 5;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    auto utility = logtest::familyFiles(root.logFolder(), "UTILITY_");
    auto agent = logtest::familyFiles(root.logFolder(), "QxMxfUserAgent_");
    ASSERT_EQ(utility.size(), 1u);
    ASSERT_EQ(agent.size(), 1u);
    auto u = logtest::readLines(root.logFolder() + utility[0]);
    auto g = logtest::readLines(root.logFolder() + agent[0]);
    // Four lines are the "#Date=" line and the three numbered ones, so index 1 holds number 0 and
    // index 3 holds number 2.
    ASSERT_EQ(u.size(), 4u);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_NE(u[0].find("Source=Utility"), std::string::npos);
    EXPECT_NE(g[0].find("Source=DODIUserAgent"), std::string::npos);
    EXPECT_NE(u[1].find("qxlog_copy_a() a seq=000000"), std::string::npos) << u[1];
    EXPECT_NE(g[3].find("qxlog_copy_b() b seq=000002"), std::string::npos) << g[3];
}

TEST(LoggerCopies, WriteTheSameFilesWithoutLosingOrCuttingLines)
{
    TempRoot root;
    root.writeSettings([](PropertyList& p) {
        // The small size forces many changes of file while all threads write: six writers with 120
        // long texts of at least 3000 bytes make over 2 MB, or roughly 50 files. The high file
        // count keeps pruning from removing lines that are counted later.
        p.setInteger("MaxLogFileSize", 40000);
        p.setInteger("MaxLogFileNum", 1000);
    });
    // A const int with a constant initializer can be read in the child's lambda without a capture;
    // a value known only at run time would need one.
    const int count = 240;
    int rc = logtest::runInChild([] {
        Entry a = load(kCopies[0]), b = load(kCopies[1]), c = load(kCopies[2]);
        if (!a || !b || !c)
            return 1;
        // Two threads each in `a` and `b` compete inside one copy, and the copies and the program
        // compete with each other.
        std::vector<std::thread> threads;
        threads.emplace_back([&] { a(0, count, "a1"); });
        threads.emplace_back([&] { a(0, count, "a2"); });
        threads.emplace_back([&] { b(0, count, "b1"); });
        threads.emplace_back([&] { b(0, count, "b2"); });
        threads.emplace_back([&] { c(0, count, "c1"); });
        threads.emplace_back([&] { writeFromProgram("p1", count); });
        // Every thread must be joined before the vector goes away, since destroying a joinable
        // std::thread ends the process.
        for (auto& t : threads)
            t.join();
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_GT(logtest::familyFiles(root.logFolder(), "QxMxfUserAgent_").size(), 10u);
    // The 2 stands for a long text on each second number and must match the writers; with it, the
    // numbers 0 to 239 must turn up once per tag.
    logtest::checkNumberedLines(root.logFolder(), "QxMxfUserAgent_", kHead,
                                {{"a1", 2}, {"a2", 2}, {"b1", 2}, {"b2", 2}, {"c1", 2}, {"p1", 2}}, count);
}

} // namespace
