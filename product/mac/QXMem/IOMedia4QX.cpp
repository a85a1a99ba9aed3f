/*
 * Seeds the media object's registry properties when it is attached under its storage driver,
 * changes them on request, and forwards commands and medium queries to that driver. The driver
 * isn't stored: each call looks it up again as the provider, so a call without a matching provider
 * takes its error path. The recursive lock made in the constructor covers close and terminate.
 */
#include "IOMedia4QX.h"

#include "DODIMacros.h"
#include "IOStorageDriver4QX.h"
#include "Logger.h"

#include <cstring>

OSDefineMetaClassAndStructors(IOMedia4QX, IOMedia)

namespace {
// Outside the values in use, because 0 is a real setting that SetMediumProperties writes.
const uint32_t kKeep = 0xFFFFFFFFu;
const uint32_t kInitialWriteProtectReason = 0x200;
} // namespace

IOMedia4QX::IOMedia4QX() : m_lock(IORecursiveLockAlloc()) {}

// The driver argument is ignored; driver() finds it through the provider link.
IOMedia4QX::IOMedia4QX(IOStorageDriver4QX*) : IOMedia4QX() {}

void IOMedia4QX::free()
{
    if (m_lock)
        IORecursiveLockFree(m_lock);
    m_lock = nullptr;
    IOMedia::free();
}

IOStorageDriver4QX* IOMedia4QX::driver() const
{
    // Null when there is no provider or it is of another class, so callers test the result.
    return OSDynamicCast(IOStorageDriver4QX, IOService::getProvider());
}

bool IOMedia4QX::attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane)
{
    // Uses the parent argument, as the provider link behind driver() is only made by the base call
    // below.
    if (auto* d = OSDynamicCast(IOStorageDriver4QX, parent)) {
        SetMediumProperties(d);
        m_attached = true;
    }
    return IOMedia::attachToParent(parent, plane);
}

IOReturn IOMedia4QX::SetMediumProperties(IOStorageDriver4QX* d)
{
    QXMEM_LOG_ENTER();
    uint8_t type = 0;
    // A failed report is stored as 0, not as the 0xFF that reportMediumType rejects.
    if (d->reportMediumType(&type) != kIOReturnSuccess)
        type = 0;
    m_MediumType = type;
    setProperty(kQXMediumTypeKey, uint64_t(m_MediumType), 8);
    setProperty(kQXMountStatusKey, uint64_t(0), 32);
    setProperty(kQXAccessModeKey, uint64_t(0), 32);
    setProperty(kQXInformationVersionKey, uint64_t(1), 8);
    _isWritable = false;
    setProperty(kQXWriteProtectReasonKey, uint64_t(kInitialWriteProtectReason), 32);
    setProperty(kQXWritableKey, false);
    QXMEM_LOG_LEAVE();
    return kIOReturnSuccess;
}

bool IOMedia4QX::open(IOService* client, IOOptionBits options, IOStorageAccess access)
{
    const bool ok = IOMedia::open(client, options, access);
    if (ok)
        m_openCount.fetch_add(1);
    return ok;
}

void IOMedia4QX::close(IOService* client, IOOptionBits options)
{
    // Being recursive, the lock lets the same thread re-enter close or terminate from the base
    // class.
    IORecursiveLockLock(m_lock);
    IOMedia::close(client, options);
    IORecursiveLockUnlock(m_lock);
}

bool IOMedia4QX::terminate(IOOptionBits options)
{
    IORecursiveLockLock(m_lock);
    const bool ok = IOMedia::terminate(options);
    if (ok)
        m_attached = false;
    IORecursiveLockUnlock(m_lock);
    return ok;
}

IOReturn IOMedia4QX::setMountStatus(uint32_t status, uint32_t reason, uint32_t accessMode)
{
    bool changed = false;
    if (status != kKeep) {
        setProperty(kQXMountStatusKey, uint64_t(status), 32);
        changed = true;
    }
    if (accessMode != kKeep) {
        setProperty(kQXAccessModeKey, uint64_t(accessMode), 32);
        changed = true;
    }
    if (reason != kKeep && isWritable()) {
        setProperty(kQXWriteProtectReasonKey, uint64_t(reason), 32);
        changed = true;
    }
    // Sent once, after the writes, so a client that reads on the message sees them together. With
    // status 1 and the other two 0xFFFFFFFF, one property is written and one message goes out.
    if (changed)
        messageClients(kIOMessageServicePropertyChange);
    return kIOReturnSuccess;
}

IOReturn IOMedia4QX::enableMediaIcon()
{
    OSValueDictionary icon{{"CFBundleIdentifier", OSValue::string(QX_MAKER_PREFIX ".scsi.QX-T7")},
                           {"IOBundleResourceFile", OSValue::string("mac.icns")}};
    return setProperty(kQXMediaIconKey, OSValue::dictionary(std::move(icon))) ? kIOReturnSuccess : kIOReturnError;
}

IOReturn IOMedia4QX::passthroughSCSICommand(scsireq_t* req)
{
    IOStorageDriver4QX* d = driver();
    if (!d) {
        QXMEM_LOG_FAILED("Provider");
        return kIOReturnInternalError;
    }
    return d->passthroughSCSICommand(req);
}

IOReturn IOMedia4QX::reportMediumUniqueID(uint8_t* id, uint32_t length)
{
    IOStorageDriver4QX* d = driver();
    const IOReturn r = d ? d->reportMediumUniqueID(m_MediumUniqueID, sizeof m_MediumUniqueID) : kIOReturnInternalError;
    if (r != kIOReturnSuccess) {
        QXMEM_LOG_FAILED("kIOReturnSuccess == Result");
        return kIOReturnSuccess;
    }
    // Copies the smaller size: a length of 20 gets 14 bytes and leaves the last 6 untouched, a
    // length of 6 gets 6.
    std::memcpy(id, m_MediumUniqueID, length < sizeof m_MediumUniqueID ? length : sizeof m_MediumUniqueID);
    return kIOReturnSuccess;
}

IOReturn IOMedia4QX::reportMediumType(uint8_t* type)
{
    IOStorageDriver4QX* d = driver();
    const IOReturn r = d ? d->reportMediumType(&m_MediumType) : kIOReturnInternalError;
    if (r != kIOReturnSuccess) {
        QXMEM_LOG_FAILED("kIOReturnSuccess == Result");
        return r;
    }
    // 0xFF means no type is known; the caller's byte is written only past this test.
    if (m_MediumType == 0xFF) {
        QXMEM_LOG_FAILED("m_MediumType != ( UInt8 )-1");
        return kIOReturnInternalError;
    }
    *type = m_MediumType;
    return kIOReturnSuccess;
}
