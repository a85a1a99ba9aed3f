/*
 * Tests the reading of mount tables, on fixed text in the Linux mountinfo layout and on the live
 * system. parseMountInfo turns text into entries in line order; mountOfRealPath then picks the
 * entry that holds a path, and mountsBelow filters the entries by folder. Line order carries
 * meaning, since a later mount covers an earlier one at the same place. The live test goes through
 * mountTable and mountOf instead.
 */
#include "qxbsd_mount.h"

#include "qxtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Seven lines give five entries: the garbage line and the line without a lone dash are dropped.
// The number of optional fields such as shared:1 varies, so the dash marks where type and source
// begin. Blanks and backslashes in names are written in octal, as \040 and \134.
const char* kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /tmp rw shared:5 - tmpfs tmpfs rw\n"
    "31 22 0:40 / /Volumes/QXMEM_1 ro master:3 - fuse.qxfamfs /dev/disk2s1 ro\n"
    "32 22 0:41 / /mnt/my\\040card rw - vfat /dev/sd\\134b rw\n"
    "33 30 0:42 / /tmp rw - tmpfs second rw\n"
    "garbage line\n"
    "34 22 0:43 / /short rw no-dash-here\n";

TEST(MountInfo, ParsesSourceMountPointAndTypeWithEscapes)
{
    const auto table = qx::bsd::parseMountInfo(kTable);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].from, "/dev/sda1");
    EXPECT_EQ(table[0].on, "/");
    EXPECT_EQ(table[0].type, "ext4");
    EXPECT_EQ(table[2].from, "/dev/disk2s1");
    EXPECT_EQ(table[2].on, "/Volumes/QXMEM_1");
    EXPECT_EQ(table[2].type, "fuse.qxfamfs");
    EXPECT_EQ(table[3].on, "/mnt/my card");
    EXPECT_EQ(table[3].from, "/dev/sd\\b");
}

TEST(MountInfo, PicksTheInnermostLastMountHoldingAPath)
{
    const auto table = qx::bsd::parseMountInfo(kTable);
    // Three entries hold /tmp/a/b: the root and both mounts on /tmp. The longer mount point beats
    // the root, and the later of the two equal ones wins.
    struct Case {
        const char* path;
        const char* from;
    } cases[] = {
        {"/", "/dev/sda1"},
        {"/home/x", "/dev/sda1"},
        {"/tmp/a/b", "second"},          // the later mount on /tmp covers the first
        {"/tmpx", "/dev/sda1"},          // a name that only begins like a mount point
        {"/Volumes/QXMEM_1", "/dev/disk2s1"},
        {"/Volumes/QXMEM_1/Clip/A.mxf", "/dev/disk2s1"},
        {"/mnt/my card/x", "/dev/sd\\b"},
    };
    for (const Case& c : cases) {
        qx::bsd::MountEntry e;
        ASSERT_TRUE(qx::bsd::mountOfRealPath(table, c.path, &e)) << c.path;
        EXPECT_EQ(e.from, c.from) << c.path;
    }
    qx::bsd::MountEntry e;
    // An empty table has no root entry to fall back on, so the search fails.
    EXPECT_FALSE(qx::bsd::mountOfRealPath({}, "/x", &e));
}

TEST(MountInfo, KeepsOnlyTheMountsOnOrBelowAFolder)
{
    const auto table = qx::bsd::parseMountInfo(
        "40 1 0:50 / /tmp/qxB/Volumes/CARD ro - fuse.qxfamfs /dev/disk1 ro\n"
        "41 1 0:51 / /tmp/qxA/Volumes/CARD ro - fuse.qxfamfs /dev/disk1 ro\n"
        "42 1 0:52 / /tmp/qxAB/Volumes/CARD ro - fuse.qxfamfs /dev/disk1 ro\n"
        "43 1 0:53 / /tmp/qxA rw - tmpfs tmpfs rw\n");
    struct Case {
        const char* dir;
        std::vector<std::string> on;
    } cases[] = {
        {"/tmp/qxA", {"/tmp/qxA/Volumes/CARD", "/tmp/qxA"}}, // not qxAB, which only begins alike
        {"/tmp/qxB/Volumes", {"/tmp/qxB/Volumes/CARD"}},
        {"/tmp/qxC", {}},
        {"/", {"/tmp/qxB/Volumes/CARD", "/tmp/qxA/Volumes/CARD", "/tmp/qxAB/Volumes/CARD", "/tmp/qxA"}},
        {"", {"/tmp/qxB/Volumes/CARD", "/tmp/qxA/Volumes/CARD", "/tmp/qxAB/Volumes/CARD", "/tmp/qxA"}},
    };
    // The vectors are compared in order, so the result must keep the table's order. An empty
    // folder name selects the same entries as "/".
    for (const Case& c : cases) {
        std::vector<std::string> on;
        for (const auto& e : qx::bsd::mountsBelow(table, c.dir))
            on.push_back(e.on);
        EXPECT_EQ(on, c.on) << c.dir;
    }
}

TEST(MountInfo, LiveTableFindsTheMountOfAFolder)
{
    std::vector<qx::bsd::MountEntry> table;
    ASSERT_TRUE(qx::bsd::mountTable(&table));
    ASSERT_FALSE(table.empty());
    qxtest::TempDir dir("qxbsd-mount");
    qx::bsd::MountEntry e;
    ASSERT_TRUE(qx::bsd::mountOf(dir.path, &e));
    EXPECT_FALSE(e.from.empty());
    // The mounts of the machine are not known here, so the test only asks that the mount point
    // begins the folder's path.
    EXPECT_EQ(dir.path.compare(0, e.on.size(), e.on) == 0 || e.on == "/", true);
    errno = 0;
    // A missing path is an error; it is not answered with the mount of its parent.
    EXPECT_FALSE(qx::bsd::mountOf(dir.path + "/gone", &e));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
