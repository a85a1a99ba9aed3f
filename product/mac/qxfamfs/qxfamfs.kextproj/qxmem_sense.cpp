// The drive's sense codes and alarm texts, and the outcome of one exchange.
#include "qxmem_device.h"

#include "zkudfr_logger.h"
#include "zkudfr_mount.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Has to be a macro: __func__ and __LINE__ then name the place of the call, and the ## before
// __VA_ARGS__ drops the comma when a format has no arguments.
#define QXMEM_SCSI_LINE(fmt, ...)                                                                 \
    ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, ZKUDFR_MOD_SCSI, "DODI{INFO}(tid=%08x)[%s:%d]" fmt,          \
               zkudfr_tid(), __func__, __LINE__, ##__VA_ARGS__)

// Searched from the top by qxmem_device_check_error, where the first equal code wins, so a code
// belongs here once. An error of 0 marks a sense that counts as success. QXMEM_SENSE_RETRY and
// QXMEM_SENSE_ASK_LAST_ERROR stand in the errno column as requests to the caller, so they have to
// be handled before a result is passed on as an errno.
const qxmem_sense_row qxmem_sense_code_table[] = {
    {QXMEM_SENSE_CODE(0x09, 0x80, 0x00), 0, ""},
    {QXMEM_SENSE_CODE(0x09, 0x8F, 0x00), QXMEM_SENSE_ASK_LAST_ERROR, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x00, 0x00, 0x00), 0, ""},
    {QXMEM_SENSE_CODE(0x02, 0x04, 0x00), EBUSY, ""},
    {QXMEM_SENSE_CODE(0x02, 0x04, 0x04), EBUSY, "No memory card is mounted."},
    {QXMEM_SENSE_CODE(0x02, 0x04, 0x05), EBUSY, ""},
    {QXMEM_SENSE_CODE(0x02, 0x04, 0x07), QXMEM_SENSE_RETRY, "NOT READY OPERATION IN PROGRESS."},
    {QXMEM_SENSE_CODE(0x02, 0x3A, 0x00), EBUSY, "No Memory card is inserted to the drive."},
    {QXMEM_SENSE_CODE(0x02, 0x80, 0x00), EBUSY, ""},
    {QXMEM_SENSE_CODE(0x03, 0x0C, 0x00), EROFS, ""},
    {QXMEM_SENSE_CODE(0x03, 0x30, 0x00), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x03, 0x31, 0x00), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x03, 0x31, 0x01), EIO, "FORMAT Command Failed."},
    {QXMEM_SENSE_CODE(0x03, 0x73, 0x04), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x04, 0x08, 0x03), EIO, "SATA LOGICAL UNIT COMMUNICATION CRC ERROR."},
    {QXMEM_SENSE_CODE(0x04, 0x44, 0x00), EIO, "Internal Target Failure."},
    {QXMEM_SENSE_CODE(0x04, 0x53, 0x00), EIO, "Media Load or Eject Failed."},
    {QXMEM_SENSE_CODE(0x05, 0x20, 0x00), EINVAL, ""},
    {QXMEM_SENSE_CODE(0x05, 0x24, 0x00), EINVAL, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x05, 0x26, 0x00), EINVAL, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x05, 0x26, 0x02), EINVAL, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x05, 0x2C, 0x00), EILSEQ, "Comand Sequence Error."},
    {QXMEM_SENSE_CODE(0x05, 0x30, 0x10), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x06, 0x28, 0x00), EBUSY, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x06, 0x29, 0x00), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x06, 0x3F, 0x01), EIO, ""},
    {QXMEM_SENSE_CODE(0x07, 0x27, 0x00), EROFS, "The memory card is write protected."},
    {QXMEM_SENSE_CODE(0x09, 0x80, 0x01), EIO, "The memory card has files that are opened already."},
    {QXMEM_SENSE_CODE(0x09, 0x80, 0x02), QXMEM_SENSE_RETRY, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x00), EACCES, "Permission Denied."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x01), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x02), ENOENT, "The file or directory is not exist."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x03), EEXIST, "File Already Existed."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x04), EIO, "File Can Not Create."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x05), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x09, 0x81, 0x06), EBUSY, "The number of opened files reached the maximam."},
    {QXMEM_SENSE_CODE(0x09, 0x82, 0x00), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x09, 0x82, 0x01), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x09, 0x82, 0x02), EIO, "Drive Internal Error."},
    {QXMEM_SENSE_CODE(0x09, 0x83, 0x00), ENOSPC, "Disc Full."},
    {QXMEM_SENSE_CODE(0x09, 0x83, 0x01), QXMEM_EFTYPE, "Invalid File Format."},
    {QXMEM_SENSE_CODE(0x09, 0x83, 0x02), EIO, "Data Sync Error."},
    {QXMEM_SENSE_CODE(0x09, 0x84, 0x00), EIO, "File Can Not Delete."},
    {QXMEM_SENSE_CODE(0x09, 0x85, 0x00), EEXIST, "Directory Already Existed."},
    {QXMEM_SENSE_CODE(0x09, 0x85, 0x01), ENOTEMPTY, "Directory Not Empty."},
};
// Taken from the array itself, so a new row is searched without a second edit.
const size_t qxmem_sense_code_table_size =
    sizeof qxmem_sense_code_table / sizeof qxmem_sense_code_table[0];

namespace {

// Type and code form the key together: 0x17 is a power-off warning under type 0 and a connection
// failure under type 1.
struct AlarmRow {
    uint8_t type, code;
    const char* text;
};
const AlarmRow kAlarms[] = {
    {0, 0x03, "Detected an FRAM (HOURS METER related information) checksum error."},
    {0, 0x10, "Detected a cooling fan failure."},
    {0, 0x13, "Detected an overcurrent condition in the power supply inout stage."},
    {0, 0x17, "The power was previously turned off without proper unmounting of the current card."},
    {0, 0x18, "The temperature within the unit exceeds the rated value."},
    {0, 0x19, "The temperature within the QXMemory card exceeds the rated value."},
    {0, 0x50, "Cannot communicate with the QXMemory card."},
    {0, 0x51, "An interface error occurred when unlocking the QXMemory card."},
    {0, 0x52, "An interface error occurred when connecting the QXMemory card the system."},
    {0, 0x53, "Detected an QXMemory card file system error."},
    {0, 0x56, "Cannot salvage the QXMemory card."},
    {0, 0x57, "Cannot format the QXMemory card file system."},
    {0, 0x58, "Detected an audio/video recording error due to interface or memory problem."},
    {0, 0x59, "Detected an audio/video playback error due to interface or memory problem."},
    {0, 0x5A, "Detected an access to the pre-recorded area when recording an AV file to the QXMemory."},
    {0, 0x5B, "Detected an error in the unrecorded areas of the QXMemory card."},
    {0, 0x5F, "The write protect switch on the QXMemory card is set to WP. Write back for the most recent file system is not possible."},
    {0, 0x74, "Detected an QXMemory lock mechanism failure."},
    {0, 0x78, "An error occured in the interface of USB/SATA"},
    {1, 0x17, "Detected an QXMemory card connection failure."},
    {1, 0x54, "Detected an QXMemory card access error."},
};

}  // namespace

// Gives an empty text rather than null for an unlisted pair, so the result can go straight to a
// %s, as the alarm log below does.
const char* qxmem_alarm_text(uint8_t type, uint8_t code)
{
    for (const AlarmRow& r : kAlarms)
        if (r.type == type && r.code == code)
            return r.text;
    return "";
}

// Works without a volume too: a null `zmp` just leaves the serial number blank. The sub code is
// printed but plays no part in choosing the text. The numbers are hexadecimal without padding, so
// type 0, code 0x17, sub code 2 appears as "0-172".
void qxmem_device_utility_alarm_log(zkudfr_mount* zmp, uint8_t type, uint8_t code, uint8_t sub_code)
{
    DODI_ERR(ZKUDFR_MOD_SCSI, " Alarm status Module: %s Drive Serial No: %s Alarm Code: %X-%X%X:%s\n",
             "QxFAMFS", zmp ? zmp->drive_serial : "", type, code, sub_code,
             qxmem_alarm_text(type, code));
}

// Turns a finished request into 0, an errno or one of the special values of the sense table.
// `code` and `message` are written only when the drive sent sense data that maps to an error.
// After success, a timeout, a busy or an unknown status they keep their old contents, so a caller
// that reads them has to set them beforehand.
int qxmem_device_check_error(const scsireq_t* req, uint32_t* code, char* message,
                             size_t message_size)
{
    const uint8_t opc = req->cmd[0];
    // The transport result comes first because the sense bytes are looked at only for SCCMD_SENSE;
    // the other outcomes return from inside the switch.
    switch (req->retsts) {
    case SCCMD_OK:
        return 0;
    case SCCMD_TIMEOUT:
        QXMEM_SCSI_LINE("opc=%02x, retsts=SCCMD_TIMEOUT SCSITaskStatus=0x%02x\n", opc, req->status);
        // Same value as the table's retry rows, so a caller treats a timeout and an operation in
        // progress alike.
        return QXMEM_SENSE_RETRY;
    case SCCMD_BUSY:
        QXMEM_SCSI_LINE("opc=%02x, retsts=SCCMD_BUSY SCSITaskStatus=0x%02x\n", opc, req->status);
        return EBUSY;
    case SCCMD_SENSE:
        break;
    default:
        QXMEM_SCSI_LINE("opc=%02x, retsts=unknown(%d) SCSITaskStatus=0x%02x\n", opc, req->retsts,
                        req->status);
        return EIO;
    }
    // Fixed format sense data: the key is the low nibble of byte 2, whose upper bits are flags,
    // and bytes 12 and 13 hold the ASC and ASCQ. Byte 2 = 0x22 with 0x3A and 0x00 gives 2/3A/00,
    // which the table maps to EBUSY with the text for a missing card.
    const uint8_t key = req->sense[2] & 0x0F, asc = req->sense[12], ascq = req->sense[13];
    const uint32_t sense = QXMEM_SENSE_CODE(key, asc, ascq);
    // These defaults stand when no row matches, so an unlisted code is reported as an I/O error
    // and never passes as success.
    int error = EIO;
    const char* text = "Unknown SenseCode";
    for (size_t i = 0; i < qxmem_sense_code_table_size; ++i) {
        if (qxmem_sense_code_table[i].code == sense) {
            // Leaves before the log line and before the out parameters are touched, so a harmless
            // sense such as 0/00/00 makes no noise in the log.
            if (qxmem_sense_code_table[i].error == 0)
                return 0;
            error = qxmem_sense_code_table[i].error;
            text = qxmem_sense_code_table[i].message;
            break;
        }
    }
    QXMEM_SCSI_LINE("opc=%02x, sk/asc/ascq=%x/%02x/%02x(%s)\n", opc, key, asc, ascq, text);
    // The size test also protects the copy below, where message_size - 1 would wrap around for 0.
    if (code && message && message_size) {
        *code = sense;
        // Clearing the whole buffer supplies the terminator, since at most message_size - 1
        // characters are copied. With 8 bytes, "Disc Full." is cut to "Disc Fu" and the last byte
        // stays zero.
        std::memset(message, 0, message_size);
        std::memcpy(message, text, std::min(std::strlen(text), message_size - 1));
    }
    return error;
}
