// The device object of the QX-T7 drive: talks SCSI to the drive, executes the pass-through
// commands (FILE_READ through the drive's 1 MiB read buffer), answers the block-storage questions
// in the drive's own way and asks the drive for its serial number, the card's unique id and type,
// its capacity, and sets the drive's clock.
#pragma once

#include "IOMemoryDescriptor.h"
#include "IOSCSIPeripheralDeviceType07.h"
#include "kern_locks.h"
#include "scsireq.h"

#include <atomic>
#include <cstdint>

// The card models, by the start of the medium unique id.
uint8_t qxmem_medium_type_from_id(const uint8_t* id, size_t length);

class IOSCSIDevice4QX : public IOSCSIPeripheralDeviceType07 {
    OSDeclareDefaultStructors(IOSCSIDevice4QX)
public:
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOReturn powerStateDidChangeTo(uint32_t capabilities, unsigned long stateNumber, IOService* whatDevice) override;
    bool CreateStorageServiceNub() override;
    bool DetermineMediaPresence() override;
    bool DetermineMediumCapacity(uint64_t* blockSize, uint64_t* blockCount) override;
    bool DetermineMediumWriteProtectState() override;
    IOReturn EjectTheMedium() override;
    IOReturn AsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t startBlock, uint64_t blockCount, uint64_t blockSize,
                            void* attributes, IOStorageCompletion* completion) override;

    // Command builders of the driver's own vendor commands (10-byte blocks).
    virtual bool TIME(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint16_t parameterListLength);
    virtual bool MEDIA_INFO(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint16_t allocationLength);
    virtual bool EJECT(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint16_t parameterListLength);

    // One pass-through command; `databuf` holds a kernel address. kIOReturnSuccess whenever the
    // task could be built and sent: the drive's answer is in the record.
    IOReturn PassthroughSCSICommand(scsireq_t* req);
    IOReturn PassthroughSCSICommand_FREAD(scsireq_t* req);

    IOReturn GetErrFromSenseKey(uint8_t senseKey, uint8_t asc, uint8_t ascq);
    IOReturn ReportDeviceMediumUniqueID(uint8_t* id, uint32_t length);
    uint8_t ReportDeviceMediumType();
    void DetermineMediumType();
    IOReturn getMediumUniqueID(uint8_t* id, uint32_t length);
    IOReturn getProductSerialNumber(char* text, uint32_t length);
    IOReturn setTime(uint32_t seconds);
    IOReturn setCurrentTime();
    bool isAuthenticated() const { return m_Authenticated; }
    bool isBufferAndCapacityValid(IOMemoryDescriptor* dataBuffer, uint32_t requiredSize);
    bool setDataTransferControl(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint8_t direction,
                                uint64_t count);

    uint8_t mediumType() const { return m_MediumType; }
    // The profile accumulators of FILE_READ (microseconds).
    static constexpr int kTimePoints = 12;
    uint64_t profileTime(int i) const { return m_Time[i].load(); }

protected:
    void free() override;

private:
    // A query of the drive: one task, an optional buffer, GOOD or a translated failure.
    IOReturn runQuery(const uint8_t* cdb, uint8_t cdbSize, uint8_t* data, uint32_t length, uint8_t direction,
                      bool (*build)(IOSCSIDevice4QX*, SCSITaskIdentifier, IOMemoryDescriptor*, uint32_t) = nullptr);
    void logTransportFailure(SCSITaskIdentifier task, uint32_t timeoutMs, SCSIServiceResponse response,
                             const scsireq_t* req);
    void finishStatus(SCSITaskIdentifier task, uint32_t timeoutMs, SCSIServiceResponse response, scsireq_t* req);

    bool m_Authenticated = false;
    uint8_t m_MediumType = 0;
    IOBufferMemoryDescriptor* DataBuffer = nullptr;
    lck_grp_attr_t* m_lockGroupAttr = nullptr;
    lck_grp_t* m_lockGroup = nullptr;
    lck_mtx_t* m_bufferLock = nullptr;
    std::atomic<uint64_t> m_Time[kTimePoints] = {};
    bool m_isQXT7 = false;
    bool m_isQXT7Checked = false;
};
