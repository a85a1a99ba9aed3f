/*
 * Decides whether a block-storage device is the supported drive and, if so, acts as its driver.
 * The pass-through and the two medium queries go to the provider, looked up by services() on each
 * call; without a provider of the right class they return kIOReturnInternalError.
 */
#include "IOStorageDriver4QX.h"

#include "IOMedia4QX.h"
#include "IOStorageServices4QX.h"
#include "Logger.h"

#include <cstring>

OSDefineMetaClassAndStructors(IOStorageDriver4QX, IOBlockStorageDriver)

IOService* IOStorageDriver4QX::probe(IOService* provider, int32_t* score)
{
    QXMEM_LOG_ENTER();
    auto* dev = OSDynamicCast(IOBlockStorageDevice, provider);
    const char* vendor = dev ? dev->getVendorString() : nullptr;
    const char* product = dev ? dev->getProductString() : nullptr;
    // Both strings must be present and match exactly; one padded with blanks would fail. The score
    // is left as it came in.
    const bool ours = vendor && product && std::strcmp(vendor, "VONQ") == 0 && std::strcmp(product, "QX-T7") == 0;
    (void)score;
    QXMEM_LOG_LEAVE();
    return ours ? this : nullptr;
}

IOMedia* IOStorageDriver4QX::instantiateDesiredMediaObject()
{
    // SendSCSICommand of the media user client casts the card's media to IOMedia4QX, so a plain
    // IOMedia here would make its commands fail.
    return new IOMedia4QX(this);
}

IOStorageServices4QX* IOStorageDriver4QX::services() const
{
    return OSDynamicCast(IOStorageServices4QX, IOService::getProvider());
}

IOReturn IOStorageDriver4QX::passthroughSCSICommand(scsireq_t* req)
{
    IOStorageServices4QX* s = services();
    return s ? s->passthroughSCSICommand(req) : kIOReturnInternalError;
}

IOReturn IOStorageDriver4QX::reportMediumUniqueID(uint8_t* id, uint32_t length)
{
    IOStorageServices4QX* s = services();
    return s ? s->reportMediumUniqueID(id, length) : kIOReturnInternalError;
}

IOReturn IOStorageDriver4QX::reportMediumType(uint8_t* type)
{
    IOStorageServices4QX* s = services();
    if (!s) {
        QXMEM_LOG_DETAIL(1, "IOStorageServices=%016llx\n",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(IOService::getProvider())));
        return kIOReturnInternalError;
    }
    return s->reportMediumType(type);
}
