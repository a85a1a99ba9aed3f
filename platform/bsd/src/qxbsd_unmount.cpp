#include "qxbsd_mount.h"
#include "qxbsd_vfs.h"

#include "qxkernd_protocol.h"

#include <sys/mount.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qx::bsd {

namespace {

int hostUnmount(const std::string& dir, int flags)
{
    if (!(flags & kMntForce))
        return ::umount2(dir.c_str(), UMOUNT_NOFOLLOW);
    if (::umount2(dir.c_str(), MNT_FORCE | UMOUNT_NOFOLLOW) == 0)
        return 0;
    if (errno != EBUSY)
        return -1;
    return ::umount2(dir.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
}

} // namespace

int unmount(const std::string& dir, int flags)
{
    // A card volume is unmounted by the kernel host that serves it, so that the file system
    // sees its unmount; a card volume whose host is gone is only a stale host mount.
    MountEntry entry;
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) && mountOf(real, &entry) && entry.on == real && entry.type == kCardVolumeType) {
        qx::msg::Writer w;
        w.str(entry.on);
        w.u32(static_cast<uint32_t>(flags));
        std::vector<uint8_t> reply;
        const int err = kernelCall(qx::control::kOpUnmount, w.bytes, &reply);
        if (err >= 0) {
            errno = err;
            return err == 0 ? 0 : -1;
        }
    }
    return hostUnmount(dir, flags);
}

} // namespace qx::bsd
