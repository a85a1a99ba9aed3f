/*
 * Decodes file system and sysctl requests, checks them and hands them to qxkernd_fs or
 * kern_sysctlbyname. Fields are read in wire order before the decoder's bad flag and the name
 * lengths are tested, so a malformed request gets EINVAL even from a caller who would otherwise
 * get EPERM. Handlers with a reply body fill it on failure too, which keeps its layout the same
 * for each result.
 */
#include "FileSystemOperations.h"

#include "FileSystemHost.h"

#include "kern_sysctl.h"

#include <cerrno>

namespace qx::control {

namespace {

constexpr size_t kMaxName = 1024;
constexpr size_t kMaxRecord = 4096;

// Mounting changes the host's file tree: only root may (any directory would do otherwise).
bool isRoot(const Call& c)
{
    return c.session.who.uid == 0;
}

} // namespace

int32_t sysctlByName(Call& c)
{
    const std::string name = c.in.str();
    const uint32_t wanted = c.in.u32();
    const std::vector<uint8_t> value = c.in.blob(kMaxRegion);
    if (c.in.bad || name.size() > kMaxName || wanted > kMaxRegion) {
        c.out.u32(0);
        c.out.blob(std::vector<uint8_t>());
        return EINVAL;
    }
    std::vector<uint8_t> old(wanted);
    size_t length = wanted;
    const int err = kern_sysctlbyname(name.c_str(), wanted ? old.data() : nullptr, &length,
                                      value.empty() ? nullptr : value.data(), value.size());
    // The reported length may exceed the data sent: wanted 4 with length 16 returns 4 bytes and
    // the number 16. With wanted 0 the buffer is null and the blob empty, so just the length comes
    // back.
    old.resize(wanted ? std::min<size_t>(length, wanted) : 0);
    c.out.u32(static_cast<uint32_t>(length));
    c.out.blob(old);
    return err;
}

int32_t fsMount(Call& c)
{
    const std::string type = c.in.str();
    const std::string device = c.in.str();
    const std::string directory = c.in.str();
    const uint32_t flags = c.in.u32();
    std::vector<uint8_t> record = c.in.blob(kMaxRecord);
    int32_t err = 0;
    if (c.in.bad || type.size() > kMaxName || device.size() > kMaxName || directory.size() > kMaxName)
        err = EINVAL;
    else if (!isRoot(c))
        err = EPERM;
    else
        err = qxkernd_fs::mount(type, device, directory, flags, record, vfs_context_current());
    // The record is passed by reference and goes back as mount left it; after EINVAL or EPERM here
    // it is still as decoded.
    c.out.blob(record);
    return err;
}

int32_t fsUnmount(Call& c)
{
    const std::string directory = c.in.str();
    const uint32_t flags = c.in.u32();
    if (c.in.bad || directory.size() > kMaxName)
        return EINVAL;
    if (!isRoot(c))
        return EPERM;
    // With MNT_FORCE this can block behind a running mount or unmount instead of returning EBUSY
    // at once.
    return qxkernd_fs::unmount(directory, flags, vfs_context_current());
}

int32_t vfsByName(Call& c)
{
    const std::string type = c.in.str();
    uint32_t typenum = 0, mounted = 0;
    const int err = c.in.bad || type.size() > kMaxName ? EINVAL : qxkernd_fs::vfsByName(type, &typenum, &mounted);
    c.out.u32(typenum);
    c.out.u32(mounted);
    c.out.u32(err ? 0 : 0x1000);  // MNT_LOCAL: a local file system
    return err;
}

int32_t moduleStop(Call& c)
{
    const std::string module = c.in.str();
    if (c.in.bad || module.size() > kMaxName)
        return EINVAL;
    if (!isRoot(c))
        return EPERM;
    // Does not unmount anything itself: volumes still mounted give EBUSY.
    return qxkernd_fs::moduleStop(module);
}

int32_t volumeName(Call& c)
{
    const std::string path = c.in.str();
    std::string name;
    const int err = c.in.bad || path.size() > kMaxName ? EINVAL : qxkernd_fs::volumeName(path, &name);
    c.out.str(name);
    return err;
}

} // namespace qx::control
