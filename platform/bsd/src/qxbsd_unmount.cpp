#include "qxbsd_mount.h"

#include <sys/mount.h>

#include <cerrno>

namespace qx::bsd {

int unmount(const std::string& dir, int flags)
{
    if (!(flags & kMntForce))
        return ::umount2(dir.c_str(), UMOUNT_NOFOLLOW);
    if (::umount2(dir.c_str(), MNT_FORCE | UMOUNT_NOFOLLOW) == 0)
        return 0;
    if (errno != EBUSY)
        return -1;
    return ::umount2(dir.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
}

} // namespace qx::bsd
