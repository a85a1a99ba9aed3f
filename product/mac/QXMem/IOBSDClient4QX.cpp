/*
 * Carries SCSI commands and status requests from a card's block device to the media object. ioctl
 * sorts the requests: kernel commands go straight through, while user commands pass an access
 * check and have their data copied into kernel memory and back. The storage service found by probe
 * keeps the record of file handles the kernel side has open; opens and closes update it, and start
 * and stop clear it. Without that service kernel commands still run, but no handles are recorded.
 */
#include "IOBSDClient4QX.h"

#include "IOMedia4QX.h"
#include "IOSCSIPeripheralDeviceType07.h"
#include "IOSCSIUserClient4QX.h"
#include "IOStorageServices4QX.h"
#include "Logger.h"
#include "QXMemAccess.h"
#include "QXMemIoctl.h"
#include "kern_malloc.h"
#include "kern_thread.h"
#include "kern_time.h"
#include "kern_uio.h"
#include "kern_conf.h"
#include "kern_vfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

OSDefineMetaClassAndStructors(IOBSDClient4QX, IOMediaBSDClient)

namespace {

// Time since boot and not the time of day, so a clock change cannot distort a measured difference.
uint64_t nowMicros()
{
    struct timeval tv;
    microuptime(&tv);
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

// Gives the media's method the plain function form that qxmem_run_user_command takes; target has
// to be an IOMedia4QX.
IOReturn mediaPassthrough(void* target, scsireq_t* req)
{
    return static_cast<IOMedia4QX*>(target)->passthroughSCSICommand(req);
}

} // namespace

// Runs before any memory is allocated for the request. A null buffer is accepted when the length
// is zero. A length over the limit gives "no memory" for a file read and "bad argument" for other
// commands.
IOReturn qxmem_check_user_transfer(const scsireq_t& req)
{
    if (req.datalen && !req.databuf) {
        QXMEM_LOG_FAILED("scsireq->databuf");
        return kIOReturnBadArgument;
    }
    if (req.datalen > kQXMaxTransferLength) {
        if (req.cmd[0] == kQXOpFileRead) {
            QXMEM_LOG_FAILED("scsireq->datalen <= static_cast<uint32_t>( DataBuffer->getLength() )");
            return kIOReturnNoMemory;
        }
        QXMEM_LOG_FAILED("scsireq->datalen <= kQXMaxTransferLength");
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

// Takes the length from the command's own bytes, high byte first: 00 01 00 00 in a file read means
// 65536. For other opcodes the caller's length stands. The result can exceed that length, so the
// caller has to take the smaller of the two.
uint32_t qxmem_command_transfer_length(const scsireq_t& req)
{
    const uint8_t* c = req.cmd;
    switch (c[0]) {
    case kQXOpFileRead: // bytes 4-7: the count asked
        return (uint32_t(c[4]) << 24) | (uint32_t(c[5]) << 16) | (uint32_t(c[6]) << 8) | c[7];
    case 0x3B: // WRITE BUFFER, bytes 6-8: the parameter length
        return (uint32_t(c[6]) << 16) | (uint32_t(c[7]) << 8) | c[8];
    default:
        return req.datalen;
    }
}

// Lends the command a kernel buffer in place of the user's. The user's address and length are back
// in the request on every return, since the caller gets the same structure back.
IOReturn qxmem_run_user_command(scsireq_t* req, IOReturn (*run)(void* target, scsireq_t* req), void* target)
{
    const IOReturn checked = qxmem_check_user_transfer(*req);
    if (checked != kIOReturnSuccess)
        return checked;
    // No buffer is made larger than the command moves.
    const uint32_t callerLength = req->datalen;
    // A caller offering 65536 bytes for a read of 4096 costs a buffer of 4096; a command that asks
    // for more than was offered is held to the offer.
    req->datalen = std::min(callerLength, qxmem_command_transfer_length(*req));
    const uint32_t datalen = req->datalen;
    const uint64_t userBuffer = req->databuf;
    void* buffer = nullptr;
    if (datalen) {
        buffer = kalloc(datalen);
        if (!buffer) {
            QXMEM_LOG_FAILED("buffer");
            req->datalen = callerLength;
            return kIOReturnNoMemory;
        }
        std::memset(buffer, 0, datalen);
        // Done for each command with data, whatever its direction, as the request's direction is
        // not looked at here.
        if (copyin(static_cast<user_addr_t>(userBuffer), buffer, datalen) != 0) {
            QXMEM_LOG_FAILED("copyin");
            kfree(buffer, datalen);
            req->datalen = callerLength;
            return kIOReturnVMError;
        }
        req->databuf = reinterpret_cast<uintptr_t>(buffer);
    }
    const IOReturn result = run(target, req);
    req->datalen = callerLength;
    if (datalen) {
        // The count comes back from the command, so it is limited to the buffer: 8192 reported for
        // a buffer of 4096 copies 4096.
        const uint32_t used = req->datalen_used < datalen ? req->datalen_used : datalen;
        req->databuf = userBuffer;
        if (used && copyout(buffer, static_cast<user_addr_t>(userBuffer), used) != 0)
            QXMEM_LOG_FAILED("copyout");
        kfree(buffer, datalen);
    }
    return result;
}

// The pointer is cleared first, so it is null even if the base class fails. The user client class
// is set only once the base has set up the object.
bool IOBSDClient4QX::init(const OSValueDictionary* properties)
{
    m_IOStorageServices = nullptr;
    if (!IOMediaBSDClient::init(properties))
        return false;
    setProperty(kIOUserClientClassKey, "IOMediaUserClient4QX");
    return true;
}

// Climbs the whole provider chain without stopping at a match, so the storage service nearest the
// root wins. Returning null declines the device.
IOService* IOBSDClient4QX::probe(IOService* provider, int32_t* score)
{
    (void)score;
    IOStorageServices4QX* found = nullptr;
    for (IOService* s = provider; s; s = s->getProvider()) {
        if (std::strcmp(s->getMetaClass()->getClassName(), "IOStorageServices4QX") == 0)
            found = static_cast<IOStorageServices4QX*>(s);
    }
    m_IOStorageServices = found;
    return found ? this : nullptr;
}

bool IOBSDClient4QX::start(IOService* provider)
{
    // A new card: the drive has none of its files open.
    if (m_IOStorageServices)
        m_IOStorageServices->kernelHandles().clear();
    return IOMediaBSDClient::start(provider);
}

// The recorded handles belong to the card that is going away, and a later card may give out the
// same numbers.
void IOBSDClient4QX::stop(IOService* provider)
{
    if (m_IOStorageServices)
        m_IOStorageServices->kernelHandles().clear();
    IOMediaBSDClient::stop(provider);
}

// The node is filled in only by a successful lookup, so the lookup has to come first; a device
// with no node counts as not mounted.
bool IOBSDClient4QX::cardMounted() const
{
    kern_devnode node;
    return kern_devfs_lookup(getBSDName(), &node) && kern_vfs_device_mounted(node.dev);
}

// The storage service knows more than the mount state; without it the second field stays null.
qxmem_card_state IOBSDClient4QX::cardState() const
{
    if (m_IOStorageServices)
        return m_IOStorageServices->cardState();
    return qxmem_card_state{cardMounted(), nullptr};
}

int IOBSDClient4QX::commandForKernel(scsireq_t* req)
{
    auto* media = OSDynamicCast(IOMedia4QX, IOMediaBSDClient::getProvider());
    if (!media)
        return ENXIO;
    const bool profile = g_time_profile.load(std::memory_order_relaxed) != 0;
    const uint8_t op = req->cmd[0];
    const uint64_t begin = profile ? nowMicros() : 0;
    std::unique_lock<std::mutex> order;
    // Taken before the open is sent and held until return, so no other holder gets in between the
    // card giving out a handle and the claim on it. For other commands the lock stays empty.
    if (m_IOStorageServices && op == kQXOpFileOpen)
        order = m_IOStorageServices->kernelHandles().hold();
    const IOReturn r = media->passthroughSCSICommand(req);
    // The file system's handles: the user-space doors keep off them until it closes them.
    if (m_IOStorageServices && r == kIOReturnSuccess) {
        // A successful open answers through sense data: key 9 in the low four bits of byte 2, code
        // 0x80 with qualifier 0, and the new handle in byte 3. A plain good status yields no
        // handle.
        if (op == kQXOpFileOpen && req->retsts == SCCMD_SENSE && (req->sense[2] & 0x0F) == 9 &&
            req->sense[12] == 0x80 && req->sense[13] == 0)
            m_IOStorageServices->kernelHandles().claim(req->sense[3]);
        else if (op == kQXOpFileClose)
            m_IOStorageServices->kernelHandles().release(req->cmd[1]);
    }
    if (profile) {
        if (op == kQXOpFileOpen && req->retsts == SCCMD_SENSE && (req->sense[2] & 0x0F) == 9 &&
            req->sense[12] == 0x80 && req->sense[13] == 0) {
            // Timing follows one handle, the latest opened; a new open drops the sum of the one
            // before.
            m_trackedHandle = req->sense[3];
            m_trackedTime = 0;
        } else if (op == kQXOpFileRead && req->cmd[1] == m_trackedHandle) {
            m_trackedTime += nowMicros() - begin;
        } else if (op == kQXOpFileClose && req->cmd[1] == m_trackedHandle) {
            Logger::Printf("IOBSDClient4QX::FILE_READ=%llu [ms]\n",
                           static_cast<unsigned long long>(m_trackedTime / 1000));
            // Marks that no handle is being timed.
            m_trackedHandle = 0xFF;
            m_trackedTime = 0;
        }
    }
    return qxmem_errno_from_ioreturn(r);
}

int IOBSDClient4QX::commandForUser(scsireq_t* req)
{
    auto* media = OSDynamicCast(IOMedia4QX, IOMediaBSDClient::getProvider());
    if (!media)
        return ENXIO;
    const kern_identity who = kern_thread_identity();
    const qxmem_card_state card = cardState();
    // Held through both the check and the command, so that other holders cannot change what was
    // checked before the command has run.
    const auto order = qxmem_hold_for_command(*req, card);
    IOReturn r = qxmem_check_command_access(*req, who.pid, who.uid, who.gid, who.groups, card);
    if (r == kIOReturnSuccess) {
        r = qxmem_run_user_command(req, mediaPassthrough, media);
        // User callers get a timeout as an error number; kernel callers find it in retsts only.
        if (r == kIOReturnSuccess && req->retsts == SCCMD_TIMEOUT)
            r = kIOReturnError;
    }
    return qxmem_errno_from_ioreturn(r);
}

// Names the request that carries a user pointer inside its structure; the others have no such
// field.
std::vector<IOUserBufferField> IOBSDClient4QX::ioctlUserBufferFields(unsigned long cmd) const
{
    if (cmd == SCIOCCOMMAND_USER)
        return qxmem_scsireq_buffer_fields(0);
    return {};
}

namespace {

// The mount status belongs to the file system: only in-kernel callers (no file flags) and root
// may set it.
bool kernelOrRoot(int flags)
{
    return flags == 0 || kern_thread_identity().uid == 0;
}

} // namespace

int IOBSDClient4QX::ioctl(dev_t dev, unsigned long cmd, caddr_t data, int flags, struct proc* proc)
{
    (void)dev;
    (void)proc;
    QXMEM_LOG_ENTER();
    auto* media = OSDynamicCast(IOMedia4QX, IOMediaBSDClient::getProvider());
    int result = 0;
    switch (cmd) {
    case SCIOCCOMMAND:
        // Only in-kernel callers pass no file flags; a user's address would be taken as a
        // kernel one.
        if (flags != 0)
            goto unsupported;
        result = commandForKernel(reinterpret_cast<scsireq_t*>(data));
        break;
    case SCIOCCOMMAND_USER:
        result = commandForUser(reinterpret_cast<scsireq_t*>(data));
        break;
    case SETMOUNTINFO: {
        if (!kernelOrRoot(flags))
            return EPERM;
        if (!media)
            return ENXIO;
        const auto* info = reinterpret_cast<const QXMEM_MOUNT_INFORMATION*>(data);
        media->setMountStatus(info->MountStatus, info->WriteProtectReasonFlags, info->AccessMode);
        break;
    }
    case GETMOUNTINFO: {
        auto* info = reinterpret_cast<QXMEM_MOUNT_INFORMATION*>(data);
        // Cleared first, so a return with an error leaves no old bytes in the fields that were not
        // reached.
        std::memset(info, 0, sizeof *info);
        if (!media)
            return ENXIO;
        // Fields and property keys are paired by position, so both lists have to keep the same
        // order.
        uint32_t* words[3] = {&info->MountStatus, &info->WriteProtectReasonFlags, &info->AccessMode};
        const char* keys[3] = {kQXMountStatusKey, kQXWriteProtectReasonKey, kQXAccessModeKey};
        for (int i = 0; i < 3; ++i) {
            const OSValue v = media->getProperty(keys[i]);
            if (v.isNone()) {
                QXMEM_LOG_FAILED("obj");
                return EINVAL;
            }
            if (!v.getNumber()) {
                QXMEM_LOG_FAILED("num");
                return EINVAL;
            }
            *words[i] = static_cast<uint32_t>(*v.getNumber());
        }
        info->InformationVersion = 1;
        break;
    }
    case GETDEVICEINFO: {
        auto* dc = reinterpret_cast<QXMEM_DEVICE_CHARACTERISTICS*>(data);
        std::memset(dc, 0, sizeof *dc);
        if (m_IOStorageServices) {
            const OSValue chars = m_IOStorageServices->getProperty(kIOPropertyDeviceCharacteristicsKey);
            // Copies at most the field's width and adds no terminator. A vendor name of 8
            // characters fills all 8 bytes; a shorter one is followed by the zeros set above, so
            // readers have to go by the width.
            auto copy = [&](const char* key, char* out, size_t max) {
                if (const OSValue* v = chars.get(key))
                    if (const std::string* s = v->getString())
                        std::strncpy(out, s->c_str(), std::min(max, s->size()));
            };
            copy(kIOPropertyVendorNameKey, dc->Vendor, 8);
            copy(kIOPropertyProductNameKey, dc->Product, 16);
            copy(kIOPropertyProductRevisionLevelKey, dc->Revision, 4);
            copy(kIOPropertyProductSerialNumberKey, dc->SerialNumber, 16);
        }
        if (media)
            media->reportMediumUniqueID(dc->MediumUniqueID, sizeof dc->MediumUniqueID);
        break;
    }
    case GETMEDIUMTYPE: {
        uint8_t type = 0;
        // A missing medium or a failed query reads as type 0, and the request itself still
        // succeeds.
        if (!media || media->reportMediumType(&type) != kIOReturnSuccess)
            type = 0;
        *reinterpret_cast<uint8_t*>(data) = type;
        break;
    }
    case SETMEDIAICON:
        if (!kernelOrRoot(flags))
            return EPERM;
        result = media ? qxmem_errno_from_ioreturn(media->enableMediaIcon()) : ENXIO;
        break;
    default:
    // Also reached by a kernel-only command that came with file flags, so such a caller gets the
    // same ENOTTY as for an unknown request.
    unsupported: {
        const char* dir = "";
        // The top bits of the request give its direction, the second byte its group letter and the
        // low byte its number; they are taken apart so the log shows the request as its macro
        // would be written.
        const unsigned long inout = cmd & (QXMEM_IOC_IN | QXMEM_IOC_OUT);
        if (inout == (QXMEM_IOC_IN | QXMEM_IOC_OUT))
            dir = "_IOWR,";
        else if (inout == QXMEM_IOC_OUT)
            dir = "_IOR,";
        else if (inout == QXMEM_IOC_IN)
            dir = "_IOW,";
        else if (cmd & QXMEM_IOC_VOID)
            dir = "_IO,";
        QXMEM_LOG_WARN("ioctl(%s'%c',%d,%d) is unsupported.\n", dir, static_cast<char>((cmd >> 8) & 0xFF),
                       static_cast<int>(cmd & 0xFF), static_cast<int>(QXMEM_IOCPARM_LEN(cmd)));
        result = ENOTTY;
    }
    }
    QXMEM_LOG_LEAVE();
    return result;
}
