/*
 * Checks the arguments of a client's call against a dispatch entry and then runs the entry's
 * function. callMethod writes the selector into the arguments and goes to externalMethod without
 * an entry, which this implementation answers with kIOReturnUnsupported; a caller that passes an
 * entry gets the size checks and the call. Closing is likewise unsupported here, and a client's
 * death takes the same route as a close.
 */
#include "IOUserClient.h"

#include <cstring>

namespace {
task kernelTask{};
}

task_t const kernel_task = &kernelTask;

OSDefineMetaClassAndStructors(IOUserClient, IOService)

bool IOUserClient::initWithTask(task_t owningTask, void*, uint32_t type, const OSValueDictionary* properties)
{
    if (!IOService::init(properties))
        return false;
    // The task is copied by value, and a null task stands for the kernel's. This runs only after
    // the base init has succeeded.
    owner_ = owningTask ? *owningTask : *kernel_task;
    type_ = type;
    return true;
}

IOReturn IOUserClient::externalMethod(uint32_t, IOExternalMethodArguments* arguments,
                                      IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    if (!dispatch)
        return kIOReturnUnsupported;
    if (!arguments || !dispatch->function)
        return kIOReturnBadArgument;
    // Each of the four sizes must equal the entry's exactly unless the entry says
    // kIOUCVariableStructureSize. An entry asking for 2 scalars refuses a call with 3 as well as
    // one with 1, so the function can index its fixed arguments without counting them again.
    if (dispatch->checkScalarInputCount != kIOUCVariableStructureSize &&
        dispatch->checkScalarInputCount != arguments->scalarInputCount)
        return kIOReturnBadArgument;
    if (dispatch->checkStructureInputSize != kIOUCVariableStructureSize &&
        dispatch->checkStructureInputSize != arguments->structureInputSize)
        return kIOReturnBadArgument;
    if (dispatch->checkScalarOutputCount != kIOUCVariableStructureSize &&
        dispatch->checkScalarOutputCount != arguments->scalarOutputCount)
        return kIOReturnBadArgument;
    if (dispatch->checkStructureOutputSize != kIOUCVariableStructureSize &&
        dispatch->checkStructureOutputSize != arguments->structureOutputSize)
        return kIOReturnBadArgument;
    // Sizes that say there is data must come with the data.
    if ((arguments->scalarInputCount && !arguments->scalarInput) ||
        (arguments->structureInputSize && !arguments->structureInput) ||
        (arguments->scalarOutputCount && !arguments->scalarOutput) ||
        (arguments->structureOutputSize && !arguments->structureOutput))
        return kIOReturnBadArgument;
    // Without an explicit target the function gets this user client as its object.
    return dispatch->function(target ? target : this, reference, arguments);
}

IOReturn IOUserClient::callMethod(uint32_t selector, IOExternalMethodArguments* arguments)
{
    if (!arguments)
        return kIOReturnBadArgument;
    arguments->selector = selector;
    return externalMethod(selector, arguments, nullptr, nullptr, nullptr);
}

IOReturn IOUserClient::clientClose()
{
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientDied()
{
    return clientClose();
}

IOReturn IOUserClient::clientHasPrivilege(task_t securityToken, const char* privilegeName)
{
    if (!securityToken || !privilegeName)
        return kIOReturnBadArgument;
    // The administrator privilege depends on uid 0 alone, while the local user privilege is
    // granted to any non-null token. Other names are unsupported, which callers can tell from not
    // privileged.
    if (std::strcmp(privilegeName, kIOClientPrivilegeAdministrator) == 0)
        return securityToken->uid == 0 ? kIOReturnSuccess : kIOReturnNotPrivileged;
    if (std::strcmp(privilegeName, kIOClientPrivilegeLocalUser) == 0)
        return kIOReturnSuccess;
    return kIOReturnUnsupported;
}

std::vector<IOUserBufferField> IOUserClient::getUserBufferFields() const
{
    return {};
}
