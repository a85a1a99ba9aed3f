// The library's error table: a command's code, (sense key << 16) | (ASC << 8) | ASCQ, and its text,
// and the library's own codes above 0x0FFFFF for failures that no sense data describes.
#pragma once

#include <cstdint>

typedef struct _QXMEM_ERROR_INFO {
    int code;                // 0: no error
    const wchar_t* message;  // the table's text for the code; static
} QXMEM_ERROR_INFO;

// Library codes: no sense triple makes them (a sense key is at most 0x0F).
enum : int {
    QXMEM_ERR_NOT_REACHABLE = 0x100001,    // the drive or card could not be reached
    QXMEM_ERR_NO_ANSWER = 0x100002,        // the drive gave no answer (time-out, busy, unknown status)
    QXMEM_ERR_NOT_PERMITTED = 0x100003,    // the caller may not do this
    QXMEM_ERR_UNMOUNT_FAILED = 0x100004,   // the card's volume could not be unmounted
    QXMEM_ERR_TIMED_OUT = 0x100005,        // the operation did not finish in time
    QXMEM_ERR_FIRMWARE_IMAGE = 0x100006,   // the firmware image cannot be used
    QXMEM_ERR_INVALID_ARGUMENT = 0x100007, // the caller's request is not valid
    QXMEM_ERR_SALVAGE_NOT_NEEDED = 0x100008, // the card is consistent: there is nothing to salvage
    QXMEM_ERR_NOT_REMOUNTED = 0x100009,    // the operation was done, but the volume did not come back
    QXMEM_ERR_CARD_TAKEN_OUT = 0x10000A,   // the card left during the operation; nothing was applied
    QXMEM_ERR_IMAGE_UNREADABLE = 0x10000B, // the firmware image file cannot be opened or read
    QXMEM_ERR_OTHER_PRODUCT = 0x10000C,    // the drive is of another product
};

struct ErrorInfoRow {
    int code;
    const wchar_t* text;
};
// The drive's codes, sorted by code, then the library's own.
extern const ErrorInfoRow ErrorInfo[];
extern const int ErrorInfoCount;

// The text of `code`, or "Unknown error.".
const wchar_t* getErrorString(int code);
// Stores the code and its text in `info` when it is not null.
void translateError(int code, QXMEM_ERROR_INFO* info);
