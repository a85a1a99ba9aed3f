// Whether a socket peer (its SO_PEERCRED identity) belongs to a group: the servers' check for
// calls that only the superuser and an administrators' group may make.
#pragma once

#include <sys/types.h>

#include <string>

namespace qx::msg {

// True for the superuser, and for a caller whose primary group, supplementary groups (of the
// live process, /proc/PID/status) or group-database membership include the group `name`. A group
// that does not exist, or an empty name, admits only the superuser.
bool callerIsRootOrInGroup(pid_t pid, uid_t uid, gid_t gid, const std::string& name);

} // namespace qx::msg
