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

// The mount whose mount point `dir` is (without looking into it, so that a dead card volume is
// found too). False with errno: EINVAL when `dir` is no mount point.
bool mountOn(const std::string& dir, MountEntry* entry);

// Picks from `table` the mount that holds the real path `realPath`; false when none does.
bool mountOfRealPath(const std::vector<MountEntry>& table, const std::string& realPath, MountEntry* entry);

} // namespace qx::bsd

namespace qx::bsd {

// The Mac unmount flag: unmount even while files are open.
constexpr int kMntForce = 0x00080000;

// unmount(2) of the mount on `dir`: 0, or -1 with errno (EBUSY while in use without the force
// flag, EINVAL when `dir` is no mount point, EPERM for an unprivileged caller). Linux has no
// forced unmount that revokes open files: the force flag tries MNT_FORCE and, when the mount is
// still busy, detaches it (new lookups fail at once, open files stay usable until closed). A card
// volume goes through its kernel host; one whose kernel host died is detached.
int unmount(const std::string& dir, int flags);

} // namespace qx::bsd

namespace qx::bsd {

// The real path of <QX_ROOT>/Volumes, where the system makes its mount folders.
std::string volumesFolder();

// True for a folder right below volumesFolder(): a mount folder of the system's own.
bool isVolumesFolder(const std::string& realDir);

// Removes `realDir` when it is a folder right below Volumes that is empty and no mount point;
// true when it is gone.
bool removeVolumesFolder(const std::string& realDir);

// True when the card volume on `dir` has lost its kernel host: its file system answers
// ENOTCONN ("Transport endpoint is not connected"). One that does not answer within `waitMs`
// counts as alive.
bool cardVolumeIsDead(const std::string& dir, int waitMs = 2000);

// Detaches every dead card volume mounted below QX_ROOT and removes its folder when that is a
// mount folder of Volumes. The mount points cleared.
std::vector<std::string> clearDeadCardVolumes();

} // namespace qx::bsd
