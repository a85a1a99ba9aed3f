/*
 * Decides whether a SCSI command from a user-space caller may go to the drive, from its opcode,
 * the caller's identity and the state of the card. The check asks first whether the command names
 * a handle claimed for the kernel, then whether it changes the card, then whether a volume is
 * mounted; the first rule that applies settles the result. The set of claimed handles and the
 * group name are shared between threads, each behind its own mutex.
 */
#include "QXMemAccess.h"

#include "Logger.h"
#include "qxpeergroup.h"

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
    // The opcode alone does not settle this one: CF 00 is open to the later mount check, while CF
    // 02 needs an administrator.
    case 0xCF: // MAINTENANCE (sub-operations 1 to 4); sub-operation 0 is TIME
        return cmd[1] != 0;
    default:
        return false;
    }
}

bool qxmem_is_query(const uint8_t* cmd)
{
    switch (cmd[0]) {
    case 0x00: // TEST UNIT READY
    case 0x03: // REQUEST SENSE
    case 0x12: // INQUIRY
    case 0x5A: // MODE SENSE(10)
    case 0xC6: // GET LAST ERROR
    case 0xF2: // MEDIA_INFO
        return true;
    default:
        return false;
    }
}

// The handle is one byte, so a result is 0 to 255 and fits the 256-bit handle set; -1 can't
// collide with a handle.
int qxmem_command_handle(const uint8_t* cmd)
{
    switch (cmd[0]) {
    case 0xC1: // FILE_CLOSE
    case 0xC2: // LOGICAL_SEEK
    case 0xC3: // FILE_READ
        return cmd[1];
    default:
        return -1;
    }
}

void QXMemKernelHandles::claim(uint8_t handle)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_held.set(handle);
}

void QXMemKernelHandles::release(uint8_t handle)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_held.reset(handle);
}

void QXMemKernelHandles::clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_held.reset();
}

bool QXMemKernelHandles::holds(uint8_t handle) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_held.test(handle);
}

void qxmem_set_admin_group(const std::string& name)
{
    std::lock_guard<std::mutex> g(g_groupLock);
    g_adminGroup = name;
}

std::string qxmem_admin_group()
{
    // Returns a copy made under the lock, so the caller can use the name while another thread sets
    // a new one.
    std::lock_guard<std::mutex> g(g_groupLock);
    return g_adminGroup;
}

bool qxmem_caller_is_admin(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    return qx::msg::callerIsRootOrInGroup(uid, gid, groups, qxmem_admin_group());
}

IOReturn qxmem_check_command_access(const scsireq_t& req, pid_t pid, uid_t uid, gid_t gid,
                                    const std::vector<gid_t>& groups, const qxmem_card_state& card)
{
    const int handle = qxmem_command_handle(req.cmd);
    // This comes before any look at the uid, which is why root is refused too. The test for -1
    // must precede the cast, which would turn it into handle 255.
    if (handle >= 0 && card.kernelHandles && card.kernelHandles->holds(uint8_t(handle))) {
        QXMEM_LOG_UERR("command %02x refused: pid %d uid %u named handle %d of the file system\n", req.cmd[0],
                       static_cast<int>(pid), static_cast<unsigned>(uid), handle);
        return kIOReturnExclusiveAccess;
    }
    // Settled here either way, so the mount check below never sees a card-changing command.
    if (qxmem_is_card_changing(req.cmd)) {
        if (qxmem_caller_is_admin(uid, gid, groups))
            return kIOReturnSuccess;
        QXMEM_LOG_UERR("command %02x %02x refused: pid %d uid %u is neither root nor in group \"%s\"\n", req.cmd[0],
                       req.cmd[1], static_cast<int>(pid), static_cast<unsigned>(uid), qxmem_admin_group().c_str());
        return kIOReturnNotPrivileged;
    }
    // With a volume mounted, uid 501 may send INQUIRY (12) but gets kIOReturnNotPrivileged for
    // TIME (CF 00); uid 0 passes with both.
    if (card.mounted && !qxmem_is_query(req.cmd) && uid != 0) {
        QXMEM_LOG_UERR("command %02x refused: pid %d uid %u is not root and the card is mounted\n", req.cmd[0],
                       static_cast<int>(pid), static_cast<unsigned>(uid));
        return kIOReturnNotPrivileged;
    }
    return kIOReturnSuccess;
}

// Take this before qxmem_check_command_access and keep it until the command ends, or the answer
// about the handle can go stale. It locks a different mutex from the one holds() takes, so the
// check can run under it. The lock must not outlive card.kernelHandles.
std::unique_lock<std::mutex> qxmem_hold_for_command(const scsireq_t& req, const qxmem_card_state& card)
{
    if (card.kernelHandles && qxmem_command_handle(req.cmd) >= 0)
        return card.kernelHandles->hold();
    return {};
}
