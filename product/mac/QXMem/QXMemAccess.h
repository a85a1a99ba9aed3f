// Who may send which command through the user-space doors (the user clients and
// SCIOCCOMMAND_USER).
//
// - A command that names a card-file handle the kernel file system holds (FILE_CLOSE,
//   LOGICAL_SEEK, FILE_READ) is refused to every caller, root included: the handle's position
//   belongs to the file system's reads (kIOReturnExclusiveAccess).
// - Commands that change the card or the drive (FORMAT and ERASE, SALVAGE, FS LOCK and UNLOCK,
//   EJECT, WRITE BUFFER, MAINTENANCE) are allowed only to the superuser and to members of the
//   administrators' group, named by the kernel host's setting (default "qxmemadmin").
// - While the card is mounted, only the drive and card queries of the drive library (TEST UNIT
//   READY, REQUEST SENSE, INQUIRY, MODE SENSE, GET LAST ERROR, MEDIA_INFO) are open to every
//   caller; every other command (the file and listing commands, TIME, HOST_INFO, anything
//   unknown) needs the superuser.
// - With no card mounted, every command but the card-changing ones is open to every local caller.
// In-kernel callers are never checked.
#pragma once

#include "IOReturn.h"
#include "scsireq.h"

#include <sys/types.h>

#include <bitset>
#include <mutex>
#include <string>
#include <vector>

#define QXMEM_DEFAULT_ADMIN_GROUP "qxmemadmin"

// Whether the command block changes the card or the drive.
bool qxmem_is_card_changing(const uint8_t* cmd);
// Whether the command block only asks the drive or the card (open to anyone while mounted).
bool qxmem_is_query(const uint8_t* cmd);
// The card-file handle a command block names (FILE_CLOSE, LOGICAL_SEEK, FILE_READ), or -1.
int qxmem_command_handle(const uint8_t* cmd);

// The card-file handles that in-kernel callers opened on one drive and have not closed.
class QXMemKernelHandles {
public:
    void claim(uint8_t handle);
    void release(uint8_t handle);
    void clear();
    bool holds(uint8_t handle) const;
    // Held by the kernel's FILE_OPEN until its handle is claimed, and by a user command that
    // names a handle from its check to its end: the drive never gives the kernel a handle in
    // between.
    std::unique_lock<std::mutex> hold() const { return std::unique_lock<std::mutex>(m_order); }

private:
    mutable std::mutex m_lock;
    mutable std::mutex m_order;
    std::bitset<256> m_held;
};

// What the doors know of the card a command goes to.
struct qxmem_card_state {
    bool mounted = false;                             // a volume is mounted from it
    const QXMemKernelHandles* kernelHandles = nullptr;  // none: no handle is the kernel's
};

// The group whose members may send card-changing commands.
void qxmem_set_admin_group(const std::string& name);
std::string qxmem_admin_group();

// Whether the caller (user, primary group, supplementary groups as taken when it connected) is the
// superuser or a member of the administrators' group (one of its groups, or a member listed in the
// group database).
bool qxmem_caller_is_admin(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// kIOReturnSuccess when the caller (user and groups as taken when it connected) may send the command to the card, else
// kIOReturnExclusiveAccess or kIOReturnNotPrivileged (logged).
IOReturn qxmem_check_command_access(const scsireq_t& req, pid_t pid, uid_t uid, gid_t gid,
                                    const std::vector<gid_t>& groups, const qxmem_card_state& card);
// The order lock of the kernel's handles for a user command that names a handle (else none).
std::unique_lock<std::mutex> qxmem_hold_for_command(const scsireq_t& req, const qxmem_card_state& card);
