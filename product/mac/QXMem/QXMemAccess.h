// Who may send which command through the user-space doors (the user clients and
// SCIOCCOMMAND_USER).
//
// Commands that change the card or the drive (FORMAT and ERASE, SALVAGE, FS LOCK and UNLOCK,
// EJECT, WRITE BUFFER, MAINTENANCE) are allowed only to the superuser and to members of the
// administrators' group, named by the kernel host's setting (default "qxmemadmin"). Every other
// command is allowed to any local caller. In-kernel callers are never checked.
#pragma once

#include "IOReturn.h"
#include "scsireq.h"

#include <sys/types.h>

#include <string>
#include <vector>

#define QXMEM_DEFAULT_ADMIN_GROUP "qxmemadmin"

// Whether the command block changes the card or the drive.
bool qxmem_is_card_changing(const uint8_t* cmd);

// The group whose members may send card-changing commands.
void qxmem_set_admin_group(const std::string& name);
std::string qxmem_admin_group();

// Whether the caller (user, primary group, supplementary groups as taken when it connected) is the
// superuser or a member of the administrators' group (one of its groups, or a member listed in the
// group database).
bool qxmem_caller_is_admin(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

// kIOReturnSuccess when the caller (process `pid`, for the log line) may send the command, else
// kIOReturnNotPrivileged (logged).
IOReturn qxmem_check_command_access(const scsireq_t& req, pid_t pid, uid_t uid, gid_t gid,
                                    const std::vector<gid_t>& groups);
