// Whether a socket peer belongs to a group: the servers' check for calls that only the superuser
// and an administrators' group may make.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::msg {

// True for the superuser, and for a caller whose primary group, supplementary groups (as the
// peer had them when it connected: Server::Peer::groups()) or group-database membership include
// the group `name`. A group that does not exist, or an empty name, admits only the superuser.
bool callerIsRootOrInGroup(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& name);

} // namespace qx::msg
