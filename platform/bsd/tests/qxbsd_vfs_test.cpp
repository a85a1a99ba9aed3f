#include "qxbsd_mount.h"
#include "qxbsd_vfs.h"

#include "qxfamfs_mount_args.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Without a kernel host nothing is registered or mounted; the mount helper's tests run these
// calls against a stand-in host.
TEST(VfsCalls, WithoutAKernelHostNoTypeIsKnownAndNothingMounts)
{
    qxtest::ScopedRoot root;
    qx::bsd::vfsconf conf;
    errno = 0;
    EXPECT_EQ(qx::bsd::getvfsbyname("qxfamfs", &conf), -1);
    EXPECT_EQ(errno, ENOENT);

    struct {
        const char* fspec;
        qxfamfs_mount_args args;
    } block{"/dev/disk2", {}};
    for (const char* type : {"qxfamfs", "hfs"}) {
        errno = 0;
        EXPECT_EQ(qx::bsd::mount(type, root.path().c_str(), 0, &block, sizeof block.args), -1) << type;
        EXPECT_EQ(errno, ENODEV) << type;
    }
    // Not a mount point: the host's answer.
    errno = 0;
    EXPECT_EQ(qx::bsd::unmount(root.path(), 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
