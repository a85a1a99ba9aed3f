#include "ListenerChecks.h"

#include "QxMemDrive.h"

#include <string>

namespace QxListenerChecks {

namespace {

constexpr int kPage0Length = 108;
constexpr int kStatusByte = 13;

bool statusBit(io_service_t drive, uint8_t bit)
{
    QxMemDrive target(std::string(), drive);
    if (!target.IsOpened() || !target.IsUnitReady())
        return false;
    uint8_t page[kPage0Length] = {};
    QX_SF_SENSE_DATA sense{};
    if (target.ExecuteMediaInfo(page, kPage0Length, 0, &sense) == -1 || sense.senseKey != 0)
        return false;
    return (page[kStatusByte] & bit) != 0;
}

} // namespace

bool IsQXMemoryDevice(io_service_t drive)
{
    QxMemDrive target(std::string(), drive);
    return target.IsOpened() && target.IsQXT7Drive();
}

bool IsNeedFormat(io_service_t drive) { return statusBit(drive, 0x01); }
bool IsNeedSalvage(io_service_t drive) { return statusBit(drive, 0x04); }
bool IsVirtVol(io_service_t drive) { return statusBit(drive, 0x10); }
bool IsPLock(io_service_t drive) { return statusBit(drive, 0x20); }
bool IsMountErr(io_service_t drive) { return statusBit(drive, 0x80); }

bool NeedsAttention(io_service_t drive)
{
    const bool salvage = IsNeedSalvage(drive);
    const bool virtVol = IsVirtVol(drive);
    const bool mountErr = IsMountErr(drive);
    const bool format = IsNeedFormat(drive);
    const bool pLock = IsPLock(drive);
    return salvage || virtVol || mountErr || format || pLock;
}

} // namespace QxListenerChecks
