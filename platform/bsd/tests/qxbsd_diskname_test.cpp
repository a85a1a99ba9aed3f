// The BSD name a disk node path stands for.
#include "qxbsd_disk.h"

#include <gtest/gtest.h>

// A raw node gives the name of its block node: /dev/rdisk3 and /dev/disk3 both give disk3. The
// name is empty when a disk or slice number is missing, when other characters follow, or for ten
// digits.
TEST(DiskNodeName, BlockAndRawNodesOnly)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/dev/disk3", "disk3"},        {"/dev/rdisk3", "disk3"},     {"/dev/disk12s1", "disk12s1"},
        {"/dev/rdisk0s2", "disk0s2"},   {"/dev/disk", ""},            {"/dev/disk3x", ""},
        {"/dev/disk3s", ""},            {"/dev/diskette", ""},        {"disk3", ""},
        {"/dev/sda", ""},               {"/dev/disk1234567890", ""},  {"/dev/disk3/../null", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::bsd::diskNodeName(c.path), c.name) << c.path;
}
