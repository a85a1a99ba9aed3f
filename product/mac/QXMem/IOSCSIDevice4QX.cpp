/*
 * Runs the drive as a SCSI peripheral: it prepares a shared read buffer at start, carries commands
 * to the drive and answers the block storage layer's questions about the medium. Commands take one
 * of two paths. Pass-through requests arrive ready-made in a scsireq and report the drive's
 * verdict in its status fields, while the driver's own queries go through runQuery, which turns
 * status and sense into an IOReturn. File reads share DataBuffer under m_bufferLock, and other
 * pass-through commands get a buffer of their own. Ordinary block access is limited to reads.
 */
#include "IOSCSIDevice4QX.h"

#include "DODIMacros.h"
#include "IOStorageServices4QX.h"
#include "Logger.h"
#include "QXMemIoctl.h"
#include "IOUserClient.h"
#include "SleepCanceller4QX.h"
#include "kern_time.h"

#include <algorithm>
#include <cstring>

OSDefineMetaClassAndStructors(IOSCSIDevice4QX, IOSCSIPeripheralDeviceType07)

namespace {

constexpr uint32_t kQueryTimeoutMs = 120000;
// Size of the shared read buffer, and also the first alignment that start tries.
constexpr IOByteCount kDataBufferSize = 0x100000;
constexpr clock_sec_t kEpoch2003 = 1041379200; // 2003-01-01T00:00:00Z

struct MediumKey {
    uint8_t type;
    const char* key;
};
// The first key that is a prefix of the id wins. No key here begins with another, so the order is
// free; a longer key that extends a shorter one would have to stand before it.
const MediumKey kMediumKeys[] = {
    {1, "MQA7K1"}, {2, "MQB7K2"}, {3, "MQC83"},  {4, "MQD83"}, {5, "MQE83"},
    {6, "MQA7K9"}, {7, "MQB7K9"}, {8, "MQC89"}, {9, "MQD89"}, {10, "MQE89"},
};

uint64_t nowMicros()
{
    struct timeval tv;
    // Uptime, not calendar time, so setting the clock can't distort a measured interval. 2 s and 5
    // µs give 2000005.
    microuptime(&tv);
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

uint8_t retstsForStatus(uint8_t status)
{
    if (status == kSCSITaskStatus_GOOD)
        return SCCMD_OK;
    if (status == kSCSITaskStatus_CHECK_CONDITION)
        return SCCMD_SENSE;
    // Any other status, such as busy, carries no sense to look at and ends up here.
    return SCCMD_UNKNOWN;
}

} // namespace

// Returns the type whose key starts the id, or 0 when none does. The length test comes before the
// compare, so a short id is not read past its end: with length 5 the six-character keys are
// skipped, and "MQC83" gives 3.
uint8_t qxmem_medium_type_from_id(const uint8_t* id, size_t length)
{
    for (const MediumKey& k : kMediumKeys) {
        const size_t n = std::strlen(k.key);
        if (length >= n && std::memcmp(id, k.key, n) == 0)
            return k.type;
    }
    return 0;
}

// ---- start and stop ----

bool IOSCSIDevice4QX::start(IOService* provider)
{
    QXMEM_LOG_ENTER();
    m_Authenticated = false;
    m_isQXT7 = m_isQXT7Checked = false;

    // Tries the strict alignment first and falls back to 4096, with the same size both times. If
    // both fail, start carries on, and PassthroughSCSICommand_FREAD answers kIOReturnNoMemory when
    // it finds no buffer under the lock.
    for (IOByteCount alignment : {kDataBufferSize, IOByteCount(4096)}) {
        DataBuffer = IOBufferMemoryDescriptor::inTaskWithOptions(kernel_task, kIODirectionIn, kDataBufferSize,
                                                                 alignment);
        if (DataBuffer) {
            QXMEM_LOG_INFO(0, "DataBuffer created %lu\n", static_cast<unsigned long>(alignment));
            break;
        }
        QXMEM_LOG_ERR("#### DataBuffer not created %lu\n", static_cast<unsigned long>(alignment));
    }

    // The buffer and its lock are made before the base class starts, so that they exist for any
    // command its start leads to. The attribute and the group come first because the mutex is
    // allocated from the group.
    m_lockGroupAttr = lck_grp_attr_alloc_init();
    m_lockGroup = lck_grp_alloc_init(QX_MAKER_PREFIX ".scsi.QX-T7.lock_grp", m_lockGroupAttr);
    if (m_lockGroup)
        m_bufferLock = lck_mtx_alloc_init(m_lockGroup, nullptr);

    const bool result = IOSCSIPeripheralDeviceType07::start(provider);

    const OSValue level = getProperty("Logging Level");
    // Without a numeric property the current log level stays as it is.
    if (auto n = level.getNumber()) {
        QXMEM_LOG_INFO(0, "Logging level=%d\n", static_cast<int>(*n));
        Logger::SetLogLevel(static_cast<int>(*n));
    }

    if (std::strcmp(GetVendorString(), "VONQ") == 0) {
        m_isQXT7 = std::strcmp(GetProductString(), "QX-T7") == 0;
        m_isQXT7Checked = true;
        // A drive that refuses the time still starts; only a warning is logged.
        if (setCurrentTime() != kIOReturnSuccess)
            QXMEM_LOG_WARN("Failed to set current time to target.\n");
    }

    // One byte more than the 16 that are read: getProductSerialNumber adds no terminator, so the
    // zeroed last byte ends the string.
    char serial[17] = {};
    // Without a serial number start fails, whatever the base class answered.
    if (getProductSerialNumber(serial, 16) != kIOReturnSuccess) {
        QXMEM_LOG_LEAVE();
        return false;
    }
    const char* str = serial;
    // Drops the padding in front, so "    AB12" is published as "AB12". An all-blank serial stops
    // at the terminator and gives an empty string.
    while (*str == ' ')
        ++str;
    setProperty(kIOPropertyProductSerialNumberKey, str);
    SetDeviceCharacteristic(kIOPropertyProductSerialNumberKey, OSValue::string(str));
    QXMEM_LOG_DETAIL(1, "str=%016llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(str)));
    QXMEM_LOG_DETAIL(1, "ProductSerialNumber=%s\n", str);
    QXMEM_LOG_LEAVE();
    return result;
}

void IOSCSIDevice4QX::stop(IOService* provider)
{
    QXMEM_LOG_ENTER();
    IOSleepCanceller4QX::PreventSleep(this, false);
    if (DataBuffer)
        DataBuffer->release();
    DataBuffer = nullptr;
    // The mutex is freed through its group, so it goes before the group, and the attribute goes
    // last. Each pointer is cleared so that free(), which runs the same steps later, does not
    // release anything twice.
    if (m_bufferLock)
        lck_mtx_free(m_bufferLock, m_lockGroup);
    m_bufferLock = nullptr;
    if (m_lockGroup)
        lck_grp_free(m_lockGroup);
    m_lockGroup = nullptr;
    if (m_lockGroupAttr)
        lck_grp_attr_free(m_lockGroupAttr);
    m_lockGroupAttr = nullptr;
    IOSCSIPeripheralDeviceType07::stop(provider);
    QXMEM_LOG_LEAVE();
}

void IOSCSIDevice4QX::free()
{
    // A start that failed is never stopped: release what it made.
    if (DataBuffer)
        DataBuffer->release();
    DataBuffer = nullptr;
    if (m_bufferLock)
        lck_mtx_free(m_bufferLock, m_lockGroup);
    m_bufferLock = nullptr;
    if (m_lockGroup)
        lck_grp_free(m_lockGroup);
    m_lockGroup = nullptr;
    if (m_lockGroupAttr)
        lck_grp_attr_free(m_lockGroupAttr);
    m_lockGroupAttr = nullptr;
    IOSCSIPeripheralDeviceType07::free();
}

// Creates the storage service object by class name, then attaches, starts and registers it. Each
// failure undoes just the steps already taken, and the nub is registered only after its start has
// succeeded, so that clients don't match on a half-built one.
bool IOSCSIDevice4QX::CreateStorageServiceNub()
{
    QXMEM_LOG_ENTER();
    OSObject* obj = OSMetaClass::allocClassWithName("IOStorageServices4QX");
    auto* nub = OSDynamicCast(IOStorageServices4QX, obj);
    if (!nub) {
        // An object of some other class was still allocated and has to be given back.
        if (obj)
            obj->release();
        return false;
    }
    if (!nub->init() || !nub->attach(this)) {
        nub->release();
        return false;
    }
    if (!nub->start(this)) {
        nub->detach(this);
        nub->release();
        return false;
    }
    nub->registerService();
    // Drops the reference from the allocation; the attachment to this device keeps the nub alive.
    nub->release();
    QXMEM_LOG_LEAVE();
    return true;
}

IOReturn IOSCSIDevice4QX::powerStateDidChangeTo(uint32_t capabilities, unsigned long stateNumber,
                                                IOService* whatDevice)
{
    if (QXMEM_LOG_GATE(1))
        Logger::Printf("(tid=%08x)********Enter [%s(tid=%08x) (capabilities=%08x stateNumber=%d\n)]********\n",
                       qxmem_tid(), __PRETTY_FUNCTION__, qxmem_tid(), capabilities, static_cast<int>(stateNumber));
    // Set again at each power change: the largest signed 32-bit period in effect keeps the idle
    // timer from running out.
    setIdleTimerPeriod(0x7FFFFFFF);
    return IOSCSIPeripheralDeviceType07::powerStateDidChangeTo(capabilities, stateNumber, whatDevice);
}

// ---- pass-through ----

void IOSCSIDevice4QX::logTransportFailure(SCSITaskIdentifier task, uint32_t timeoutMs, SCSIServiceResponse response,
                                          const scsireq_t* req)
{
    const uint8_t* c = req->cmd;
    QXMEM_LOG_UERR("SendCommand(%p, %d)=%d\n", static_cast<void*>(task), static_cast<int>(timeoutMs),
                   static_cast<int>(response));
    QXMEM_LOG_UERR("scsireq->status=%d\n", req->status);
    QXMEM_LOG_UERR("scsireq->flags=%08x\n", req->flags);
    QXMEM_LOG_UERR("scsireq->timeout=%d\n", static_cast<int>(req->timeout));
    QXMEM_LOG_UERR("scsireq->cmd[]={%02x,%02x,%02x,%02x, %02x,%02x,%02x,%02x, %02x,%02x,%02x,%02x}\n", c[0], c[1],
                   c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    QXMEM_LOG_UERR("scsireq->databuf=%p\n", reinterpret_cast<void*>(static_cast<uintptr_t>(req->databuf)));
    QXMEM_LOG_UERR("scsireq->datalen=%d\n", static_cast<int>(req->datalen));
}

// Moves the outcome of a finished task into the request, so it must run before the task is
// released. Sense bytes are written only when the task has some; otherwise req->sense keeps what
// it held.
void IOSCSIDevice4QX::finishStatus(SCSITaskIdentifier task, uint32_t timeoutMs, SCSIServiceResponse response,
                                   scsireq_t* req)
{
    req->status = GetTaskStatus(task);
    req->senselen_used = GetAutoSenseDataSize(task);
    SCSI_Sense_Data sense{};
    if (GetAutoSenseData(task, &sense))
        std::memcpy(req->sense, &sense, SCSIREQ_SENSE_FILLED);
    req->retsts = retstsForStatus(req->status);
    // Comes last so that a transport failure outranks the status: a request marked SCCMD_SENSE
    // above ends as SCCMD_TIMEOUT if the task did not complete. This covers every incomplete
    // response, not just an elapsed timeout.
    if (response != kSCSIServiceResponse_TASK_COMPLETE) {
        logTransportFailure(task, timeoutMs, response, req);
        req->retsts = SCCMD_TIMEOUT;
    }
}

// Sends one prepared command with a buffer of its own. Once the command has been sent the return
// is kIOReturnSuccess even if the drive refused it, so callers must look at retsts and status; an
// error return means that nothing was sent. req->databuf is used directly as an address, so user
// data has to be copied in beforehand.
IOReturn IOSCSIDevice4QX::PassthroughSCSICommand(scsireq_t* req)
{
    QXMEM_LOG_ENTER();
    SCSITaskIdentifier task = GetSCSITask();
    if (!task) {
        QXMEM_LOG_FAILED("request");
        return kIOReturnNoMemory;
    }
    const bool dataIn = (req->flags & SCCMD_READ) != 0;
    IOBufferMemoryDescriptor* buffer = nullptr;
    // If either the length or the address is zero, the command goes out without a data phase.
    if (req->datalen && req->databuf) {
        // withBytes copies the caller's bytes, which is what a write sends. A read therefore needs
        // the copy back further down.
        buffer = IOBufferMemoryDescriptor::withBytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(req->databuf)),
                                                     req->datalen, dataIn ? kIODirectionIn : kIODirectionOut);
        if (!buffer) {
            QXMEM_LOG_FAILED("bufferDesc");
            ReleaseSCSITask(task);
            return kIOReturnNoMemory;
        }
    }
    SetCommandDescriptorBlock(task, req->cmd, SCSIREQ_CDB_SENT);
    if (buffer) {
        if (buffer->prepare() != kIOReturnSuccess) {
            QXMEM_LOG_FAILED("result == kIOReturnSuccess");
            buffer->release();
            ReleaseSCSITask(task);
            return kIOReturnNoMemory;
        }
        SetDataTransferDirection(task, dataIn ? kSCSIDataTransfer_FromTargetToInitiator
                                              : kSCSIDataTransfer_FromInitiatorToTarget);
        SetDataBuffer(task, buffer);
        SetRequestedDataTransferCount(task, req->datalen);
    }
    // A timeout of 0 selects the default.
    const uint32_t timeoutMs = req->timeout ? req->timeout : SCSIREQ_DEFAULT_TIMEOUT_MS;
    const SCSIServiceResponse response = SendCommand(task, timeoutMs);
    finishStatus(task, timeoutMs, response, req);
    if (buffer) {
        // Balances prepare() and has to come before the data is read back.
        buffer->complete();
        if (dataIn) {
            // Only what the drive delivered is reported and handed back.
            const uint64_t realized = std::min<uint64_t>(GetRealizedDataTransferCount(task), req->datalen);
            req->datalen_used = static_cast<uint32_t>(realized);
            buffer->readBytes(0, reinterpret_cast<void*>(static_cast<uintptr_t>(req->databuf)), realized);
        }
        buffer->release();
    }
    ReleaseSCSITask(task);
    // Closing a file ends a profiling round. exchange(0) reads and clears each slot in one step,
    // so a concurrent read's time is not lost between the two. The slots hold microseconds: 2500
    // is logged as 2 ms.
    if (req->cmd[0] == kQXOpFileClose && g_time_profile.load(std::memory_order_relaxed) != 0) {
        for (int i = 0; i < kTimePoints; ++i)
            Logger::Printf("IOSCSIDevice::m_Time[%d]=%llu [ms]\n", i,
                           static_cast<unsigned long long>(m_Time[i].exchange(0) / 1000));
    }
    QXMEM_LOG_LEAVE();
    return kIOReturnSuccess;
}

// The file read path: it reuses the preallocated DataBuffer instead of allocating per command. The
// lock is held from sizing the buffer until the bytes are copied out, because another read would
// otherwise overwrite them. Each early return after locking must release both the mutex and the
// task.
IOReturn IOSCSIDevice4QX::PassthroughSCSICommand_FREAD(scsireq_t* req)
{
    // Sampled once, so switching profiling on or off during a command can't mix real stamps with
    // zeros.
    const bool profile = g_time_profile.load(std::memory_order_relaxed) != 0;
    uint64_t t[kTimePoints + 1] = {};
    auto stamp = [&](int i) {
        if (profile)
            t[i] = nowMicros();
    };
    stamp(0);
    SCSITaskIdentifier task = GetSCSITask();
    if (!task) {
        QXMEM_LOG_FAILED("request");
        return kIOReturnNoMemory;
    }
    stamp(1);
    bool locked = false;
    IOReturn result = kIOReturnSuccess;
    const bool withData = req->datalen && req->databuf && m_bufferLock;
    uint64_t count = 0;
    if (withData) {
        lck_mtx_lock(m_bufferLock);
        locked = true;
        // Tested under the lock, and before the length is touched.
        if (!DataBuffer) {
            QXMEM_LOG_FAILED("DataBuffer");
            result = kIOReturnNoMemory;
        } else {
            DataBuffer->setLength(req->datalen);
            // Reads the length back to see whether it took effect; a request larger than the
            // buffer's length is refused before anything is sent.
            if (req->datalen > static_cast<uint32_t>(DataBuffer->getLength())) {
                QXMEM_LOG_FAILED("scsireq->datalen <= static_cast<uint32_t>( DataBuffer->getLength() )");
                result = kIOReturnNoMemory;
            }
        }
        if (result != kIOReturnSuccess) {
            lck_mtx_unlock(m_bufferLock);
            ReleaseSCSITask(task);
            return result;
        }
        count = std::min<uint64_t>(req->datalen, DataBuffer->getLength());
    }
    stamp(2);
    SetCommandDescriptorBlock(task, req->cmd, SCSIREQ_CDB_SENT);
    stamp(3);
    if (withData) {
        if (DataBuffer->prepare() != kIOReturnSuccess) {
            QXMEM_LOG_FAILED("result == kIOReturnSuccess");
            lck_mtx_unlock(m_bufferLock);
            ReleaseSCSITask(task);
            return kIOReturnNoMemory;
        }
        SetDataTransferDirection(task, kSCSIDataTransfer_FromTargetToInitiator);
        SetDataBuffer(task, DataBuffer);
        SetRequestedDataTransferCount(task, count);
    }
    stamp(4);
    const uint32_t timeoutMs = req->timeout ? req->timeout : SCSIREQ_DEFAULT_TIMEOUT_MS;
    stamp(5);
    const SCSIServiceResponse response = SendCommand(task, timeoutMs);
    stamp(6);
    // finishStatus reads the status again; this separate call lets slot 7 time the query by
    // itself.
    req->status = GetTaskStatus(task);
    stamp(7);
    finishStatus(task, timeoutMs, response, req);
    stamp(8);
    if (withData) {
        DataBuffer->complete();
        // The buffer is shared by every file of the drive: hand back only what this command
        // transferred, never what an earlier read left in it.
        const uint64_t realized = std::min<uint64_t>(GetRealizedDataTransferCount(task), count);
        req->datalen_used = static_cast<uint32_t>(realized);
        DataBuffer->readBytes(0, reinterpret_cast<void*>(static_cast<uintptr_t>(req->databuf)), realized);
    }
    stamp(9);
    stamp(10);
    ReleaseSCSITask(task);
    if (locked)
        lck_mtx_unlock(m_bufferLock);
    stamp(11);
    if (profile) {
        // Slot 0 collects the total, slot i the time from stamp i-1 to stamp i. SendCommand lies
        // between stamps 5 and 6, so stamps of 100 and 900 add 800 to slot 6. The sums grow over
        // many reads until a file close prints and clears them.
        m_Time[0] += t[11] - t[0];
        for (int i = 1; i < kTimePoints; ++i)
            m_Time[i] += t[i] - t[i - 1];
    }
    return result;
}

// ---- queries ----

bool IOSCSIDevice4QX::isBufferAndCapacityValid(IOMemoryDescriptor* dataBuffer, uint32_t requiredSize)
{
    // A buffer is demanded even for a required size of 0, which is why EjectTheMedium passes one
    // it doesn't use.
    if (!dataBuffer) {
        QXMEM_LOG_FAILED("dataBuffer");
        return false;
    }
    if (dataBuffer->getLength() < requiredSize) {
        QXMEM_LOG_FAILED("( dataBuffer->getLength ( ) >= requiredSize )");
        return false;
    }
    return true;
}

bool IOSCSIDevice4QX::setDataTransferControl(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer,
                                             uint8_t direction, uint64_t count)
{
    if (!request) {
        QXMEM_LOG_FAILED("request != NULL");
        return false;
    }
    // A null buffer is accepted only with a count of 0.
    if (count && !dataBuffer) {
        QXMEM_LOG_FAILED("dataBuffer");
        return false;
    }
    bool ok = SetDataTransferDirection(request, direction);
    if (direction != kSCSIDataTransfer_NoDataTransfer) {
        // The call stands before "&& ok" so that each setter still runs after an earlier one
        // failed, while the failure is remembered.
        ok = SetDataBuffer(request, dataBuffer) && ok;
        ok = SetRequestedDataTransferCount(request, count) && ok;
    }
    if (!ok)
        QXMEM_LOG_FAILED("result");
    return ok;
}

bool IOSCSIDevice4QX::TIME(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint16_t parameterListLength)
{
    if (!isBufferAndCapacityValid(dataBuffer, parameterListLength))
        return false;
    // The length goes into bytes 7 and 8, high byte first: 12 becomes 0x00, 0x0C.
    SetCommandDescriptorBlock(request, 0xCF, 0, 0, 0, 0, 0, 0, uint8_t(parameterListLength >> 8),
                              uint8_t(parameterListLength), 0);
    setDataTransferControl(request, dataBuffer, kSCSIDataTransfer_FromInitiatorToTarget, parameterListLength);
    return true;
}

bool IOSCSIDevice4QX::MEDIA_INFO(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint16_t allocationLength)
{
    if (!isBufferAndCapacityValid(dataBuffer, allocationLength))
        return false;
    // The command carries no length; allocationLength only sets the buffer check and the expected
    // transfer count.
    SetCommandDescriptorBlock(request, 0xF2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    setDataTransferControl(request, dataBuffer, kSCSIDataTransfer_FromTargetToInitiator, allocationLength);
    return true;
}

bool IOSCSIDevice4QX::EJECT(SCSITaskIdentifier request, IOMemoryDescriptor* dataBuffer, uint16_t parameterListLength)
{
    if (!isBufferAndCapacityValid(dataBuffer, parameterListLength))
        return false;
    SetCommandDescriptorBlock(request, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // No data phase, so the buffer is checked above but not handed to the task.
    setDataTransferControl(request, dataBuffer, kSCSIDataTransfer_NoDataTransfer, 0);
    return true;
}

// Runs one of the driver's own commands and waits for its result. The command comes either from
// cdb or from build, which replaces both cdb and direction setup when given; callers that pass
// build hand in a null cdb. Task and descriptor are released on each way out.
IOReturn IOSCSIDevice4QX::runQuery(const uint8_t* cdb, uint8_t cdbSize, uint8_t* data, uint32_t length,
                                   uint8_t direction,
                                   bool (*build)(IOSCSIDevice4QX*, SCSITaskIdentifier, IOMemoryDescriptor*, uint32_t))
{
    SCSITaskIdentifier task = GetSCSITask();
    if (!task) {
        QXMEM_LOG_FAILED("request");
        return kIOReturnNoMemory;
    }
    IOMemoryDescriptor* md = nullptr;
    if (data) {
        // Wraps the caller's memory without copying, so the answer lands in data directly and data
        // must stay valid until the command is done.
        md = IOMemoryDescriptor::withAddress(data, length, direction == kSCSIDataTransfer_FromInitiatorToTarget
                                                               ? kIODirectionOut
                                                               : kIODirectionIn);
        if (!md || md->prepare() != kIOReturnSuccess) {
            QXMEM_LOG_FAILED("bufferDesc");
            if (md)
                md->release();
            ReleaseSCSITask(task);
            return kIOReturnNoMemory;
        }
    }
    bool built;
    if (build) {
        built = build(this, task, md, length);
    } else {
        built = SetCommandDescriptorBlock(task, cdb, cdbSize) &&
                (!data || setDataTransferControl(task, md, direction, length));
    }
    // Preset to failure: if the command could not be built, nothing is sent and the code below
    // returns kIOReturnIOError.
    SCSIServiceResponse response = kSCSIServiceResponse_SERVICE_DELIVERY_OR_TARGET_FAILURE;
    if (built)
        response = SendCommand(task, kQueryTimeoutMs);
    const SCSITaskStatus status = GetTaskStatus(task);
    IOReturn result = kIOReturnSuccess;
    if (response != kSCSIServiceResponse_TASK_COMPLETE || status != kSCSITaskStatus_GOOD) {
        SCSI_Sense_Data sense{};
        if (response == kSCSIServiceResponse_TASK_COMPLETE && status == kSCSITaskStatus_CHECK_CONDITION &&
            GetAutoSenseData(task, &sense)) {
            result = GetErrFromSenseKey(sense.SENSE_KEY, sense.ADDITIONAL_SENSE_CODE,
                                        sense.ADDITIONAL_SENSE_CODE_QUALIFIER);
            // Sense keys 0 and 1 map to success, but the command did end in a check condition, so
            // the caller still gets an error.
            if (result == kIOReturnSuccess)
                result = kIOReturnIOError;
        } else {
            QXMEM_LOG_WARN("SendCommand failed. ServiceResponse=%d TaskStatus=%d\n", static_cast<int>(response),
                           static_cast<int>(status));
            result = kIOReturnIOError;
        }
    }
    if (md) {
        md->complete();
        md->release();
    }
    ReleaseSCSITask(task);
    return result;
}

// Maps the standard SCSI sense keys to IOReturn codes. Only key 5 looks at the additional codes,
// the narrow case first: 0x30/0x10 is unformatted media, 0x30 with another qualifier or 0x31 is
// bad media, and 0x20 is a plain I/O error. Keys without a case, such as 3, also give
// kIOReturnIOError.
IOReturn IOSCSIDevice4QX::GetErrFromSenseKey(uint8_t senseKey, uint8_t asc, uint8_t ascq)
{
    QXMEM_LOG_DETAIL(0, "SenseKey=%08x\n", senseKey);
    QXMEM_LOG_DETAIL(0, "ASC=%08x\n", asc);
    QXMEM_LOG_DETAIL(0, "ASCQ=%08x\n", ascq);
    switch (senseKey) {
    case 0:
    case 1:
        return kIOReturnSuccess;
    case 2:
        return kIOReturnNotReady;
    case 4:
        return kIOReturnDeviceError;
    case 5:
        if (asc == 0x30 && ascq == 0x10)
            return kIOReturnUnformattedMedia;
        if (asc == 0x30 || asc == 0x31)
            return kIOReturnBadMedia;
        return kIOReturnIOError;
    case 7:
        return kIOReturnLockedRead;
    case 8:
        return kIOReturnNotWritable;
    case 11:
        return kIOReturnAborted;
    default:
        return kIOReturnIOError;
    }
}

IOReturn IOSCSIDevice4QX::getProductSerialNumber(char* text, uint32_t length)
{
    if (length < 16) {
        QXMEM_LOG_FAILED("AllocationLength >= 16");
        return kIOReturnInvalid;
    }
    uint8_t page[20] = {};
    // INQUIRY for vital product data page 0x80. The 20 bytes are a 4-byte header and 16 characters
    // of serial number, hence the copy from page + 4; the text is left unterminated.
    const uint8_t cdb[6] = {0x12, 0x01, 0x80, 0x00, sizeof page, 0x00};
    const IOReturn r = runQuery(cdb, 6, page, sizeof page, kSCSIDataTransfer_FromTargetToInitiator);
    if (r == kIOReturnSuccess)
        std::memcpy(text, page + 4, 16);
    return r;
}

IOReturn IOSCSIDevice4QX::getMediumUniqueID(uint8_t* id, uint32_t length)
{
    if (length < 14) {
        QXMEM_LOG_FAILED("AllocationLength >= 14");
        return kIOReturnInvalid;
    }
    uint8_t page[18] = {};
    // Same layout on page 0xC1: a 4-byte header and a 14-byte id make 18. On failure the caller's
    // id is left untouched.
    const uint8_t cdb[6] = {0x12, 0x01, 0xC1, 0x00, sizeof page, 0x00};
    const IOReturn r = runQuery(cdb, 6, page, sizeof page, kSCSIDataTransfer_FromTargetToInitiator);
    if (r != kIOReturnSuccess)
        return r;
    for (int i = 0; i < 18; ++i)
        QXMEM_LOG_DETAIL(1, "Buffer[ %d ]=%08x\n", i, page[i]);
    std::memcpy(id, page + 4, 14);
    return kIOReturnSuccess;
}

IOReturn IOSCSIDevice4QX::ReportDeviceMediumUniqueID(uint8_t* id, uint32_t length)
{
    return getMediumUniqueID(id, length);
}

void IOSCSIDevice4QX::DetermineMediumType()
{
    // Cleared first, so a failed query leaves "unknown" and not the type of the previous medium.
    m_MediumType = 0;
    uint8_t id[14] = {};
    if (getMediumUniqueID(id, sizeof id) != kIOReturnSuccess) {
        QXMEM_LOG_FAILED("Result == kIOReturnSuccess");
        return;
    }
    // Six bytes are enough because the longest key has six characters.
    m_MediumType = qxmem_medium_type_from_id(id, 6);
    if (m_MediumType == 0)
        QXMEM_LOG_WARN("UNKNOWN MEDIUM TYPE.\n");
}

uint8_t IOSCSIDevice4QX::ReportDeviceMediumType()
{
    // Asks the drive again on each call, so a changed medium is noticed at the cost of one
    // command.
    DetermineMediumType();
    return m_MediumType;
}

IOReturn IOSCSIDevice4QX::setTime(uint32_t seconds)
{
    // Seconds go first, high byte first: 0x01020304 is sent as 01 02 03 04, followed by eight zero
    // bytes.
    uint8_t block[12] = {uint8_t(seconds >> 24), uint8_t(seconds >> 16), uint8_t(seconds >> 8), uint8_t(seconds)};
    // runQuery takes a plain function pointer, so the lambda can't capture and gets the device as
    // self.
    auto build = [](IOSCSIDevice4QX* self, SCSITaskIdentifier task, IOMemoryDescriptor* md, uint32_t len) {
        return self->TIME(task, md, static_cast<uint16_t>(len));
    };
    if (runQuery(nullptr, 0, block, sizeof block, kSCSIDataTransfer_FromInitiatorToTarget, build) != kIOReturnSuccess)
        return kIOReturnInternalError;
    return kIOReturnSuccess;
}

IOReturn IOSCSIDevice4QX::setCurrentTime()
{
    clock_sec_t secs = 0;
    clock_usec_t usecs = 0;
    clock_get_calendar_microtime(&secs, &usecs);
    // A clock before 2003 is refused, since the subtraction below would not give a usable count.
    // The drive counts from that moment: 1041379200 is sent as 0 and 1041379260 as 60.
    if (secs <= kEpoch2003 - 1) {
        QXMEM_LOG_WARN("Invalid Time %d\n", static_cast<int>(secs));
        return kIOReturnIOError;
    }
    const IOReturn r = setTime(static_cast<uint32_t>(secs - kEpoch2003));
    QXMEM_LOG_LEAVE();
    return r;
}

// ---- block storage ----

bool IOSCSIDevice4QX::DetermineMediaPresence()
{
    const bool present = IOSCSIPeripheralDeviceType07::DetermineMediaPresence();
    // Publishes the answer in the registry, where it can be read without asking the drive.
    setProperty("Medium Presence", present);
    return present;
}

bool IOSCSIDevice4QX::DetermineMediumWriteProtectState()
{
    return IOSCSIPeripheralDeviceType07::DetermineMediumWriteProtectState();
}

// Combines two sources: the base class decides the return value, and the drive's own media
// information, when it can be read, replaces the size. If that query fails, the base class's block
// size and count stand.
bool IOSCSIDevice4QX::DetermineMediumCapacity(uint64_t* blockSize, uint64_t* blockCount)
{
    const bool answer = IOSCSIPeripheralDeviceType07::DetermineMediumCapacity(blockSize, blockCount);
    if (answer)
        DetermineMediumType();
    // Holds big-endian 64-bit fields, read below at offsets 4, 16, 24 and 32.
    uint8_t page[108] = {};
    auto build = [](IOSCSIDevice4QX* self, SCSITaskIdentifier task, IOMemoryDescriptor* md, uint32_t len) {
        return self->MEDIA_INFO(task, md, static_cast<uint16_t>(len));
    };
    if (runQuery(nullptr, 0, page, sizeof page, kSCSIDataTransfer_FromTargetToInitiator, build) == kIOReturnSuccess) {
        auto be64 = [&](int at) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
                v = (v << 8) | page[at + i];
            return v;
        };
        // With a block size of 1 the count is in bytes: areas of 1000 and 500 give 1500 blocks.
        if (blockSize && blockCount) {
            *blockSize = 1;
            *blockCount = be64(24) + be64(32);
        }
        QXMEM_LOG_INFO(1, "RTArea=%llu RTFree=%llu NRTArea=%llu NTFree=%llu\n",
                       static_cast<unsigned long long>(be64(24)), static_cast<unsigned long long>(be64(4)),
                       static_cast<unsigned long long>(be64(32)), static_cast<unsigned long long>(be64(16)));
    }
    return answer;
}

IOReturn IOSCSIDevice4QX::EjectTheMedium()
{
    QXMEM_LOG_ENTER();
    // The standard eject runs first and its result isn't looked at; the return value depends on
    // the drive's own command below.
    IOSCSIPeripheralDeviceType07::EjectTheMedium();
    // No data is transferred, but EJECT insists on a buffer, so runQuery needs something to wrap.
    uint8_t unused[8] = {};
    auto build = [](IOSCSIDevice4QX* self, SCSITaskIdentifier task, IOMemoryDescriptor* md, uint32_t) {
        if (!self->EJECT(task, md, 0)) {
            QXMEM_LOG_WARN("Failed to make EJECT\n");
            return false;
        }
        return true;
    };
    if (runQuery(nullptr, 0, unused, sizeof unused, kSCSIDataTransfer_NoDataTransfer, build) != kIOReturnSuccess)
        return kIOReturnInternalError;
    QXMEM_LOG_LEAVE();
    return kIOReturnSuccess;
}

IOReturn IOSCSIDevice4QX::AsyncReadWrite(IOMemoryDescriptor* buffer, uint64_t startBlock, uint64_t blockCount,
                                         uint64_t blockSize, void* attributes, IOStorageCompletion* completion)
{
    // Only a pure read gets through. A write, a missing buffer or a mixed direction is turned away
    // before the base class sees it, and m_Authenticated only chooses which error is returned.
    if (!buffer || buffer->getDirection() != kIODirectionIn) {
        if (!m_Authenticated) {
            QXMEM_LOG_FAILED("m_Authenticated");
            return kIOReturnLockedWrite;
        }
        return kIOReturnError;
    }
    // Success here means that the transfer was accepted; its outcome arrives through completion.
    const IOReturn r =
        IOSCSIPeripheralDeviceType07::AsyncReadWrite(buffer, startBlock, blockCount, blockSize, attributes, completion);
    QXMEM_LOG_DETAIL(2, "AsyncReadWrite: lsn=%lld count=%lld result=%d\n", static_cast<long long>(startBlock),
                     static_cast<long long>(blockCount), r);
    if (r != kIOReturnSuccess)
        QXMEM_LOG_ERR("AsyncReadWrite: lsn=%lld count=%lld result=%d \n", static_cast<long long>(startBlock),
                      static_cast<long long>(blockCount), r);
    return r;
}
