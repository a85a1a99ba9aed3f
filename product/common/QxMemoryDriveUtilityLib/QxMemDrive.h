// The drive library's handle on one QX-T7 drive and the card in it, for the length of one
// library operation: the card's BSD name, the channel to the driver (its user client, or the raw
// disk node on systems before 10.8), every SCSI command through ExecuteDriveCommand, and the
// unmount and remount of the card's volume through disk arbitration.
#pragma once

#include "IOKitUser.h"
#include "QxMemError.h"

#include <cstdint>
#include <string>

#define SCCMD_READ 0x00000001u  // data from the device; also commands without data
#define SCCMD_WRITE 0x00000002u // data to the device

// The sense summary of one command; its error code is (key << 16) | (asc << 8) | ascq.
typedef struct _QX_SF_SENSE_DATA {
    uint8_t senseKey;       // low 4 bits of sense byte 2
    uint8_t asc;            // sense byte 12
    uint8_t ascq;           // sense byte 13
    uint8_t information[3]; // sense bytes 8, 9, 10
    uint8_t reserved[4];
} QX_SF_SENSE_DATA;
static_assert(sizeof(QX_SF_SENSE_DATA) == 10, "the sense summary is 10 bytes");

inline int SenseErrorCode(const QX_SF_SENSE_DATA& s)
{
    return (s.senseKey << 16) | (s.asc << 8) | s.ascq;
}

// Declared for the library; nothing throws it.
class QxMemDriveException {
public:
    virtual ~QxMemDriveException() = default;
    std::string text;
};

class QxMemDrive {
public:
    QxMemDrive(const std::string& path, io_service_t service);
    ~QxMemDrive();
    QxMemDrive(const QxMemDrive&) = delete;
    QxMemDrive& operator=(const QxMemDrive&) = delete;

    bool IsOpened() const { return opened; }
    bool Open(bool unused = false);
    void Close();

    // One SCSI command: the bytes transferred, or -1. A command counts as answered only when the
    // driver reports it done (GOOD) or refused with sense data; a time-out, busy or unknown
    // status gives -1 (CommandErrorCode then tells why).
    int ExecuteDriveCommand(const uint8_t* cdb, uint8_t cdbLength, void* data, int length, int flags,
                            QX_SF_SENSE_DATA* sense);

    int ExecuteTestUnitReady(QX_SF_SENSE_DATA* sense);
    int ExecuteInquary(void* data, int length, int evpd, int page, QX_SF_SENSE_DATA* sense);
    int ExecuteModeSense10(void* data, int allocationLength, int page, QX_SF_SENSE_DATA* sense);
    int ExecuteWriteBuffer(int mode, int bufferId, uint32_t offset, const void* data, uint32_t length, bool vendor,
                           QX_SF_SENSE_DATA* sense);
    int ExecuteMediaInfo(void* data, int length, int page, QX_SF_SENSE_DATA* sense);
    int ExecuteEject(QX_SF_SENSE_DATA* sense);
    int ExecuteFsLock(QX_SF_SENSE_DATA* sense);
    int ExecuteFsUnLock(QX_SF_SENSE_DATA* sense);
    int ExecuteFormat(const std::string& label, QX_SF_SENSE_DATA* sense);
    int ExecuteErase(const std::string& label, QX_SF_SENSE_DATA* sense);
    int ExecuteSalvage(QX_SF_SENSE_DATA* sense);
    // The drive's (0) or card's (1) last-error word; -1 on any failure.
    int ExecuteLastError(int which);
    bool ExecuteMainte(int subOperation, uint32_t value, QX_SF_SENSE_DATA* sense);

    bool IsUnitReady();
    bool IsQXT7Drive();
    bool IsMediaWP();
    bool IsSalvagePossible();

    // Unmounts (forced) and mounts again the card's volume.
    bool LockVolume();
    bool UnLockVolume();

    // The error code of the last command or volume call: the sense code when the drive answered,
    // else one of the library's codes (QXMEM_ERR_...), 0 after success.
    int CommandErrorCode() const { return lastCode; }
    const std::string& BsdName() const { return bsdName; }
    // The channel: the raw node's descriptor (-1 when none) and the user-client connection (0).
    int Descriptor() const { return fd; }
    io_connect_t Connection() const { return connection; }

private:
    int ExecuteFormatOrErase(uint8_t subOperation, const std::string& label, QX_SF_SENSE_DATA* sense);
    bool OpenUserClient();
    int Fail(int code);

    int fd = -1;
    std::string path;
    bool opened = false;
    std::string bsdName;
    io_service_t service = 0;
    io_connect_t connection = 0;
    bool ownsService = false;
    int lastCode = 0;
    int openCode = QXMEM_ERR_NOT_REACHABLE; // why the channel could not be opened
};

// "/dev/rdisk3" -> "/dev/disk3"; "/dev/disk3" kept; any other path: the mounted-from name of the
// file system that holds it, "" when none.
std::string BsdNameFromMountPoint(const std::string& path);
// "/dev/" and the BSD name of the card under a drive's storage-services object; "" when none.
std::string BsdNameFromService(io_service_t service);
// The driver's BSD client of the card "/dev/diskN"; 0 when none (`result`, if given, is the
// lookup's failure then, or success when the lookup went through and found none).
io_service_t getServiceEntry(const std::string& bsdName, kern_return_t* result = nullptr);

// Forced unmount and mount of the card's volume through disk arbitration. An empty name is a
// no-op that succeeds. `failureCode` (when given) receives the library's code of a failure.
bool MacQxDriveUnmount(const std::string& bsdName, int* failureCode = nullptr);
bool MacQxDriveMount(const std::string& bsdName, int* failureCode = nullptr);

// The calling thread's errno.
int GetErrorCode();
