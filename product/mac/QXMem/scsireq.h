// The SCSI command record: one command from the file system or the drive library to the drive.
//
// 100 bytes, 4-byte packing, little-endian: the 32-bit drive library and the 64-bit kernel see the
// same layout (the 64-bit `databuf` starts at byte 28). Every writer zeroes the whole record
// before filling it. Plain C so that the kernel side, the library and tools share it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SCCMD_READ 0x00000001u  // data flows from the drive (the only flag bit the driver reads)
#define SCCMD_WRITE 0x00000002u // data flows to the drive; also used for commands without data

// retsts: how the transport ended.
#define SCCMD_OK 0      // status GOOD
#define SCCMD_TIMEOUT 1 // the transport did not complete the task, whatever the status
#define SCCMD_BUSY 2    // never produced by the driver; callers treat it as busy
#define SCCMD_SENSE 3   // status CHECK CONDITION, sense valid
#define SCCMD_UNKNOWN 4 // any other status

#define SCSIREQ_DEFAULT_TIMEOUT_MS 120000u // used when `timeout` is 0
#define SCSIREQ_CDB_SENT 12                // the driver always sends cmd[0..11]
#define SCSIREQ_SENSE_FILLED 18            // sense bytes the driver fills

#pragma pack(push, 4)
typedef struct scsireq {
    uint32_t flags;        // SCCMD_READ / SCCMD_WRITE
    uint32_t timeout;      // milliseconds; 0 means SCSIREQ_DEFAULT_TIMEOUT_MS
    uint8_t cmd[16];       // command block; bytes 0..11 are sent
    uint8_t cmdlen;        // length the caller meant (12, or 10); not read by the driver
    uint8_t pad0[3];       // zero
    uint64_t databuf;      // data buffer address, 0 for none
    uint32_t datalen;      // requested transfer length
    uint32_t datalen_used; // bytes delivered (data-in commands only)
    uint8_t sense[48];     // fixed-format auto-sense; the first 18 bytes are filled
    uint8_t senselen;      // sense length wanted; not read by the driver
    uint8_t senselen_used; // auto-sense bytes the transport returned
    uint8_t status;        // SCSI task status (0 GOOD, 2 CHECK CONDITION, ...)
    uint8_t retsts;        // SCCMD_OK .. SCCMD_UNKNOWN
    int32_t error;         // zero; not used
} scsireq_t;
#pragma pack(pop)

#ifdef __cplusplus
#define SCSIREQ_STATIC_ASSERT static_assert
#else
#define SCSIREQ_STATIC_ASSERT _Static_assert
#endif
SCSIREQ_STATIC_ASSERT(sizeof(scsireq_t) == 100, "scsireq is 100 bytes");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, flags) == 0, "flags");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, timeout) == 4, "timeout");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, cmd) == 8, "cmd");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, cmdlen) == 24, "cmdlen");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, databuf) == 28, "databuf");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, datalen) == 36, "datalen");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, datalen_used) == 40, "datalen_used");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, sense) == 44, "sense");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, senselen) == 92, "senselen");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, senselen_used) == 93, "senselen_used");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, status) == 94, "status");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, retsts) == 95, "retsts");
SCSIREQ_STATIC_ASSERT(offsetof(scsireq_t, error) == 96, "error");
#undef SCSIREQ_STATIC_ASSERT
