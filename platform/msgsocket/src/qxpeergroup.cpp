/*
 * Tells whether a caller is root or belongs to a named group, trying its primary gid, then the
 * groups passed in, then the group's member list.
 */
#include "qxpeergroup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qx::msg {

bool callerIsRootOrInGroup(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& name)
{
    if (uid == 0)
        return true;
    if (name.empty())
        return false;
    group grp{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(name.c_str(), &grp, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    if (grp.gr_gid == gid)
        return true;
    for (gid_t g : groups)
        if (g == grp.gr_gid)
            return true;
    // The member list holds names, so the uid is looked up. A separate buffer is needed because
    // grp.gr_mem still points into buf.
    passwd pw{};
    passwd* user = nullptr;
    std::vector<char> pbuf(16384);
    if (getpwuid_r(uid, &pw, pbuf.data(), pbuf.size(), &user) == 0 && user)
        for (char** m = grp.gr_mem; m && *m; ++m)
            if (std::string(*m) == user->pw_name)
                return true;
    return false;
}

} // namespace qx::msg
