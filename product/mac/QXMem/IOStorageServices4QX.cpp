/*
 * Stands above the IOSCSIDevice4QX and hands it commands and medium queries. Each forwarding
 * method looks the device up as its provider, returns kIOReturnInternalError if there is none, and
 * calls CheckPowerState before the device gets the work. cardState collects what the access check
 * of a user command needs.
 */
#include "IOStorageServices4QX.h"

#include "IOBSDClient4QX.h"
#include "IOSCSIDevice4QX.h"
#include "Logger.h"
#include "QXMemIoctl.h"

OSDefineMetaClassAndStructors(IOStorageServices4QX, IOBlockStorageServices)

bool IOStorageServices4QX::init(const OSValueDictionary* properties)
{
    // The base class must be initialised before properties can be set, and the first failure skips
    // the rest. The class key names the user client IOKit creates when a process opens this
    // service.
    if (!IOBlockStorageServices::init(properties) || !setProperty("device-type", "VONQ QX-T7") ||
        !setProperty(kIOUserClientClassKey, "IOSCSIUserClient4QX")) {
        QXMEM_LOG_FAILED("result");
        return false;
    }
    return true;
}

IOSCSIDevice4QX* IOStorageServices4QX::device() const
{
    return OSDynamicCast(IOSCSIDevice4QX, IOService::getProvider());
}

IOReturn IOStorageServices4QX::passthroughSCSICommand(scsireq_t* req)
{
    IOSCSIDevice4QX* dev = device();
    if (!dev)
        return kIOReturnInternalError;
    dev->CheckPowerState();
    if (req->cmd[0] == kQXOpFileRead)
        return dev->PassthroughSCSICommand_FREAD(req);
    return dev->PassthroughSCSICommand(req);
}

IOReturn IOStorageServices4QX::reportMediumUniqueID(uint8_t* id, uint32_t length)
{
    IOSCSIDevice4QX* dev = device();
    if (!dev)
        return kIOReturnInternalError;
    dev->CheckPowerState();
    return dev->ReportDeviceMediumUniqueID(id, length);
}

// Writes *type only when a device was found; on an error the caller's value is unchanged.
IOReturn IOStorageServices4QX::reportMediumType(uint8_t* type)
{
    IOSCSIDevice4QX* dev = device();
    if (!dev)
        return kIOReturnInternalError;
    dev->CheckPowerState();
    *type = dev->ReportDeviceMediumType();
    return kIOReturnSuccess;
}

qxmem_card_state IOStorageServices4QX::cardState()
{
    qxmem_card_state state;
    state.kernelHandles = &m_kernelHandles;
    // The search finds the BSD clients of every drive, so each is compared with this object. One
    // mounted client is enough, and later ones never clear the flag.
    for (auto& s : IOService::getMatchingServices(IOService::serviceMatching("IOBSDClient4QX"))) {
        auto* client = OSDynamicCast(IOBSDClient4QX, s.get());
        if (client && client->storageServices() == this && client->cardMounted())
            state.mounted = true;
    }
    return state;
}
