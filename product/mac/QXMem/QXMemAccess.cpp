#include "QXMemAccess.h"

#include "Logger.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex g_groupLock;
std::string g_adminGroup = QXMEM_DEFAULT_ADMIN_GROUP;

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

bool qxmem_is_card_changing(const uint8_t* cmd)
{
    switch (cmd[0]) {
    case 0xF5: // FORMAT, ERASE
    case 0xF1: // EJECT, SALVAGE, FS LOCK, FS UNLOCK
    case 0x3B: // WRITE BUFFER (firmware download)
        return true;
    case 0xCF: // MAINTENANCE (sub-operations 1 to 4); sub-operation 0 is TIME
        return cmd[1] != 0;
    default:
        return false;
    }
}

void qxmem_set_admin_group(const std::string& name)
{
    std::lock_guard<std::mutex> g(g_groupLock);
    g_adminGroup = name;
}

std::string qxmem_admin_group()
{
    std::lock_guard<std::mutex> g(g_groupLock);
    return g_adminGroup;
}

bool qxmem_caller_is_admin(pid_t pid, uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    const std::string name = qxmem_admin_group();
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

IOReturn qxmem_check_command_access(const scsireq_t& req, pid_t pid, uid_t uid, gid_t gid)
{
    if (!qxmem_is_card_changing(req.cmd) || qxmem_caller_is_admin(pid, uid, gid))
        return kIOReturnSuccess;
    QXMEM_LOG_UERR("command %02x %02x refused: pid %d uid %u is neither root nor in group \"%s\"\n", req.cmd[0],
                   req.cmd[1], static_cast<int>(pid), static_cast<unsigned>(uid), qxmem_admin_group().c_str());
    return kIOReturnNotPrivileged;
}
