/*
 * Passes each question about a drive to the drive library and folds five of the answers into one;
 * no state is kept between calls.
 */
#include "ListenerChecks.h"

#include "QxMemoryDriveUtilityLib.h"

#include <string>

namespace QxListenerChecks {

namespace lib = QX_MEMORY_DRIVE_UTILITY_LIB;

// The drive named by its storage-services object: an empty path.
bool IsQXMemoryDevice(io_service_t drive) { return lib::IsQXMemoryDevice(std::string(), drive); }
bool IsNeedFormat(io_service_t drive) { return lib::IsNeedFormat(std::string(), drive); }
bool IsNeedSalvage(io_service_t drive) { return lib::IsNeedSalvage(std::string(), drive); }
bool IsVirtVol(io_service_t drive) { return lib::IsVirtVol(std::string(), drive); }
bool IsPLock(io_service_t drive) { return lib::IsPLock(std::string(), drive); }
bool IsMountErr(io_service_t drive) { return lib::IsMountErr(std::string(), drive); }

// Does not ask IsQXMemoryDevice, so the caller has to settle separately whose drive it is.
bool NeedsAttention(io_service_t drive)
{
    // Held in locals because chaining the calls with || would stop at the first true and skip the
    // later checks.
    const bool salvage = IsNeedSalvage(drive);
    const bool virtVol = IsVirtVol(drive);
    const bool mountErr = IsMountErr(drive);
    const bool format = IsNeedFormat(drive);
    const bool pLock = IsPLock(drive);
    // A failed check counts as false, so false can also mean the card could not be read.
    return salvage || virtVol || mountErr || format || pLock;
}

} // namespace QxListenerChecks
