/*
 * Checks rootPath against a table of QX_ROOT values, then makeFolders on a temporary folder with
 * nested, existing, blocked and empty paths.
 */
#include "qxroot.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

struct Case {
    const char* root;      // nullptr: unset
    const char* fixedPath;
    const char* expected;
};

TEST(RootPath, PrefixesAbsolutePathsOnly)
{
    qxtest::ScopedRoot restore; // the program's own QX_ROOT comes back after the cases
    const Case cases[] = {
        {nullptr, "/Library/Logs/", "/Library/Logs/"},
        {"", "/dev/qxmem0", "/dev/qxmem0"},
        {"/tmp/r", "/dev/qxmem0", "/tmp/r/dev/qxmem0"},
        {"/tmp/r//", "/var/run/x.sock", "/tmp/r/var/run/x.sock"},
        {"/", "/tmp/lock", "/tmp/lock"},
        {"/tmp/r", "relative/path", "relative/path"},
        {"/tmp/r", "", ""},
    };
    for (const Case& c : cases) {
        if (c.root)
            setenv("QX_ROOT", c.root, 1);
        else
            unsetenv("QX_ROOT");
        // The root and path are printed on failure, since the cases share one assertion.
        EXPECT_EQ(qx::rootPath(c.fixedPath), c.expected) << (c.root ? c.root : "(unset)") << " " << c.fixedPath;
    }
}

TEST(MakeFolders, CreatesNestedFoldersAndRefusesFiles)
{
    qxtest::TempDir dir("qxroot");
    const std::string& base = dir.path;
    // The trailing slash makes the last level be tried twice; the second mkdir gets EEXIST, which
    // is accepted.
    EXPECT_TRUE(qx::makeFolders(base + "/a/b/c/"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));
    EXPECT_TRUE(qx::makeFolders(base + "/a/b"));  // already there
    { FILE* f = fopen((base + "/file").c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }
    // mkdir on the file itself gives EEXIST and passes; the level below then fails with ENOTDIR.
    EXPECT_FALSE(qx::makeFolders(base + "/file/sub"));
    EXPECT_FALSE(qx::makeFolders(""));
}

} // namespace
