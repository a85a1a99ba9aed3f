#include "qxpeergroup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace qx::msg {

namespace {

// The supplementary groups of a live process, from /proc/PID/status.
std::vector<gid_t> processGroups(pid_t pid)
{
    std::vector<gid_t> groups;
    if (pid <= 0)
        return groups;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "Groups:") != 0)
            continue;
        std::istringstream in(line.substr(7));
        unsigned long g;
        while (in >> g)
            groups.push_back(static_cast<gid_t>(g));
        break;
    }
    return groups;
}

} // namespace

bool callerIsRootOrInGroup(pid_t pid, uid_t uid, gid_t gid, const std::string& name)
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
    for (gid_t g : processGroups(pid))
        if (g == grp.gr_gid)
            return true;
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
