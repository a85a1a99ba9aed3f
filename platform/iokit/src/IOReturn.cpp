/*
 * Turns a result code into text for messages: the constant's own name when the code is in the
 * table, otherwise its value in hexadecimal.
 */
#include "IOReturn.h"

#include <cstdio>

std::string IOReturnName(IOReturn result)
{
    struct Name {
        IOReturn code;
        const char* text;
    };
    static const Name names[] = {
        {kIOReturnSuccess, "kIOReturnSuccess"}, {kIOReturnInvalid, "kIOReturnInvalid"},
        {kIOReturnError, "kIOReturnError"}, {kIOReturnNoMemory, "kIOReturnNoMemory"},
        {kIOReturnNoResources, "kIOReturnNoResources"}, {kIOReturnNoDevice, "kIOReturnNoDevice"},
        {kIOReturnNotPrivileged, "kIOReturnNotPrivileged"}, {kIOReturnBadArgument, "kIOReturnBadArgument"},
        {kIOReturnLockedRead, "kIOReturnLockedRead"}, {kIOReturnLockedWrite, "kIOReturnLockedWrite"},
        {kIOReturnUnsupported, "kIOReturnUnsupported"}, {kIOReturnInternalError, "kIOReturnInternalError"},
        {kIOReturnIOError, "kIOReturnIOError"}, {kIOReturnNotOpen, "kIOReturnNotOpen"},
        {kIOReturnNotWritable, "kIOReturnNotWritable"}, {kIOReturnBadMedia, "kIOReturnBadMedia"},
        {kIOReturnBusy, "kIOReturnBusy"}, {kIOReturnTimeout, "kIOReturnTimeout"},
        {kIOReturnNotReady, "kIOReturnNotReady"}, {kIOReturnNotAttached, "kIOReturnNotAttached"},
        {kIOReturnNotPermitted, "kIOReturnNotPermitted"}, {kIOReturnNoMedia, "kIOReturnNoMedia"},
        {kIOReturnUnformattedMedia, "kIOReturnUnformattedMedia"}, {kIOReturnDeviceError, "kIOReturnDeviceError"},
        {kIOReturnAborted, "kIOReturnAborted"}, {kIOReturnNotResponding, "kIOReturnNotResponding"},
        {kIOReturnNotFound, "kIOReturnNotFound"},
    };
    // A linear search in table order, so if two constants shared a value the earlier name would be
    // given. A code missing from the table is no error; it falls through to the number.
    for (const Name& n : names)
        if (n.code == result)
            return n.text;
    char buf[16];
    // The text is ten characters plus the terminator, which fits the 16-byte buffer. Eight digits
    // are always printed, so an unlisted code of 0x2A gives 0x0000002a.
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<uint32_t>(result));
    return buf;
}
