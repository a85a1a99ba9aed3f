// The driver's BSD ioctl codes and records, and the IOKit-result-to-errno table of that door.
//
// Codes keep the platform's _IO encoding and are compared whole; the kernel host hands them to
// IOBSDClient4QX::ioctl unchanged.
#pragma once

#include "IOReturn.h"
#include "qxmemctl.h"
#include "scsireq.h"

#include <cstdint>

constexpr unsigned long SCIOCCOMMAND = 0xC0645103;      // _IOWR('Q', 3, scsireq): in-kernel callers
constexpr unsigned long SCIOCCOMMAND_USER = 0xC0645101; // _IOWR('Q', 1, scsireq): user processes
constexpr unsigned long SETMOUNTINFO = 0x801055C8;      // _IOW('U', 200, QXMEM_MOUNT_INFORMATION)
constexpr unsigned long GETMOUNTINFO = 0x401055C9;      // _IOR('U', 201, QXMEM_MOUNT_INFORMATION)
constexpr unsigned long GETDEVICEINFO = 0x403E5564;     // _IOR('U', 100, QXMEM_DEVICE_CHARACTERISTICS)
constexpr unsigned long GETMEDIUMTYPE = 0x400155DB;     // _IOR('U', 219, uint8_t)
constexpr unsigned long SETMEDIAICON = 0x200055D2;      // _IO('U', 210)

// Parameter length and direction bits of an _IO code.
constexpr unsigned long QXMEM_IOCPARM_LEN(unsigned long cmd) { return (cmd >> 16) & 0x1FFF; }
constexpr unsigned long QXMEM_IOC_VOID = 0x20000000;
constexpr unsigned long QXMEM_IOC_OUT = 0x40000000;
constexpr unsigned long QXMEM_IOC_IN = 0x80000000;

#pragma pack(push, 1)
// Drive identity and card unique id (62 bytes); texts NUL-terminated inside their fields.
typedef struct {
    char Vendor[9];
    char Product[17];
    char Revision[5];
    char SerialNumber[17];
    uint8_t MediumUniqueID[14];
} QXMEM_DEVICE_CHARACTERISTICS;
#pragma pack(pop)
static_assert(sizeof(QXMEM_DEVICE_CHARACTERISTICS) == 62, "device characteristics are 62 bytes");

// The errno of the ioctl door for an IOKit result (EINVAL for anything unlisted).
int qxmem_errno_from_ioreturn(IOReturn result);

// Vendor opcodes the driver routes or watches.
constexpr uint8_t kQXOpFileOpen = 0xC0;
constexpr uint8_t kQXOpFileClose = 0xC1;
constexpr uint8_t kQXOpFileRead = 0xC3;

// The largest transfer any command of the system asks for (a FILE_READ of the 1 MiB buffer).
constexpr uint32_t kQXMaxTransferLength = 0x100000;

// Checks a caller-given transfer length against the command before any buffer is made from it:
// a length without a buffer, or beyond what any command moves, is refused (a FILE_READ beyond the
// read buffer with kIOReturnNoMemory, as the read path answers it; others kIOReturnBadArgument).
IOReturn qxmem_check_user_transfer(const scsireq_t& req);


// The bytes the command itself says it moves (FILE_READ's count, WRITE BUFFER's parameter
// length); the caller's `datalen` for other commands. A user command's buffer is never larger.
uint32_t qxmem_command_transfer_length(const scsireq_t& req);
