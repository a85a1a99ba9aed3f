// Mount folders of Volumes, and card volumes left behind by a kernel host that died.
#include "qxbsd_mount.h"

#include "qxroot.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace qx::bsd {

namespace {

// A folder that cannot be opened counts as not empty, so the caller leaves it in place.
bool emptyFolder(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

} // namespace

// Links are resolved because the result is compared with real paths; when that fails, the
// unresolved path is used.
std::string volumesFolder()
{
    const std::string dir = qx::rootPath("/Volumes");
    char real[PATH_MAX];
    return ::realpath(dir.c_str(), real) ? std::string(real) : dir;
}

bool isVolumesFolder(const std::string& realDir)
{
    const std::string volumes = volumesFolder() + "/";
    // Only a direct child passes: with /Volumes as the folder, /Volumes/Card does, while /Volumes/
    // and /Volumes/A/B do not.
    return realDir.size() > volumes.size() && realDir.compare(0, volumes.size(), volumes) == 0 &&
           realDir.find('/', volumes.size()) == std::string::npos;
}

bool removeVolumesFolder(const std::string& realDir)
{
    if (!isVolumesFolder(realDir))
        return false;
    std::vector<MountEntry> table;
    if (!mountTable(&table))
        return false;
    for (const MountEntry& e : table)
        if (e.on == realDir)
            return false;
    struct stat st;
    if (::lstat(realDir.c_str(), &st) != 0)
        return errno == ENOENT;
    // lstat does not follow links, so a link to a folder fails here; rmdir itself refuses a folder
    // that gained an entry after the look.
    return S_ISDIR(st.st_mode) && emptyFolder(realDir) && ::rmdir(realDir.c_str()) == 0;
}

bool cardVolumeIsDead(const std::string& dir, int waitMs)
{
    // A live file system that hangs would hang the caller: the look runs on a thread of its own.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    // The thread may outlive this call, so it owns a copy of the path and a share of the promise.
    std::thread([answer, dir] {
        struct stat st;
        answer->set_value(::stat(dir.c_str(), &st) == 0 ? 0 : errno);
    }).detach();
    // No answer in time counts as alive, so a slow volume is not detached.
    if (result.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return false;
    return result.get() == ENOTCONN;
}

std::vector<std::string> clearDeadCardVolumes()
{
    std::vector<std::string> cleared;
    std::vector<MountEntry> table;
    if (!systemMountTable(&table))
        return cleared;
    // Innermost first, so that a mount below another goes before it.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->type != kCardVolumeType || !cardVolumeIsDead(it->on))
            continue;
        // EINVAL means the path is no mount point any more, which leaves only its folder to
        // remove.
        if (::umount2(it->on.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0 && errno != EINVAL)
            continue;
        // The result is ignored: a folder with another mount still on it stays, yet this mount
        // counts as cleared.
        removeVolumesFolder(it->on);
        cleared.push_back(it->on);
    }
    return cleared;
}

} // namespace qx::bsd
