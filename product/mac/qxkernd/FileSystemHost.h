// The card file system in the kernel host: its module, started with the host and stopped at its
// end after every volume was unmounted by force, and the volumes mounted through the control
// socket, each served to the host's processes by a FUSE session (platform/kern's kern_fuse.h).
//
// Volumes are kept by mount directory under one lock; mount and unmount of one directory never
// overlap (a second one gets EBUSY, but a forced unmount waits for the one running and then goes
// on, or succeeds when the volume went). Queries (the volume's name) share a volume: an unmount
// waits for them, and they wait for a mount or unmount that runs, each for 10 seconds at most.
#pragma once

#include "kern_thread.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qxkernd_fs {

// Module start; false with a line on standard error.
bool start();
// Unmounts every volume by force, then stops the module.
void stop();

// Mounts `device` ("/dev/diskN") on `directory` with the file system's argument record, which
// comes back as the file system wrote it; then serves it through FUSE. 0 or an errno.
int mount(const std::string& type, const std::string& device, const std::string& directory, uint32_t flags,
          std::vector<uint8_t>& record, vfs_context_t ctx);
// 0, EINVAL (nothing of ours mounted there), EBUSY (forced: only when the mount or unmount that
// runs has not ended within two minutes), or the file system's refusal.
int unmount(const std::string& directory, uint32_t flags, vfs_context_t ctx);
// getvfsbyname: 0 with the type number and the mounted volumes of that type, or ENOENT.
int vfsByName(const std::string& type, uint32_t* typenum, uint32_t* mounted);
// The name of the volume whose root `path` names (links followed): 0, EINVAL (no volume root of
// ours, or it went while the query waited), EBUSY (a mount or unmount of it ran for the whole
// wait), or the file system's error.
int volumeName(const std::string& path, std::string* name);
// Stops the file system's module ("qxfamfs" or its bundle id): 0, EBUSY while a volume is
// mounted, ENOENT for another module, EALREADY when it is stopped.
int moduleStop(const std::string& module);

} // namespace qxkernd_fs
