/*
 * Maps IOKit results to errno values with a single switch that keeps no state; many results share
 * one errno, so the mapping can't be reversed.
 */
#include "QXMemIoctl.h"

#include <cerrno>

int qxmem_errno_from_ioreturn(IOReturn result)
{
    switch (result) {
    case kIOReturnSuccess:
        return 0;
    // The general error shares EINVAL with bad arguments, not EIO as transport failures do.
    case kIOReturnError:
    case kIOReturnBadArgument:
    case kIOReturnInternalError:
    case kIOReturnIsoTooOld:
    case kIOReturnIsoTooNew:
        return EINVAL;
    case kIOReturnNoMemory:
    case kIOReturnNoResources:
        return ENOMEM;
    case kIOReturnIPCError:
    case kIOReturnIOError:
    case kIOReturnRLDError:
    case kIOReturnDMAError:
    case kIOReturnPortExists:
    case kIOReturnCannotWire:
    case kIOReturnNoInterrupt:
    case kIOReturnNoFrames:
    case kIOReturnMessageTooLarge:
    case kIOReturnUnderrun:
    case kIOReturnOverrun:
    case kIOReturnDeviceError:
    case kIOReturnNoCompletion:
    case kIOReturnAborted:
    case kIOReturnNoBandwidth:
        return EIO;
    case kIOReturnNoDevice:
        return ENODEV;
    // The two refusals of the command access check stay distinct: lacking privilege gives EACCES,
    // while a handle held by the kernel gives EPERM through kIOReturnExclusiveAccess below.
    case kIOReturnNotPrivileged:
        return EACCES;
    case kIOReturnLockedRead:
    case kIOReturnLockedWrite:
    case kIOReturnExclusiveAccess:
    case kIOReturnCannotLock:
    case kIOReturnNotReadable:
    case kIOReturnNotWritable:
    case kIOReturnNotAligned:
    case kIOReturnBadMedia:
    case kIOReturnNotPermitted:
        return EPERM;
    case kIOReturnBadMessageID:
        return EBADMSG;
    case kIOReturnUnsupported:
        return ENOTSUP;
    case kIOReturnVMError:
        return EFAULT;
    case kIOReturnNotOpen:
        return EBADF;
    case kIOReturnStillOpen:
    case kIOReturnBusy:
        return EBUSY;
    case kIOReturnTimeout:
        return ETIMEDOUT;
    // A drive that is absent, not ready or without a usable card ends as ENXIO; only
    // kIOReturnNoDevice gives ENODEV.
    case kIOReturnOffline:
    case kIOReturnNotReady:
    case kIOReturnNotAttached:
    case kIOReturnNoChannels:
    case kIOReturnNoPower:
    case kIOReturnNoMedia:
    case kIOReturnUnformattedMedia:
    case kIOReturnUnsupportedMode:
    case kIOReturnNotResponding:
        return ENXIO;
    case kIOReturnNoSpace:
        return ENOSPC;
    case kIOReturnNotFound:
        return ENOENT;
    // Unlisted results still become an error, never 0; kIOReturnInvalid, for one, arrives here.
    default:
        return EINVAL;
    }
}
