#include "QXMemAccess.h"

#include "Logger.h"
#include "qxpeergroup.h"

#include <mutex>

namespace {

std::mutex g_groupLock;
std::string g_adminGroup = QXMEM_DEFAULT_ADMIN_GROUP;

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

bool qxmem_caller_is_admin(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    return qx::msg::callerIsRootOrInGroup(uid, gid, groups, qxmem_admin_group());
}

IOReturn qxmem_check_command_access(const scsireq_t& req, pid_t pid, uid_t uid, gid_t gid,
                                    const std::vector<gid_t>& groups)
{
    if (!qxmem_is_card_changing(req.cmd) || qxmem_caller_is_admin(uid, gid, groups))
        return kIOReturnSuccess;
    QXMEM_LOG_UERR("command %02x %02x refused: pid %d uid %u is neither root nor in group \"%s\"\n", req.cmd[0],
                   req.cmd[1], static_cast<int>(pid), static_cast<unsigned>(uid), qxmem_admin_group().c_str());
    return kIOReturnNotPrivileged;
}
