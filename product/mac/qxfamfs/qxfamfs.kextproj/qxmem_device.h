// The drive's file-level commands: one function per vendor command, each a `scsireq` sent to the
// driver with SCIOCCOMMAND on the volume's device vnode under the volume's device-command mutex,
// time-outs retried, the drive's sense turned into an errno by the sense table, and the drive's
// last error fetched when the sense asks for it. Also the formats the commands carry: the path
// parameter, the listing entry, MEDIA_INFO page 0 and the media record.
//
// Every function takes the volume's record first and returns an errno (0 success).
#pragma once

#include "scsireq.h"

#include <cstddef>
#include <cstdint>

struct zkudfr_mount;

// Opcodes.
#define QXMEM_OPC_FILE_OPEN 0xC0
#define QXMEM_OPC_FILE_CLOSE 0xC1
#define QXMEM_OPC_LOGICAL_SEEK 0xC2
#define QXMEM_OPC_FILE_READ 0xC3
#define QXMEM_OPC_GET_LAST_ERROR 0xC6
#define QXMEM_OPC_TIME 0xCF
#define QXMEM_OPC_LIST_OPEN 0xE0
#define QXMEM_OPC_LIST_READ 0xE2
#define QXMEM_OPC_MEDIA_INFO 0xF2
#define QXMEM_OPC_HOST_INFO 0xF7

#define QXMEM_FILE_OPEN_MODE 0x01
#define QXMEM_FILE_OPEN_MODE_TYPE1 0x81       // card files of listing type 1
#define QXMEM_COMMAND_TIMEOUT_MS 120000u
#define QXMEM_VADEZUDA_TIMEOUT_MS 600000u     // FILE_OPEN of exactly "/VADEZUDA.xml"
#define QXMEM_FILE_READ_MAX 0xA00000u         // bytes one FILE_READ asks for at most
#define QXMEM_PATH_MAX 1025u                  // path bytes a parameter block holds
#define QXMEM_PATH_PARAMETER_SIZE 1028u
#define QXMEM_COMMAND_TRIES 3

// The drive's "invalid file format": Linux has no EFTYPE; the nearest "format" errno is used.
#define QXMEM_EFTYPE ENOEXEC

// The sense table's two marks; private values that never leave this layer.
#define QXMEM_SENSE_ASK_LAST_ERROR (-1104)  // fetch the drive's last error, then fail with EIO
#define QXMEM_SENSE_RETRY (-1101)           // retry like a time-out

// Sense code: (key & 0x0F) << 16 | ASC << 8 | ASCQ.
#define QXMEM_SENSE_CODE(key, asc, ascq) ((uint32_t(key) & 0x0F) << 16 | uint32_t(asc) << 8 | uint32_t(ascq))

struct qxmem_sense_row {
    uint32_t code;
    int error;  // errno, 0, or one of the marks
    const char* message;
};
extern const qxmem_sense_row qxmem_sense_code_table[];
extern const size_t qxmem_sense_code_table_size;

// The listing entry of LIST_READ (100 bytes; big-endian on the wire, host order after listread).
#pragma pack(push, 1)
struct qxt7_scsi_list_read_data {
    int32_t status;       // negative: end of the directory
    uint32_t uid;
    uint32_t gid;
    uint32_t permission;  // bits 0-2 other, 4-6 group, 8-10 owner
    uint64_t size;
    uint8_t reserved0[2];
    uint16_t year;        // since 1900
    uint8_t month;        // 0..11
    uint8_t day;          // 1..31
    uint8_t hour, minute, second;  // UTC
    uint8_t type;         // 4 directory; 1 a file opened in mode 0x81
    uint8_t reserved1[2];
    char name[64];        // not necessarily NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(qxt7_scsi_list_read_data) == 100, "listing entry is 100 bytes");
#define QXMEM_LIST_ENTRY_SIZE 100u
#define QXMEM_LIST_BLOCK_SIZE 56u
#define QXMEM_LIST_TYPE_DIRECTORY 4
#define QXMEM_LIST_TYPE_ONE 1

// The kernel's copy of MEDIA_INFO page 0 (112 bytes, host order).
#pragma pack(push, 1)
struct qxmem_media_info {
    uint8_t write_protect;  // page byte 12
    uint8_t reserved[3];
    uint32_t mount_status;  // 0, QXMEM_MOUNT_STATUS_BLANK or QXMEM_MOUNT_STATUS_CORRUPTED
    uint32_t drive_value;   // page value at 0
    uint64_t free2;         // page value at 16
    uint64_t free1;         // page value at 4
    uint64_t used1;         // page value at 24
    uint64_t used2;         // page value at 32
    char label[64];
    uint32_t card_firmware; // page value at 104
};
#pragma pack(pop)
static_assert(sizeof(qxmem_media_info) == 112, "media record is 112 bytes");
#define QXMEM_MEDIA_INFO_PAGE0_SIZE 108u

int qxmem_device_fileopen(zkudfr_mount* zmp, const char* path, uint8_t mode, uint8_t* handle);
// The same; `sense_code` gets the sense code of a refusal (0 when there was none).
int qxmem_device_fileopen_code(zkudfr_mount* zmp, const char* path, uint8_t mode, uint8_t* handle,
                               uint32_t* sense_code);
int qxmem_device_fileclose(zkudfr_mount* zmp, uint8_t handle);
int qxmem_device_logicalseek(zkudfr_mount* zmp, uint8_t handle, uint64_t offset, uint8_t whence);
// Reads `size` bytes (a multiple of 4) from the file's position on the drive; `count` gets the
// bytes delivered, which may be fewer (the end of the file).
int qxmem_device_fileread(zkudfr_mount* zmp, uint8_t handle, void* buffer, uint32_t size,
                          uint32_t* count);
int qxmem_device_listopen(zkudfr_mount* zmp, const char* path);
int qxmem_device_listread(zkudfr_mount* zmp, uint8_t mode, void* buffer, uint32_t size,
                          uint32_t* used);
int qxmem_device_mediainfo(zkudfr_mount* zmp, qxmem_media_info* record);
int qxmem_device_time(zkudfr_mount* zmp, uint32_t seconds);
void qxmem_device_hostinfo(zkudfr_mount* zmp, uint8_t time_zone, const uint8_t hardware_address[6]);

// The outcome of one exchange: 0, an errno, or a mark. `code` and `message` (of `message_size`
// bytes, zeroed here) get the sense code and its text when the row fails the command.
int qxmem_device_check_error(const scsireq_t* req, uint32_t* code, char* message,
                             size_t message_size);
// The alarm text of an error word, "" for one not in the table.
const char* qxmem_alarm_text(uint8_t type, uint8_t code);
// The alarm line, with the volume's drive serial number.
void qxmem_device_utility_alarm_log(zkudfr_mount* zmp, uint8_t type, uint8_t code, uint8_t sub_code);
// Builds the path parameter of FILE_OPEN and LIST_OPEN into `block` (QXMEM_PATH_PARAMETER_SIZE
// bytes); its length, or 0 when the path is longer than QXMEM_PATH_MAX.
uint32_t qxmem_path_parameter(const char* path, uint8_t* block);
