// The card's media object: mount status, access mode and write-protect reason as registry
// properties (with a property-change message), the card's medium type and unique id, the media
// icon, and the pass-through of the card's commands down the chain.
#pragma once

#include "IOLocks.h"
#include "IOStorage.h"
#include "scsireq.h"

#include <atomic>
#include <cstdint>

class IOStorageDriver4QX;

#define kQXMediumTypeKey "Medium Type"
#define kQXMountStatusKey "Mount Status"
#define kQXAccessModeKey "Access Mode"
#define kQXInformationVersionKey "Information Version"
#define kQXWriteProtectReasonKey "Write Protect Reason"
#define kQXWritableKey "Writable"
#define kQXMediaIconKey "IOMediaIcon"

class IOMedia4QX : public IOMedia {
    OSDeclareDefaultStructors(IOMedia4QX)
public:
    IOMedia4QX();
    explicit IOMedia4QX(IOStorageDriver4QX* driver);

    bool attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane) override;
    void close(IOService* client, IOOptionBits options = 0) override;
    bool terminate(IOOptionBits options = 0) override;
    using IOMedia::open;
    bool open(IOService* client, IOOptionBits options, IOStorageAccess access) override;

    // An argument of 0xFFFFFFFF leaves its property as it is.
    IOReturn setMountStatus(uint32_t status, uint32_t reason, uint32_t accessMode);
    IOReturn enableMediaIcon();
    IOReturn passthroughSCSICommand(scsireq_t* req);
    IOReturn reportMediumUniqueID(uint8_t* id, uint32_t length);
    IOReturn reportMediumType(uint8_t* type);
    IOReturn SetMediumProperties(IOStorageDriver4QX* driver);
    IOReturn CheckFirmwareVersion() { return kIOReturnNotWritable; }

protected:
    void free() override;

private:
    IOStorageDriver4QX* driver() const;

    bool m_attached = false;
    IORecursiveLock* m_lock = nullptr;
    uint8_t m_MediumType = 0xFF;
    std::atomic<uint32_t> m_openCount{0};
    uint8_t m_MediumUniqueID[14] = {};
};
