/*
 * Drives a SCSI peripheral through a backend that executes command blocks, and offers media
 * queries, eject and block reads on top. The nub wraps the backend, identifies the device and runs
 * one command at a time; the device object opens the nub in start() and publishes a storage
 * service for its clients. A command travels as a SCSITask: the Set methods fill it, SendCommand()
 * checks it, runs it to the end and stores the outcome, and the Get methods read that outcome.
 * Data buffers must be prepared before SendCommand(), and every task obtained must be given back
 * with ReleaseSCSITask().
 */
#include "IOSCSIPeripheralDeviceType07.h"

#include "IOKitFaults.h"
#include "IOStorage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

using qx::drive::Command;
using qx::drive::Direction;
using qx::drive::Result;
using qx::drive::Transport;

namespace {

// Reads a fixed-width text field: it ends at the first NUL or at n bytes, then trailing spaces go.
// The eight bytes "ABC     " become "ABC"; leading spaces stay.
std::string trimmed(const uint8_t* p, size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

OSDefineMetaClassAndStructors(IOSCSIPeripheralDeviceNub, IOService)
OSDefineMetaClassAndStructors(SCSITask, OSObject)
OSDefineMetaClassAndStructors(IOSCSIPeripheralDeviceType07, IOService)

// ---- nub ----

IOSCSIPeripheralDeviceNub* IOSCSIPeripheralDeviceNub::withBackend(std::shared_ptr<qx::drive::Backend> backend)
{
    // The returned nub carries one reference that belongs to the caller. Null means there was no
    // backend or the device gave no full INQUIRY answer.
    if (!backend)
        return nullptr;
    auto* nub = new IOSCSIPeripheralDeviceNub;
    nub->init();
    // Must be set before execute(), which uses the backend without checking for null.
    nub->backend_ = std::move(backend);
    uint8_t inquiry[36] = {};
    Command c;
    c.cdb = {0x12, 0, 0, 0, sizeof inquiry, 0};
    c.direction = Direction::FromDevice;
    c.data = inquiry;
    c.length = sizeof inquiry;
    const Result r = nub->execute(c);
    // All 36 bytes are required because the fields read below reach up to the last one: the
    // revision takes bytes 32 to 35.
    if (r.transport != Transport::Ok || r.status != 0 || r.transferred < 36) {
        std::fprintf(stderr, "IOSCSIPeripheralDeviceNub: %s does not answer INQUIRY\n", nub->backendName().c_str());
        nub->release();
        return nullptr;
    }
    // Only the low five bits hold the device type, so a first byte of 0x85 is stored as 5.
    nub->setProperty(kIOPropertySCSIPeripheralDeviceType, uint64_t(inquiry[0] & 0x1F), 8);
    nub->setProperty(kIOPropertySCSIVendorIdentification, trimmed(inquiry + 8, 8));
    nub->setProperty(kIOPropertySCSIProductIdentification, trimmed(inquiry + 16, 16));
    nub->setProperty(kIOPropertySCSIProductRevisionLevel, trimmed(inquiry + 32, 4));
    nub->setName("IOSCSIPeripheralDeviceNub");
    return nub;
}

Result IOSCSIPeripheralDeviceNub::execute(const Command& command)
{
    // Held for the whole command, so commands from several threads reach the backend one after
    // another and a slow one delays the rest.
    std::lock_guard<std::mutex> g(commandLock_);
    try {
        return backend_->execute(command);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "IOSCSIPeripheralDeviceNub: %s failed: %s\n", backend_->name().c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "IOSCSIPeripheralDeviceNub: %s failed\n", backend_->name().c_str());
    }
    // An exception from the backend ends here and becomes an ordinary transport failure, so
    // callers have only the Result to check.
    Result r;
    r.transport = Transport::Failure;
    return r;
}

std::string IOSCSIPeripheralDeviceNub::backendName() const
{
    return backend_ ? backend_->name() : std::string();
}

bool IOSCSIPeripheralDeviceNub::matchPropertyTable(const OSValueDictionary& table, int32_t*) const
{
    for (const char* key : {kIOPropertySCSIPeripheralDeviceType, kIOPropertySCSIVendorIdentification,
                            kIOPropertySCSIProductIdentification, kIOPropertySCSIProductRevisionLevel}) {
        // Keys that the table leaves out do not restrict the match, so a table with none of these
        // four matches any nub. The score argument is left untouched.
        auto it = table.find(key);
        if (it == table.end())
            continue;
        const OSValue mine = getProperty(key);
        // When the table holds a number, only the numeric values are compared; anything else must
        // be equal as an OSValue.
        if (it->second.getNumber() ? it->second.getNumber() != mine.getNumber() : it->second != mine)
            return false;
    }
    return true;
}

// ---- task ----

void SCSITask::reset()
{
    // Gives back the reference taken by SetDataBuffer(), so the caller must not count on the task
    // keeping that buffer alive after a reset.
    if (buffer)
        buffer->release();
    buffer = nullptr;
    std::memset(cdb, 0, sizeof cdb);
    cdbSize = 0;
    direction = kSCSIDataTransfer_NoDataTransfer;
    requestedCount = 0;
    timeoutMs = 0;
    serviceResponse = kSCSIServiceResponse_Request_In_Process;
    status = kSCSITaskStatus_No_Status;
    realizedCount = 0;
    std::memset(sense, 0, sizeof sense);
    senseSize = 0;
}

void SCSITask::free()
{
    if (buffer)
        buffer->release();
    buffer = nullptr;
    OSObject::free();
}

// ---- device ----

bool IOSCSIPeripheralDeviceType07::start(IOService* provider)
{
    auto* nub = OSDynamicCast(IOSCSIPeripheralDeviceNub, provider);
    if (!nub || !IOService::start(provider))
        return false;
    // The nub must be open before any command is sent through it. If the open fails, the base
    // class start is undone so that a failed start leaves nothing running.
    if (!nub->open(this)) {
        IOService::stop(provider);
        return false;
    }
    nub_ = nub;
    // A property that is missing or not a string becomes an empty string.
    auto str = [&](const char* key) {
        const OSValue v = nub->getProperty(key);
        return v.getString() ? *v.getString() : std::string();
    };
    vendor_ = str(kIOPropertySCSIVendorIdentification);
    product_ = str(kIOPropertySCSIProductIdentification);
    revision_ = str(kIOPropertySCSIProductRevisionLevel);
    // Set before the storage service is created and registered, so whatever starts on that service
    // can already read the characteristics from this device.
    setProperty(kIOPropertyDeviceCharacteristicsKey,
                OSValue::dictionary({{kIOPropertyVendorNameKey, OSValue::string(vendor_)},
                                     {kIOPropertyProductNameKey, OSValue::string(product_)},
                                     {kIOPropertyProductRevisionLevelKey, OSValue::string(revision_)}}));
    CreateStorageServiceNub();
    return true;
}

void IOSCSIPeripheralDeviceType07::stop(IOService* provider)
{
    // Closes only the nub that start() opened. Once nub_ is null, SendCommand() refuses tasks with
    // "no device".
    if (nub_ && provider == nub_)
        nub_->close(this);
    nub_ = nullptr;
    IOService::stop(provider);
}

SCSITaskIdentifier IOSCSIPeripheralDeviceType07::GetSCSITask()
{
    // Fault injection can make this return null, so callers have to handle a failed allocation.
    // Otherwise the caller owns the task's single reference.
    if (qx::iokit::shouldFail(qx::iokit::Fault::TaskAllocation))
        return nullptr;
    return new SCSITask;
}

void IOSCSIPeripheralDeviceType07::ReleaseSCSITask(SCSITaskIdentifier request)
{
    if (request)
        request->release();
}

bool IOSCSIPeripheralDeviceType07::ResetForNewTask(SCSITaskIdentifier request)
{
    if (!request)
        return false;
    // Clears the request as well as the outcome, so a reused task needs its command block,
    // direction, buffer and count set again.
    request->reset();
    return true;
}

bool IOSCSIPeripheralDeviceType07::SetCommandDescriptorBlock(SCSITaskIdentifier request, const uint8_t* cdb, uint8_t size)
{
    // Only these four command lengths are accepted. A refused call leaves the block set earlier as
    // it was.
    if (!request || !cdb || (size != 6 && size != 10 && size != 12 && size != 16))
        return false;
    // Cleared first so that a 6-byte command set after a 10-byte one leaves no old bytes behind.
    std::memset(request->cdb, 0, sizeof request->cdb);
    std::memcpy(request->cdb, cdb, size);
    request->cdbSize = size;
    return true;
}

bool IOSCSIPeripheralDeviceType07::SetCommandDescriptorBlock(SCSITaskIdentifier request, uint8_t b0, uint8_t b1,
                                                             uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5)
{
    const uint8_t cdb[6] = {b0, b1, b2, b3, b4, b5};
    return SetCommandDescriptorBlock(request, cdb, 6);
}

bool IOSCSIPeripheralDeviceType07::SetCommandDescriptorBlock(SCSITaskIdentifier request, uint8_t b0, uint8_t b1,
                                                             uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                                                             uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9)
{
    const uint8_t cdb[10] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9};
    return SetCommandDescriptorBlock(request, cdb, 10);
}

bool IOSCSIPeripheralDeviceType07::SetCommandDescriptorBlock(SCSITaskIdentifier request, uint8_t b0, uint8_t b1,
                                                             uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                                                             uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9,
                                                             uint8_t b10, uint8_t b11)
{
    const uint8_t cdb[12] = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11};
    return SetCommandDescriptorBlock(request, cdb, 12);
}

bool IOSCSIPeripheralDeviceType07::SetDataTransferDirection(SCSITaskIdentifier request, uint8_t direction)
{
    if (!request || direction > kSCSIDataTransfer_FromTargetToInitiator)
        return false;
    request->direction = direction;
    return true;
}

bool IOSCSIPeripheralDeviceType07::SetDataBuffer(SCSITaskIdentifier request, IOMemoryDescriptor* buffer)
{
    if (!request)
        return false;
    // Retained before the old one is released, so setting the same buffer again is harmless even
    // when the task holds its last reference. A null buffer just clears the field.
    if (buffer)
        buffer->retain();
    if (request->buffer)
        request->buffer->release();
    request->buffer = buffer;
    return true;
}

bool IOSCSIPeripheralDeviceType07::SetRequestedDataTransferCount(SCSITaskIdentifier request, uint64_t count)
{
    if (!request)
        return false;
    request->requestedCount = count;
    return true;
}

bool IOSCSIPeripheralDeviceType07::SetTimeoutDuration(SCSITaskIdentifier request, uint32_t timeoutMs)
{
    if (!request)
        return false;
    request->timeoutMs = timeoutMs;
    return true;
}

SCSIServiceResponse IOSCSIPeripheralDeviceType07::SendCommand(SCSITaskIdentifier request, uint32_t timeoutMs)
{
    if (!request)
        return kSCSIServiceResponse_FUNCTION_REJECTED;
    SCSITask& t = *request;
    // Only the outcome fields are cleared. The request fields stay, so the same task can be sent
    // again, and a refused task shows no status or sense from an earlier run.
    t.serviceResponse = kSCSIServiceResponse_Request_In_Process;
    t.status = kSCSITaskStatus_No_Status;
    t.realizedCount = 0;
    t.senseSize = 0;
    std::memset(t.sense, 0, sizeof t.sense);

    // Logs the reason and leaves the status at No_Status, since nothing reached the device.
    auto reject = [&](const char* why) {
        std::fprintf(stderr, "IOSCSIPeripheralDeviceType07: task refused: %s\n", why);
        t.serviceResponse = kSCSIServiceResponse_FUNCTION_REJECTED;
        return t.serviceResponse;
    };
    if (!nub_)
        return reject("no device");
    if (t.cdbSize == 0)
        return reject("no command block");
    // Both a direction and a non-zero count are needed. A read with a count of 0 therefore runs
    // without data and needs no buffer.
    const bool dataPhase = t.direction != kSCSIDataTransfer_NoDataTransfer && t.requestedCount > 0;
    if (dataPhase) {
        if (!t.buffer)
            return reject("a data phase without a buffer");
        if (!t.buffer->isPrepared())
            return reject("the buffer is not prepared");
        if (t.buffer->getLength() < t.requestedCount)
            return reject("the buffer is shorter than the requested count");
    }

    // Data from the device into a buffer of the caller's own goes straight into it; anything
    // else is staged, and the caller's memory only gets what the device delivered.
    uint8_t* direct = nullptr;
    // Only IOBufferMemoryDescriptor can hand out its bytes here. For another descriptor, or when
    // it returns null, direct stays null and the data is staged.
    if (dataPhase && t.direction == kSCSIDataTransfer_FromTargetToInitiator)
        if (auto* b = OSDynamicCast(IOBufferMemoryDescriptor, t.buffer))
            direct = static_cast<uint8_t*>(b->getBytesNoCopy());
    std::vector<uint8_t> data(dataPhase && !direct ? t.requestedCount : 0);
    Command c;
    c.cdb.assign(t.cdb, t.cdb + t.cdbSize);
    if (dataPhase) {
        c.direction = t.direction == kSCSIDataTransfer_FromTargetToInitiator ? Direction::FromDevice : Direction::ToDevice;
        // Outgoing data has to be copied in before the command runs; incoming data is copied out
        // after it.
        if (c.direction == Direction::ToDevice)
            t.buffer->readBytes(0, data.data(), data.size());
        c.data = direct ? direct : data.data();
        c.length = t.requestedCount;
    }
    // The argument wins over the task's own value: 30000 here with 5000 in the task gives 30000,
    // while 0 here gives 5000. If both are 0, the default of Command stays in force.
    const uint32_t timeout = timeoutMs ? timeoutMs : t.timeoutMs;
    if (timeout)
        c.timeoutMs = timeout;

    const Result r = nub_->execute(c);
    switch (r.transport) {
    case Transport::Ok:
        // TASK_COMPLETE only means that the device answered. The command itself may have failed,
        // so callers must look at the status too.
        t.serviceResponse = kSCSIServiceResponse_TASK_COMPLETE;
        t.status = static_cast<SCSITaskStatus>(r.status);
        // Capped so that the count never exceeds what was asked for: 600 reported for a request of
        // 512 becomes 512. Without a data phase it is 0.
        t.realizedCount = std::min<uint64_t>(r.transferred, dataPhase ? t.requestedCount : 0);
        if (dataPhase && c.direction == Direction::FromDevice && !direct)
            t.buffer->writeBytes(0, data.data(), t.realizedCount);
        if (r.status == kSCSITaskStatus_CHECK_CONDITION && !r.sense.empty()) {
            // Longer sense data is cut to the size of the task's array. senseSize records what was
            // kept, and 0 makes GetAutoSenseData() return false.
            t.senseSize = static_cast<uint8_t>(std::min(r.sense.size(), sizeof t.sense));
            std::memcpy(t.sense, r.sense.data(), t.senseSize);
        }
        break;
    // In this and the next two cases the device gave no usable answer; the count and sense stay at
    // the zeros set at the top, and the status tells the causes apart.
    case Transport::Failure:
        t.serviceResponse = kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE;
        t.status = kSCSITaskStatus_DeliveryFailure;
        break;
    case Transport::Timeout:
        t.serviceResponse = kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE;
        t.status = kSCSITaskStatus_TaskTimeoutOccurred;
        break;
    case Transport::NoDevice:
        t.serviceResponse = kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE;
        t.status = kSCSITaskStatus_DeviceNotPresent;
        break;
    }
    return t.serviceResponse;
}

SCSITaskStatus IOSCSIPeripheralDeviceType07::GetTaskStatus(SCSITaskIdentifier request) const
{
    return request ? request->status : kSCSITaskStatus_No_Status;
}

SCSIServiceResponse IOSCSIPeripheralDeviceType07::GetServiceResponse(SCSITaskIdentifier request) const
{
    return request ? request->serviceResponse : kSCSIServiceResponse_FUNCTION_REJECTED;
}

bool IOSCSIPeripheralDeviceType07::GetAutoSenseData(SCSITaskIdentifier request, SCSI_Sense_Data* senseData,
                                                    uint8_t size) const
{
    if (!request || !senseData || request->senseSize == 0)
        return false;
    // senseData must have room for size bytes, as all of them are written. With size 18 and 8
    // bytes of sense, 8 are copied and the other 10 are zero; this returns false and writes
    // nothing when no sense was stored.
    std::memset(senseData, 0, size);
    std::memcpy(senseData, request->sense, std::min(size, request->senseSize));
    return true;
}

uint8_t IOSCSIPeripheralDeviceType07::GetAutoSenseDataSize(SCSITaskIdentifier request) const
{
    return request ? request->senseSize : 0;
}

uint64_t IOSCSIPeripheralDeviceType07::GetRealizedDataTransferCount(SCSITaskIdentifier request) const
{
    return request ? request->realizedCount : 0;
}

uint64_t IOSCSIPeripheralDeviceType07::GetRequestedDataTransferCount(SCSITaskIdentifier request) const
{
    return request ? request->requestedCount : 0;
}

IOMemoryDescriptor* IOSCSIPeripheralDeviceType07::GetDataBuffer(SCSITaskIdentifier request) const
{
    // The pointer is not retained for the caller. It lasts as long as the task keeps this buffer,
    // so a reset or another SetDataBuffer() can end it.
    return request ? request->buffer : nullptr;
}

uint32_t IOSCSIPeripheralDeviceType07::GetTimeoutDuration(SCSITaskIdentifier request) const
{
    return request ? request->timeoutMs : 0;
}

bool IOSCSIPeripheralDeviceType07::TEST_UNIT_READY(SCSITaskIdentifier request)
{
    // Only fills in the task; the caller still has to send it. A buffer and count left from
    // earlier use are ignored, because without a direction there is no data phase.
    return SetCommandDescriptorBlock(request, 0x00, 0, 0, 0, 0, 0) &&
           SetDataTransferDirection(request, kSCSIDataTransfer_NoDataTransfer);
}

bool IOSCSIPeripheralDeviceType07::INQUIRY(SCSITaskIdentifier request, IOMemoryDescriptor* buffer, bool evpd,
                                           uint8_t pageCode, uint16_t allocationLength)
{
    // A page code makes sense only with evpd set, so one without it is refused. The buffer must
    // hold the whole allocation length, or SendCommand() would refuse it later.
    if (!buffer || buffer->getLength() < allocationLength || (!evpd && pageCode))
        return false;
    // The length goes in high byte first: 0x0124 becomes 0x01 and 0x24. This only builds the task,
    // and the buffer still has to be prepared before sending.
    return SetCommandDescriptorBlock(request, 0x12, evpd ? 1 : 0, pageCode, uint8_t(allocationLength >> 8),
                                     uint8_t(allocationLength), 0) &&
           SetDataTransferDirection(request, kSCSIDataTransfer_FromTargetToInitiator) &&
           SetDataBuffer(request, buffer) && SetRequestedDataTransferCount(request, allocationLength);
}

OSValue IOSCSIPeripheralDeviceType07::GetDeviceCharacteristicsDictionary() const
{
    return getProperty(kIOPropertyDeviceCharacteristicsKey);
}

void IOSCSIPeripheralDeviceType07::SetDeviceCharacteristic(const std::string& key, const OSValue& value)
{
    const OSValue dc = GetDeviceCharacteristicsDictionary();
    // Works on a copy and stores the whole dictionary back, so the other characteristics survive.
    // If the property is missing or not a dictionary, it starts from an empty one.
    OSValueDictionary d = dc.getDictionary() ? *dc.getDictionary() : OSValueDictionary{};
    d[key] = value;
    const OSValue updated = OSValue::dictionary(std::move(d));
    setProperty(kIOPropertyDeviceCharacteristicsKey, updated);
    // The storage services carry their own copy of this property, so they are updated here to stay
    // in step with the device.
    for (auto& c : getClients())
        if (OSDynamicCast(IOBlockStorageServices, c.get()))
            c->setProperty(kIOPropertyDeviceCharacteristicsKey, updated);
}

bool IOSCSIPeripheralDeviceType07::CreateStorageServiceNub()
{
    auto* nub = new IOBlockStorageServices;
    if (!nub->init() || !nub->attach(this)) {
        nub->release();
        return false;
    }
    if (!nub->start(this)) {
        // Undoes the attach before the creating reference is dropped, so a service that failed to
        // start does not stay linked to this device.
        nub->detach(this);
        nub->release();
        return false;
    }
    nub->registerService();
    // Drops the creating reference; from here on the attachment to this device keeps the service
    // alive.
    nub->release();
    return true;
}

namespace {

// Runs one command without data or with a data-in buffer; true when it completed with GOOD.
bool simpleCommand(IOSCSIPeripheralDeviceType07* dev, std::initializer_list<uint8_t> cdb, void* in, size_t inLength)
{
    SCSITaskIdentifier t = dev->GetSCSITask();
    if (!t)
        return false;
    const std::vector<uint8_t> block(cdb);
    bool ok = dev->SetCommandDescriptorBlock(t, block.data(), static_cast<uint8_t>(block.size()));
    IOMemoryDescriptor* md = nullptr;
    if (ok && in) {
        // Wraps the caller's memory, so in must stay valid until the command is over, which it is
        // when this function returns.
        md = IOMemoryDescriptor::withAddress(in, inLength, kIODirectionIn);
        ok = md && md->prepare() == kIOReturnSuccess && dev->SetDataTransferDirection(t, kSCSIDataTransfer_FromTargetToInitiator) &&
             dev->SetDataBuffer(t, md) && dev->SetRequestedDataTransferCount(t, inLength);
    }
    // The ok test comes first so that a task which could not be filled in completely is never
    // sent.
    ok = ok && dev->SendCommand(t, 30000) == kSCSIServiceResponse_TASK_COMPLETE &&
         dev->GetTaskStatus(t) == kSCSITaskStatus_GOOD;
    if (md) {
        // prepare() may have failed, so complete() is called only for a descriptor that is really
        // prepared. The task holds its own reference to the descriptor until it is released below.
        if (md->isPrepared())
            md->complete();
        md->release();
    }
    dev->ReleaseSCSITask(t);
    return ok;
}

} // namespace

bool IOSCSIPeripheralDeviceType07::DetermineMediaPresence()
{
    SCSITaskIdentifier t = GetSCSITask();
    if (!t)
        return false;
    TEST_UNIT_READY(t);
    bool present = false;
    if (SendCommand(t, 30000) == kSCSIServiceResponse_TASK_COMPLETE) {
        SCSI_Sense_Data sense{};
        // GOOD means a medium is ready. A CHECK CONDITION with any other sense code also counts as
        // present, since the device complains about something else than a missing medium. No sense
        // data, another status or a failed transport counts as absent.
        if (GetTaskStatus(t) == kSCSITaskStatus_GOOD)
            present = true;
        else if (GetTaskStatus(t) == kSCSITaskStatus_CHECK_CONDITION && GetAutoSenseData(t, &sense))
            present = sense.ADDITIONAL_SENSE_CODE != 0x3A; // 0x3A: medium not present
    }
    ReleaseSCSITask(t);
    return present;
}

bool IOSCSIPeripheralDeviceType07::DetermineMediumCapacity(uint64_t* blockSize, uint64_t* blockCount)
{
    uint8_t cap[8] = {};
    if (!blockSize || !blockCount || !simpleCommand(this, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, cap, sizeof cap))
        return false;
    // The reply holds the last block number and the block size, each high byte first. Bytes 00 00
    // 0F FF 00 00 08 00 give last 4095, so 4096 blocks of 2048 bytes. The 64-bit type keeps the +1
    // from wrapping when last is 0xFFFFFFFF.
    const uint64_t last = (uint64_t(cap[0]) << 24) | (cap[1] << 16) | (cap[2] << 8) | cap[3];
    *blockCount = last + 1;
    *blockSize = (uint64_t(cap[4]) << 24) | (cap[5] << 16) | (cap[6] << 8) | cap[7];
    // A block size of 0 is reported as failure, but both outputs have been written by then, so
    // callers must go by the return value.
    return *blockSize != 0;
}

bool IOSCSIPeripheralDeviceType07::DetermineMediumWriteProtectState()
{
    // Reports every medium as protected without asking the device, which agrees with
    // AsyncReadWrite() accepting only buffers for reading.
    return true;
}

IOReturn IOSCSIPeripheralDeviceType07::EjectTheMedium()
{
    // Any failure, from a missing task to a refusal by the device, comes back as the same
    // kIOReturnError.
    return simpleCommand(this, {0x1B, 0, 0, 0, 0x02, 0}, nullptr, 0) ? kIOReturnSuccess : kIOReturnError;
}

IOReturn IOSCSIPeripheralDeviceType07::AsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t startBlock,
                                                      uint64_t blockCount, uint64_t blockSize, void*,
                                                      IOStorageCompletion* completion)
{
    // The command block has four bytes for the start block and two for the count, so larger values
    // would be cut off silently. Callers must split reads of more than 65535 blocks.
    if (!buffer || blockSize == 0 || blockCount > 0xFFFF || startBlock > 0xFFFFFFFFull)
        return kIOReturnBadArgument;
    if (buffer->getDirection() != kIODirectionIn)
        return kIOReturnNotWritable;
    const uint64_t bytes = blockCount * blockSize;
    IOReturn result = kIOReturnIOError;
    uint64_t done = 0;
    SCSITaskIdentifier t = GetSCSITask();
    if (!t)
        return kIOReturnNoMemory;
    // Numbers go in high byte first: start block 0x00012345 with 16 blocks gives 00 01 23 45 in
    // bytes 2 to 5 and 00 10 in bytes 7 and 8.
    const uint8_t cdb[10] = {0x28, 0, uint8_t(startBlock >> 24), uint8_t(startBlock >> 16), uint8_t(startBlock >> 8),
                             uint8_t(startBlock), 0, uint8_t(blockCount >> 8), uint8_t(blockCount), 0};
    // SendCommand() refuses an unprepared buffer. From here on each path must pair a successful
    // prepare() with complete(), while a failed one leaves only the task to release.
    if (buffer->prepare() != kIOReturnSuccess) {
        ReleaseSCSITask(t);
        return kIOReturnNoMemory;
    }
    SetCommandDescriptorBlock(t, cdb, 10);
    SetDataTransferDirection(t, kSCSIDataTransfer_FromTargetToInitiator);
    SetDataBuffer(t, buffer);
    SetRequestedDataTransferCount(t, bytes);
    // A buffer shorter than bytes is caught inside SendCommand(), and like every other failure
    // from here it ends as kIOReturnIOError with done at 0.
    if (SendCommand(t, 30000) == kSCSIServiceResponse_TASK_COMPLETE && GetTaskStatus(t) == kSCSITaskStatus_GOOD) {
        result = kIOReturnSuccess;
        done = GetRealizedDataTransferCount(t);
    }
    buffer->complete();
    ReleaseSCSITask(t);
    // Despite the name, the read has finished by now. Without an action the result is returned
    // directly. With one, it runs on this thread and gets the result, and the return value is
    // success even if the read failed. The earlier error returns never call the action.
    if (!completion || !completion->action)
        return result;
    completion->action(completion->target, completion->parameter, result, done);
    return kIOReturnSuccess;
}

IOReturn IOSCSIPeripheralDeviceType07::powerStateDidChangeTo(uint32_t, unsigned long, IOService*)
{
    return kIOReturnSuccess;
}
