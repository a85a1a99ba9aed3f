// The SCSI task interface for a peripheral device of type 07 (optical memory).
//
// IOSCSIPeripheralDeviceNub is the transport's nub for one drive: it wraps a drive backend
// (qx::drive::Backend: the simulated drive or SG_IO), learns the drive's identity with a
// standard INQUIRY and publishes it. IOSCSIPeripheralDeviceType07 is the platform's class for the
// device object that a driver subclasses: it obtains tasks, fills them (command block, data
// direction, buffer, requested count, time-out), sends them and reads the outcome (service
// response, task status, auto-sense data, realized count), and answers the block-storage
// questions with standard commands unless a subclass answers them itself.
//
// A task is executed synchronously by SendCommand through the backend; commands of one nub are
// serialised (one at a time to the drive). The outcome follows the platform's split:
//   - the command reached the drive: service response TASK_COMPLETE and the drive's status
//     (CHECK CONDITION with the sense data the drive returned as auto-sense data);
//   - transport failure: SERVICE_DELIVERY_OR_TARGET_FAILURE, status kSCSITaskStatus_DeliveryFailure;
//   - time-out: SERVICE_DELIVERY_OR_TARGET_FAILURE, status kSCSITaskStatus_TaskTimeoutOccurred;
//   - drive gone: SERVICE_DELIVERY_OR_TARGET_FAILURE, status kSCSITaskStatus_DeviceNotPresent.
// Left out: task queues and tags, aborts, REQUEST SENSE when a CHECK CONDITION came without
// sense (the sense size is then 0), power states (the device is always in its active state).
#pragma once

#include "IOMemoryDescriptor.h"
#include "IOService.h"
#include "qxdrive.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SCSITask;
typedef SCSITask* SCSITaskIdentifier;

enum SCSIServiceResponse : uint32_t {
    kSCSIServiceResponse_Request_In_Process = 0,
    kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE = 1,
    kSCSIServiceResponse_TASK_COMPLETE = 2,
    kSCSIServiceResponse_LINK_COMMAND_COMPLETE = 3,
    kSCSIServiceResponse_FUNCTION_COMPLETE = 4,
    kSCSIServiceResponse_FUNCTION_REJECTED = 5,
};

enum SCSITaskStatus : uint8_t {
    kSCSITaskStatus_GOOD = 0x00,
    kSCSITaskStatus_CHECK_CONDITION = 0x02,
    kSCSITaskStatus_CONDITION_MET = 0x04,
    kSCSITaskStatus_BUSY = 0x08,
    kSCSITaskStatus_RESERVATION_CONFLICT = 0x18,
    kSCSITaskStatus_TASK_SET_FULL = 0x28,
    kSCSITaskStatus_ACA_ACTIVE = 0x30,
    kSCSITaskStatus_TASK_ABORTED = 0x40,
    // Set by the transport when the service response is not TASK_COMPLETE.
    kSCSITaskStatus_TaskTimeoutOccurred = 0x01,
    kSCSITaskStatus_ProtocolTimeoutOccurred = 0x02,
    kSCSITaskStatus_DeviceNotResponding = 0x03,
    kSCSITaskStatus_DeviceNotPresent = 0x04,
    kSCSITaskStatus_DeliveryFailure = 0x05,
    kSCSITaskStatus_No_Status = 0xFF,
};

enum : uint8_t {
    kSCSIDataTransfer_NoDataTransfer = 0x00,
    kSCSIDataTransfer_FromInitiatorToTarget = 0x01,
    kSCSIDataTransfer_FromTargetToInitiator = 0x02,
};

// Fixed-format sense data (18 bytes).
struct SCSI_Sense_Data {
    uint8_t VALID_RESPONSE_CODE;
    uint8_t SEGMENT_NUMBER;
    uint8_t SENSE_KEY;
    uint8_t INFORMATION_1, INFORMATION_2, INFORMATION_3, INFORMATION_4;
    uint8_t ADDITIONAL_SENSE_LENGTH;
    uint8_t COMMAND_SPECIFIC_INFORMATION_1, COMMAND_SPECIFIC_INFORMATION_2, COMMAND_SPECIFIC_INFORMATION_3,
        COMMAND_SPECIFIC_INFORMATION_4;
    uint8_t ADDITIONAL_SENSE_CODE;
    uint8_t ADDITIONAL_SENSE_CODE_QUALIFIER;
    uint8_t FIELD_REPLACEABLE_UNIT_CODE;
    uint8_t SKSV_SENSE_KEY_SPECIFIC_MSB;
    uint8_t SENSE_KEY_SPECIFIC_LSB_1, SENSE_KEY_SPECIFIC_LSB_2;
};
static_assert(sizeof(SCSI_Sense_Data) == 18, "fixed-format sense data is 18 bytes");

// Property keys of the nub and the device.
#define kIOPropertySCSIPeripheralDeviceType "Peripheral Device Type"
#define kIOPropertySCSIVendorIdentification "Vendor Identification"
#define kIOPropertySCSIProductIdentification "Product Identification"
#define kIOPropertySCSIProductRevisionLevel "Product Revision Level"
#define kIOPropertyDeviceCharacteristicsKey "Device Characteristics"
#define kIOPropertyVendorNameKey "Vendor Name"
#define kIOPropertyProductNameKey "Product Name"
#define kIOPropertyProductRevisionLevelKey "Product Revision Level"
#define kIOPropertyProductSerialNumberKey "Product Serial Number"

// The transport's nub of one drive.
class IOSCSIPeripheralDeviceNub : public IOService {
    OSDeclareDefaultStructors(IOSCSIPeripheralDeviceNub)
public:
    // Asks the drive for its standard INQUIRY data and publishes "Peripheral Device Type",
    // "Vendor Identification", "Product Identification" and "Product Revision Level" (trailing
    // blanks cut). Null, with a line on standard error, when the drive does not answer.
    static IOSCSIPeripheralDeviceNub* withBackend(std::shared_ptr<qx::drive::Backend> backend);

    // Runs one command on the drive (serialised per nub). Exceptions of the backend count as
    // transport failures.
    qx::drive::Result execute(const qx::drive::Command& command);
    std::string backendName() const;

    // Matches "Peripheral Device Type" (number) and the three identification strings.
    bool matchPropertyTable(const OSValueDictionary& table, int32_t* score) const override;

private:
    std::shared_ptr<qx::drive::Backend> backend_;
    std::mutex commandLock_;
};

// One command: filled by the device object, run by SendCommand.
class SCSITask : public OSObject {
    OSDeclareDefaultStructors(SCSITask)
public:
    uint8_t cdb[16] = {};
    uint8_t cdbSize = 0;
    uint8_t direction = kSCSIDataTransfer_NoDataTransfer;
    IOMemoryDescriptor* buffer = nullptr; // retained
    uint64_t requestedCount = 0;
    uint32_t timeoutMs = 0;
    // Outcome.
    SCSIServiceResponse serviceResponse = kSCSIServiceResponse_Request_In_Process;
    SCSITaskStatus status = kSCSITaskStatus_No_Status;
    uint64_t realizedCount = 0;
    uint8_t sense[252] = {};
    uint8_t senseSize = 0;

    void reset();

protected:
    void free() override;
};

class IOSCSIPeripheralDeviceType07 : public IOService {
    OSDeclareDefaultStructors(IOSCSIPeripheralDeviceType07)
public:
    // Takes a IOSCSIPeripheralDeviceNub provider, opens it, publishes "Device Characteristics"
    // ("Vendor Name", "Product Name", "Product Revision Level") and creates the storage-services
    // nub (CreateStorageServiceNub). False for any other provider.
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;

    // Tasks. GetSCSITask gives null when none can be had.
    SCSITaskIdentifier GetSCSITask();
    void ReleaseSCSITask(SCSITaskIdentifier request);
    bool ResetForNewTask(SCSITaskIdentifier request);
    bool SetCommandDescriptorBlock(SCSITaskIdentifier request, const uint8_t* cdb, uint8_t size); // 6, 10, 12, 16
    bool SetCommandDescriptorBlock(SCSITaskIdentifier request, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                                   uint8_t b4, uint8_t b5);
    bool SetCommandDescriptorBlock(SCSITaskIdentifier request, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                                   uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9);
    bool SetCommandDescriptorBlock(SCSITaskIdentifier request, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                                   uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9,
                                   uint8_t b10, uint8_t b11);
    bool SetDataTransferDirection(SCSITaskIdentifier request, uint8_t direction);
    bool SetDataBuffer(SCSITaskIdentifier request, IOMemoryDescriptor* buffer);
    bool SetRequestedDataTransferCount(SCSITaskIdentifier request, uint64_t count);
    bool SetTimeoutDuration(SCSITaskIdentifier request, uint32_t timeoutMs);
    // Runs the task and waits for it. `timeoutMs` 0 keeps the task's own time-out, and a task
    // without one gets the backend's default. A task that cannot be run as filled (no device, a
    // buffer that is not prepared or is shorter than the requested count, a direction without a
    // buffer) is not sent: FUNCTION_REJECTED, with a line on standard error.
    SCSIServiceResponse SendCommand(SCSITaskIdentifier request, uint32_t timeoutMs = 0);
    SCSITaskStatus GetTaskStatus(SCSITaskIdentifier request) const;
    SCSIServiceResponse GetServiceResponse(SCSITaskIdentifier request) const;
    // Copies min(size, auto-sense size) bytes; false when there is no auto-sense data.
    bool GetAutoSenseData(SCSITaskIdentifier request, SCSI_Sense_Data* senseData, uint8_t size = sizeof(SCSI_Sense_Data)) const;
    uint8_t GetAutoSenseDataSize(SCSITaskIdentifier request) const;
    uint64_t GetRealizedDataTransferCount(SCSITaskIdentifier request) const;
    uint64_t GetRequestedDataTransferCount(SCSITaskIdentifier request) const;
    IOMemoryDescriptor* GetDataBuffer(SCSITaskIdentifier request) const;
    uint32_t GetTimeoutDuration(SCSITaskIdentifier request) const;

    // Command builders of the platform (fill the block and the data phase).
    bool TEST_UNIT_READY(SCSITaskIdentifier request);
    bool INQUIRY(SCSITaskIdentifier request, IOMemoryDescriptor* buffer, bool evpd, uint8_t pageCode,
                 uint16_t allocationLength);

    // The drive's identity as the nub reported it.
    const char* GetVendorString() const { return vendor_.c_str(); }
    const char* GetProductString() const { return product_.c_str(); }
    const char* GetRevisionString() const { return revision_.c_str(); }
    // The "Device Characteristics" dictionary; SetDeviceCharacteristic changes one entry here and
    // in every storage-services client that shows it.
    OSValue GetDeviceCharacteristicsDictionary() const;
    void SetDeviceCharacteristic(const std::string& key, const OSValue& value);
    IOSCSIPeripheralDeviceNub* GetProtocolDriver() const { return nub_; }

    // Block-storage questions, answered with standard commands unless overridden:
    // media present = TEST UNIT READY completes GOOD, or with sense other than "medium not
    // present" (ASC 0x3A: a card that is in but busy, unformatted or unsupported is present);
    // capacity = READ CAPACITY (10) (block size and count are used even when the result is false,
    // as long as both are set); write protection:
    // always protected (this system's media are read-only); eject = START STOP UNIT with LoEj;
    // reads = READ (10), run synchronously before the completion is called; writes refused with
    // kIOReturnNotWritable.
    virtual bool CreateStorageServiceNub();
    virtual bool DetermineMediaPresence();
    virtual bool DetermineMediumCapacity(uint64_t* blockSize, uint64_t* blockCount);
    virtual bool DetermineMediumWriteProtectState();
    virtual IOReturn EjectTheMedium();
    virtual IOReturn AsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t startBlock, uint64_t blockCount,
                                    uint64_t blockSize, void* attributes, struct IOStorageCompletion* completion);
    // Power: the device has one state, active. CheckPowerState returns at once.
    virtual IOReturn powerStateDidChangeTo(uint32_t capabilities, unsigned long stateNumber, IOService* whatDevice);
    void CheckPowerState() {}
    void setIdleTimerPeriod(unsigned long seconds) { idleTimerPeriod_ = seconds; }
    unsigned long getIdleTimerPeriod() const { return idleTimerPeriod_; }

private:
    IOSCSIPeripheralDeviceNub* nub_ = nullptr; // the provider
    std::string vendor_, product_, revision_;
    unsigned long idleTimerPeriod_ = 0;
};
