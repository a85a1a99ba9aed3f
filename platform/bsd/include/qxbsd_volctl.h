// Volume control calls (fsctl) that the user agent makes on its volume's mount-point link: the
// host information, the agent's mount information (its acknowledgement) and the volume's mount
// information, with their records and mount status codes.
//
// The system keeps the Mac control codes; volumeControl translates them to Linux ioctl codes at
// this boundary and issues the ioctl on the volume root the path resolves to (the kernel host
// answers it through the volume's FUSE session). The Mac code sets IOC_IN 0x80000000 for data
// into the kernel and IOC_OUT 0x40000000 for data out; Linux uses the opposite bits (_IOC_WRITE
// 1 << 30, _IOC_READ 2 << 30). Group, number and parameter length are the same on both.
//
// Test backend: when the environment variable QX_VOLCTL_RECORD names a file, no ioctl is made;
// each call is appended to that file as one line and answered as below. A file that cannot be
// written makes the call fail with that errno.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// _IOW('s', 8, 8 bytes): the agent's mount information; a zero status is its acknowledgement.
#define QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION 0x80087308UL
// _IOW('s', 0xC0, 7 bytes): the computer's time-zone code and hardware address.
#define QXMEMCTL_NOTIFY_HOST_INFO 0x800773C0UL
// _IOR('s', 20, 16 bytes): the volume's mount information.
#define QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION 0x40107314UL
// The kernel compares codes with their parameter length cleared.
#define QXMEMCTL_CODE_MASK 0xE000FFFFUL

// Mount status codes.
#define QXMEM_MOUNT_STATUS_GOOD 0x00000000U
#define QXMEM_MOUNT_STATUS_DRIVER_ERROR 0x80000001U
#define QXMEM_MOUNT_STATUS_DEVICE_ERROR 0x80000002U
#define QXMEM_MOUNT_STATUS_BLANK 0x80000010U
#define QXMEM_MOUNT_STATUS_UNSUPPORTED 0x80000020U
#define QXMEM_MOUNT_STATUS_CORRUPTED 0x80000030U

#pragma pack(push, 1)
struct QXMEM_FILTER_MOUNT_INFORMATION {
    uint32_t MountStatus;             // 0: the agent serves the volume; anything else: it failed
    uint32_t WriteProtectReasonFlags; // not read by the kernel
};

struct QXMEM_HOST_INFO {
    uint8_t TimeZone;      // time-zone code
    uint8_t MacAddress[6]; // the computer's Ethernet address
};

struct QXMEM_MOUNT_INFORMATION {
    uint32_t MountStatus;
    uint32_t WriteProtectReasonFlags;
    uint32_t AccessMode;        // 0 accessible, 2 not accessible
    uint8_t InformationVersion; // always 1
    uint8_t Reserved[3];
};
#pragma pack(pop)

static_assert(sizeof(QXMEM_FILTER_MOUNT_INFORMATION) == 8, "mount information notice is 8 bytes");
static_assert(sizeof(QXMEM_HOST_INFO) == 7, "host information is 7 bytes");
static_assert(sizeof(QXMEM_MOUNT_INFORMATION) == 16, "mount information is 16 bytes");

namespace qx::bsd {

// The parameter length that a control code carries (13 bits on the Mac).
unsigned controlParameterLength(unsigned long code);

// Mac control code to Linux ioctl code and back. Codes without a direction keep their value
// apart from the direction bits (Mac IOC_VOID 0x20000000 becomes Linux _IOC_NONE 0).
unsigned long linuxIoctlCode(unsigned long macCode);
unsigned long macControlCode(unsigned long linuxCode);

// fsctl(path, code, data, 0) for the codes above: 0, or -1 with errno. EINVAL for another code or
// no data; otherwise the errno of opening the path or of the ioctl (ENOTTY where nothing answers).
int volumeControl(const char* path, unsigned long macCode, void* data);

// One call as the test backend records it.
struct RecordedControlCall {
    int pid = 0;
    unsigned long code = 0;
    std::string path;
    std::vector<uint8_t> data; // the record sent in (empty for a call that reads)
};

// The calls recorded in a QX_VOLCTL_RECORD file, in order; malformed lines are skipped.
std::vector<RecordedControlCall> readRecordedControlCalls(const std::string& file);

} // namespace qx::bsd
