// The card checks the listener asks of a drive: each opens the drive through its storage-services
// object (empty path) for one check and closes it again, as the drive library's own checks do.
#pragma once

#include "IOKitUser.h"

#include <cstdint>

namespace QxListenerChecks {

// The drive answers INQUIRY as one of ours (product "QX-...").
bool IsQXMemoryDevice(io_service_t drive);
// Unit ready, MEDIA_INFO page 0 read, the bit of byte 13 set; false whenever a step fails.
bool IsNeedFormat(io_service_t drive);
bool IsNeedSalvage(io_service_t drive);
bool IsMountErr(io_service_t drive);
bool IsVirtVol(io_service_t drive);
bool IsPLock(io_service_t drive);

// All five, always all asked, in the listener's order.
bool NeedsAttention(io_service_t drive);

} // namespace QxListenerChecks
