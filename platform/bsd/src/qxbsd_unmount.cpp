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

// The real path of `dir` without looking into what is mounted on it: a dead card volume answers
// ENOTCONN to every look inside, its own root included.
bool realMountPoint(const std::string& dir, std::string* out)
{
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real)) {
        *out = real;
        return true;
    }
    if (errno != ENOTCONN)
        return false;
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    const size_t slash = d.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
    const std::string name = slash == std::string::npos ? d : d.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !::realpath(parent.c_str(), real))
        return false;
    *out = std::string(real) == "/" ? "/" + name : std::string(real) + "/" + name;
    return true;
}

} // namespace

bool mountOn(const std::string& dir, MountEntry* entry)
{
    std::string real;
    std::vector<MountEntry> table;
    if (!realMountPoint(dir, &real) || !mountTable(&table))
        return false;
    if (!mountOfRealPath(table, real, entry) || entry->on != real) {
        errno = EINVAL;
        return false;
    }
    return true;
}

int unmount(const std::string& dir, int flags)
{
    // A card volume is unmounted by the kernel host that serves it, so that the file system
    // sees its unmount; one whose kernel host died (a dead FUSE mount) is only detached.
    MountEntry entry;
    if (mountOn(dir, &entry) && entry.type == kCardVolumeType) {
        const std::string& real = entry.on;
        qx::msg::Writer w;
        w.str(entry.on);
        w.u32(static_cast<uint32_t>(flags));
        std::vector<uint8_t> reply;
        const int err = kernelCall(qx::control::kOpUnmount, w.bytes, &reply);
        // EINVAL: not a volume the running kernel host serves, as after its restart.
        if ((err < 0 || err == EINVAL) && cardVolumeIsDead(real))
            return ::umount2(real.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
        if (err >= 0) {
            errno = err;
            return err == 0 ? 0 : -1;
        }
        return hostUnmount(real, flags);
    }
    return hostUnmount(dir, flags);
}

} // namespace qx::bsd
