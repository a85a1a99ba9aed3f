/*
 * Lets user processes send SCSI commands to the drive, either by way of its storage-services
 * object or by way of the card's BSD client. A call enters at externalMethod, which picks a row of
 * the class's sMethods table by selector; the static handler then casts the target back and checks
 * what the client is attached to. Both SendSCSICommand handlers end in sendCommand, which checks
 * the caller against the card state, runs the command and copies the record back. initWithTask
 * clears the attachment and start sets it, so a call made before that gets kIOReturnNotAttached.
 */
#include "IOSCSIUserClient4QX.h"

#include "IOBSDClient4QX.h"
#include "IOMedia4QX.h"
#include "IOStorageServices4QX.h"
#include "Logger.h"
#include "QXMemAccess.h"

#include <cstring>

OSDefineMetaClassAndStructors(IOSCSIUserClient4QX, IOUserClient)
OSDefineMetaClassAndStructors(IOMediaUserClient4QX, IOUserClient)

namespace {

// Adapter with the plain signature sendCommand expects. The static_cast checks nothing, so the
// target must be the IOStorageServices4QX that SendSCSICommand hands over with it.
IOReturn servicesPassthrough(void* target, scsireq_t* req)
{
    return static_cast<IOStorageServices4QX*>(target)->passthroughSCSICommand(req);
}

// The same adapter for the card's door; its target is the IOMedia4QX found by SendSCSICommand.
IOReturn mediaPassthrough(void* target, scsireq_t* req)
{
    return static_cast<IOMedia4QX*>(target)->passthroughSCSICommand(req);
}

// Steps 1, 3, 5 and 6 of both user clients around the door's own pass-through.
IOReturn sendCommand(IOUserClient* client, IOExternalMethodArguments* arguments,
                     IOReturn (*run)(void* target, scsireq_t* req), void* target, const qxmem_card_state& card,
                     bool timeoutIsError)
{
    // Work goes on in a private copy, so the record that was checked is the very one that is run,
    // even if the input structure changes meanwhile.
    scsireq_t req;
    std::memcpy(&req, arguments->structureInput, sizeof req);
    // The caller's identity is read from the task that owns the connection; nothing in the record
    // can state it.
    const task& owner = client->getOwningTask();
    // Taken before the access check and kept in a local until the return, so the check, the
    // command and the copy back all fall within its lifetime.
    const auto order = qxmem_hold_for_command(req, card);
    IOReturn r = qxmem_check_command_access(req, owner.pid, owner.uid, owner.gid, owner.groups, card);
    if (r == kIOReturnSuccess) {
        r = qxmem_run_user_command(&req, run, target);
        // A successful run can still carry a time-out in retsts. With timeoutIsError set, success
        // plus SCCMD_TIMEOUT becomes kIOReturnError; without it the caller gets success and must
        // look at retsts. An error already in r is kept as it is.
        if (timeoutIsError && r == kIOReturnSuccess && req.retsts == SCCMD_TIMEOUT)
            r = kIOReturnError;
    }
    // Done on every path: after a refusal or a failed run the caller also gets its record back,
    // with the full size.
    std::memcpy(arguments->structureOutput, &req, sizeof req);
    arguments->structureOutputSize = sizeof req;
    return r;
}

} // namespace

// ---- IOSCSIUserClient4QX ----

IOExternalMethodDispatch IOSCSIUserClient4QX::sMethods[kQXUserClientMethodCount] = {
    {&IOSCSIUserClient4QX::OpenUserClient, 0, 0, 0, 0},
    {&IOSCSIUserClient4QX::CloseUserClient, 0, 0, 0, 0},
    {&IOSCSIUserClient4QX::SendSCSICommand, 0, sizeof(scsireq_t), 0, sizeof(scsireq_t)},
};

bool IOSCSIUserClient4QX::initWithTask(task_t owningTask, void* securityToken, uint32_t type,
                                       const OSValueDictionary* properties)
{
    if (!IOUserClient::initWithTask(owningTask, securityToken, type, properties))
        return false;
    m_IOStorageServices4QX = nullptr;
    return true;
}

std::vector<IOUserBufferField> qxmem_scsireq_buffer_fields(uint32_t selector)
{
    // One entry for the given selector: where in the record the buffer's address lies and where
    // its length lies. Taking both offsets with offsetof keeps them right if the layout of
    // scsireq_t changes.
    return {{selector, static_cast<uint32_t>(offsetof(scsireq_t, databuf)),
             static_cast<uint32_t>(offsetof(scsireq_t, datalen))}};
}

std::vector<IOUserBufferField> IOSCSIUserClient4QX::getUserBufferFields() const
{
    return qxmem_scsireq_buffer_fields(kQXUserClientSendSCSICommand);
}

bool IOSCSIUserClient4QX::start(IOService* provider)
{
    // The cast gives null for a provider of another class, so this client starts on an
    // IOStorageServices4QX and on nothing else.
    m_IOStorageServices4QX = OSDynamicCast(IOStorageServices4QX, provider);
    if (!m_IOStorageServices4QX) {
        QXMEM_LOG_FAILED("m_IOStorageServices4QX");
        return false;
    }
    return IOUserClient::start(provider);
}

IOReturn IOSCSIUserClient4QX::externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                             IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    // Selectors 0 to 2 take their row from the table, whatever dispatch was passed in. From 3
    // upwards the table would be overrun, so the call goes to the base class with its arguments
    // untouched.
    if (selector < kQXUserClientMethodCount) {
        dispatch = &sMethods[selector];
        // The handlers are static and know their client only through the target.
        if (!target)
            target = this;
    }
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
}

IOReturn IOSCSIUserClient4QX::clientClose()
{
    // The connection's end is the object's end: once terminated it counts as inactive, and
    // OpenUserClient refuses it.
    terminate();
    return kIOReturnSuccess;
}

// Reserves nothing. It only tells the caller whether the client is attached and still alive, so it
// may be called repeatedly or left out before SendSCSICommand.
IOReturn IOSCSIUserClient4QX::OpenUserClient(OSObject* target, void*, IOExternalMethodArguments*)
{
    auto* self = OSDynamicCast(IOSCSIUserClient4QX, target);
    if (!self || !self->m_IOStorageServices4QX) {
        QXMEM_LOG_FAILED("target->m_IOStorageServices4QX");
        return kIOReturnNotAttached;
    }
    if (self->isInactive()) {
        QXMEM_LOG_FAILED("!target->isInactive()");
        return kIOReturnNotAttached;
    }
    return kIOReturnSuccess;
}

// Releases nothing; clientClose ends the client. There is no test of isInactive here, so a close
// during teardown still succeeds.
IOReturn IOSCSIUserClient4QX::CloseUserClient(OSObject* target, void*, IOExternalMethodArguments*)
{
    auto* self = OSDynamicCast(IOSCSIUserClient4QX, target);
    if (!self || !self->m_IOStorageServices4QX) {
        QXMEM_LOG_FAILED("target->m_IOStorageServices4QX");
        return kIOReturnNotAttached;
    }
    return kIOReturnSuccess;
}

IOReturn IOSCSIUserClient4QX::SendSCSICommand(OSObject* target, void*, IOExternalMethodArguments* arguments)
{
    auto* self = OSDynamicCast(IOSCSIUserClient4QX, target);
    if (!self || !self->m_IOStorageServices4QX)
        return kIOReturnNotAttached;
    // A time-out reaches this door's caller only through retsts.
    return sendCommand(self, arguments, servicesPassthrough, self->m_IOStorageServices4QX,
                       self->m_IOStorageServices4QX->cardState(), false);
}

// ---- IOMediaUserClient4QX ----

IOExternalMethodDispatch IOMediaUserClient4QX::sMethods[kQXUserClientMethodCount] = {
    {&IOMediaUserClient4QX::OpenUserClient, 0, 0, 0, 0},
    {&IOMediaUserClient4QX::CloseUserClient, 0, 0, 0, 0},
    {&IOMediaUserClient4QX::SendSCSICommand, 0, sizeof(scsireq_t), 0, sizeof(scsireq_t)},
};

bool IOMediaUserClient4QX::initWithTask(task_t owningTask, void* securityToken, uint32_t type,
                                        const OSValueDictionary* properties)
{
    if (!IOUserClient::initWithTask(owningTask, securityToken, type, properties)) {
        QXMEM_LOG_UERR("super::initWithTask() failed. securityToken=%p, type=%d, properties=%p.\n", securityToken,
                       static_cast<int>(type), static_cast<const void*>(properties));
        return false;
    }
    // Dropped only after the base class has accepted the task; the handlers read the empty pointer
    // as not attached.
    m_IOBSDClient.reset();
    return true;
}

std::vector<IOUserBufferField> IOMediaUserClient4QX::getUserBufferFields() const
{
    return qxmem_scsireq_buffer_fields(kQXUserClientSendSCSICommand);
}

bool IOMediaUserClient4QX::start(IOService* provider)
{
    // Any IOMediaBSDClient will do at this point. The exact class is tested later in
    // SendSCSICommand, so a client on another kind of BSD client starts and opens but gets
    // kIOReturnError for its commands.
    auto* client = OSDynamicCast(IOMediaBSDClient, provider);
    if (!client) {
        QXMEM_LOG_FAILED("m_IOBSDClient");
        return false;
    }
    if (!IOUserClient::start(provider)) {
        QXMEM_LOG_UERR("super::start() failed. provider = %p\n", static_cast<void*>(provider));
        return false;
    }
    // Stored last, so a start refused by the base class leaves no hold on the BSD client.
    m_IOBSDClient = OSPtr<IOMediaBSDClient>(client);
    return true;
}

IOReturn IOMediaUserClient4QX::externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                              IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    if (selector < kQXUserClientMethodCount) {
        dispatch = &sMethods[selector];
        if (!target)
            target = this;
    }
    // The handler's own result comes back through this call, so a refused or timed-out command is
    // logged here as well, with its selector.
    const IOReturn r = IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
    if (r != kIOReturnSuccess)
        QXMEM_LOG_UERR("super::externalMethod() failed. selector=%d, arguments=%p, dispatch=%p, target=%p, "
                       "reference=%p\n",
                       static_cast<int>(selector), static_cast<void*>(arguments), static_cast<void*>(dispatch),
                       static_cast<void*>(target), reference);
    return r;
}

IOReturn IOMediaUserClient4QX::clientClose()
{
    // A failed terminate is only logged; the caller sees success either way.
    if (!terminate())
        QXMEM_LOG_UERR("terminate() failed\n");
    return kIOReturnSuccess;
}

IOReturn IOMediaUserClient4QX::OpenUserClient(OSObject* target, void*, IOExternalMethodArguments*)
{
    auto* self = OSDynamicCast(IOMediaUserClient4QX, target);
    if (!self || !self->m_IOBSDClient) {
        QXMEM_LOG_FAILED("target->m_IOBSDClient");
        return kIOReturnNotAttached;
    }
    if (self->isInactive()) {
        QXMEM_LOG_FAILED("!target->isInactive()");
        return kIOReturnNotAttached;
    }
    return kIOReturnSuccess;
}

IOReturn IOMediaUserClient4QX::CloseUserClient(OSObject* target, void*, IOExternalMethodArguments*)
{
    auto* self = OSDynamicCast(IOMediaUserClient4QX, target);
    if (!self || !self->m_IOBSDClient) {
        QXMEM_LOG_FAILED("target->m_IOBSDClient");
        return kIOReturnNotAttached;
    }
    return kIOReturnSuccess;
}

// Tests the arguments before the target and the target before its BSD client, as each step reads
// through the one before. Something absent or gone gives kIOReturnNotAttached, while a BSD client
// or media of the wrong class gives kIOReturnError.
IOReturn IOMediaUserClient4QX::SendSCSICommand(OSObject* target, void*, IOExternalMethodArguments* arguments)
{
    if (!arguments) {
        QXMEM_LOG_FAILED("arguments");
        return kIOReturnNotAttached;
    }
    if (!arguments->structureInput) {
        QXMEM_LOG_FAILED("scsireq_in");
        return kIOReturnNotAttached;
    }
    auto* self = OSDynamicCast(IOMediaUserClient4QX, target);
    if (!self) {
        QXMEM_LOG_FAILED("target");
        return kIOReturnNotAttached;
    }
    if (!self->m_IOBSDClient) {
        QXMEM_LOG_FAILED("target->m_IOBSDClient");
        return kIOReturnNotAttached;
    }
    // A pulled card's client and media are terminated: nothing is sent to them.
    if (self->isInactive() || self->m_IOBSDClient->isInactive())
        return kIOReturnNotAttached;
    // Compares the exact class name, so a subclass of IOBSDClient4QX is refused too. The unchecked
    // static_cast further down relies on this match.
    if (std::strcmp(self->m_IOBSDClient->getMetaClass()->getClassName(), "IOBSDClient4QX") != 0)
        return kIOReturnError;
    auto* media = OSDynamicCast(IOMedia4QX, self->m_IOBSDClient->getProvider());
    if (!media) {
        QXMEM_LOG_FAILED("m");
        return kIOReturnError;
    }
    auto* bsd = static_cast<IOBSDClient4QX*>(self->m_IOBSDClient.get());
    // The card state comes from the BSD client here, and the final true makes a time-out an error,
    // unlike at the drive's door.
    return sendCommand(self, arguments, mediaPassthrough, media, bsd->cardState(), true);
}
