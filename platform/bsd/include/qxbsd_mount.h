// Mounted file systems as statfs and getfsstat report them, read from /proc/self/mountinfo.
//
// The "mounted-from" name is the mount source of the table (the f_mntfromname of a statfs), the
// "mounted-on" name its mount point (f_mntonname). Escapes of the table (\040 and the like) are
// decoded. Only the fields this system reads are given.
#pragma once

#include <string>
#include <vector>

namespace qx::bsd {

// The mount table's type of a card volume that the kernel host serves.
constexpr const char* kCardVolumeType = "fuse.qxfamfs";

struct MountEntry {
    std::string from; // mounted-from name (mount source)
    std::string on;   // mount point
    std::string type; // file system type
};

// Parses the text of a mountinfo table; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(const std::string& text);

// The mounted file systems in mount order (getfsstat). False with errno when the table cannot be read.
bool mountTable(std::vector<MountEntry>* table);

// The entries of `table` mounted on `dir` or below it, in table order ("" or "/" keeps them all).
std::vector<MountEntry> mountsBelow(const std::vector<MountEntry>& table, const std::string& dir);

// The mounts of the machine QX_ROOT stands for: the table's entries on or below the real path of
// QX_ROOT, every entry when it is unset. (Other roots' kernel hosts on this machine name their
// disks alike.) False with errno as mountTable.
bool systemMountTable(std::vector<MountEntry>* table);

// The mount that holds `path` (statfs): the last-mounted entry whose mount point contains the path's
// real path. False with errno when the path cannot be resolved or the table cannot be read.
bool mountOf(const std::string& path, MountEntry* entry);

// Picks from `table` the mount that holds the real path `realPath`; false when none does.
bool mountOfRealPath(const std::vector<MountEntry>& table, const std::string& realPath, MountEntry* entry);

} // namespace qx::bsd

namespace qx::bsd {

// The Mac unmount flag: unmount even while files are open.
constexpr int kMntForce = 0x00080000;

// unmount(2) of the mount on `dir`: 0, or -1 with errno (EBUSY while in use without the force
// flag, EINVAL when `dir` is no mount point, EPERM for an unprivileged caller). Linux has no
// forced unmount that revokes open files: the force flag tries MNT_FORCE and, when the mount is
// still busy, detaches it (new lookups fail at once, open files stay usable until closed).
int unmount(const std::string& dir, int flags);

} // namespace qx::bsd
