// Volume control calls (fsctl) of a card volume's root, their records, and the mount status
// codes a card volume keeps. Shared by the user agent, the kernel file system, the SCSI device
// driver and the engine.
//
// The codes are the platform's ioctl-style codes of group 's': direction bits (0x80000000 in,
// 0x40000000 out), a 13-bit parameter length at bit 16, group and number. The kernel compares a
// command with its parameter length cleared (QXMEMCTL_CODE_MASK), so only direction, group and
// number decide.
#pragma once

#include <stdint.h>

// _IOW('s', 8, 8 bytes): the agent's mount information; a zero status is its acknowledgement.
#define QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION 0x80087308UL
// _IOW('s', 0xC0, 7 bytes): the computer's time-zone code and hardware address.
#define QXMEMCTL_NOTIFY_HOST_INFO 0x800773C0UL
// _IOR('s', 19, 58 bytes): the drive's device information.
#define QXMEMCTL_GET_DEVICE_INFORMATION 0x403A7313UL
// _IOR('s', 20, 16 bytes): the volume's mount information.
#define QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION 0x40107314UL
#define QXMEMCTL_CODE_MASK 0xE000FFFFUL

// Mount status codes.
#define QXMEM_MOUNT_STATUS_GOOD 0x00000000U
#define QXMEM_MOUNT_STATUS_DRIVER_ERROR 0x80000001U  // volume or agent failure
#define QXMEM_MOUNT_STATUS_DEVICE_ERROR 0x80000002U  // drive failure
#define QXMEM_MOUNT_STATUS_BLANK 0x80000010U
#define QXMEM_MOUNT_STATUS_UNSUPPORTED 0x80000020U   // unknown card model
#define QXMEM_MOUNT_STATUS_CORRUPTED 0x80000030U     // also multi-card volume, password lock

// Access modes of QXMEM_MOUNT_INFORMATION.
#define QXMEM_ACCESS_MODE_ACCESSIBLE 0U
#define QXMEM_ACCESS_MODE_NOT_ACCESSIBLE 2U

#pragma pack(push, 1)
// Little-endian, 8 bytes.
typedef struct QXMEM_FILTER_MOUNT_INFORMATION {
    uint32_t MountStatus;              // 0: the agent serves the volume; anything else: it failed
    uint32_t WriteProtectReasonFlags;  // not read by the kernel
} QXMEM_FILTER_MOUNT_INFORMATION;

// 7 bytes, passed unchanged to the drive's HOST_INFO command.
typedef struct QXMEM_HOST_INFO {
    uint8_t TimeZone;       // time-zone code
    uint8_t MacAddress[6];  // the computer's Ethernet address
} QXMEM_HOST_INFO;

// 58 bytes of ASCII, no terminators: taken from the driver's device characteristics.
typedef struct QXMEM_DEVICE_INFORMATION {
    char vendorIdentification[8];
    char productIdentification[16];
    char productRevision[4];
    char serialNumber[16];
    char mediumUniqueId[14];
} QXMEM_DEVICE_INFORMATION;

// Little-endian, 16 bytes.
typedef struct QXMEM_MOUNT_INFORMATION {
    uint32_t MountStatus;
    uint32_t WriteProtectReasonFlags;
    uint32_t AccessMode;         // QXMEM_ACCESS_MODE_*
    uint8_t InformationVersion;  // always 1
    uint8_t Reserved[3];
} QXMEM_MOUNT_INFORMATION;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(QXMEM_FILTER_MOUNT_INFORMATION) == 8, "mount information notice is 8 bytes");
static_assert(sizeof(QXMEM_HOST_INFO) == 7, "host information is 7 bytes");
static_assert(sizeof(QXMEM_DEVICE_INFORMATION) == 58, "device information is 58 bytes");
static_assert(sizeof(QXMEM_MOUNT_INFORMATION) == 16, "mount information is 16 bytes");
#endif
