/*
 * Turns the code of a failed command, or one of the library's own codes, into fixed text.
 * translateError passes its code to getErrorString, which searches one sorted constant table and
 * falls back to a general text when no row matches. The texts are string literals, so callers keep
 * the pointer without owning it.
 */
#include "QxMemError.h"

// Rows must ascend by code, the library's codes included, because the search discards half of the
// range at each comparison. A row out of order can become impossible to find.
const ErrorInfoRow ErrorInfo[] = {
    {0x000000, L"No error."},
    {0x020404, L"The memory card is not mounted."},
    {0x020407, L"The drive is busy with another operation."},
    {0x023A00, L"No memory card is inserted to the drive."},
    {0x033000, L"Drive Internal Error."},
    {0x033100, L"Drive Internal Error."},
    {0x037304, L"Drive Internal Error."},
    {0x052400, L"Drive Internal Error."},
    {0x052600, L"Drive Internal Error."},
    {0x052602, L"The volume label includes unavailable characters."},
    {0x052C00, L"Drive Internal Error."},
    {0x053010, L"Drive Internal Error."},
    {0x062800, L"Drive Internal Error."},
    {0x062900, L"Drive Internal Error."},
    {0x072700, L"The memory card is write protected."},
    {0x098001, L"The memory card has files that are opened already."},
    {0x098002, L"Drive Internal Error."},
    {0x098101, L"Drive Internal Error."},
    {0x098102, L"The file or directory is not exist."},
    {0x098105, L"Drive Internal Error."},
    {0x098106, L"The number of the file opened has reached the maximum."},
    {0x098200, L"Drive Internal Error."},
    {0x098201, L"Drive Internal Error."},
    {0x098202, L"Drive Internal Error."},
    {0x098F00, L"Drive Internal Error."},
    {QXMEM_ERR_NOT_REACHABLE, L"The drive or the memory card cannot be reached."},
    {QXMEM_ERR_NO_ANSWER, L"The drive did not answer."},
    {QXMEM_ERR_NOT_PERMITTED, L"The operation is not permitted."},
    {QXMEM_ERR_UNMOUNT_FAILED, L"The volume of the memory card could not be unmounted."},
    {QXMEM_ERR_TIMED_OUT, L"The operation did not finish in time."},
    {QXMEM_ERR_FIRMWARE_IMAGE, L"The firmware image cannot be used."},
    {QXMEM_ERR_INVALID_ARGUMENT, L"The request is not valid."},
    {QXMEM_ERR_SALVAGE_NOT_NEEDED, L"The memory card does not need a salvage."},
    {QXMEM_ERR_NOT_REMOUNTED, L"The operation was done, but the volume of the memory card could not be mounted again."},
    {QXMEM_ERR_CARD_TAKEN_OUT, L"The memory card was taken out during the operation; nothing was applied."},
    {QXMEM_ERR_IMAGE_UNREADABLE, L"The firmware image file cannot be read."},
    {QXMEM_ERR_OTHER_PRODUCT, L"The drive is not a QX-T7 drive."},
};
const int ErrorInfoCount = sizeof ErrorInfo / sizeof ErrorInfo[0];

const wchar_t* getErrorString(int code)
{
    // Binary search of the sorted table.
    int low = 0;
    int high = ErrorInfoCount;
    // A matching row, if there is one, stays within [low, high). With these 37 rows, 0x072700
    // probes rows 18, 9, 13, 15 and 14 and ends at low = 14.
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        if (code < ErrorInfo[mid].code)
            high = mid;
        else
            low = mid;
    }
    // The loop does not test for equality: a code between two rows ends on the lower one, and a
    // negative code ends on row 0.
    return ErrorInfo[low].code == code ? ErrorInfo[low].text : L"Unknown error.";
}

void translateError(int code, QXMEM_ERROR_INFO* info)
{
    if (!info)
        return;
    // An unlisted code is stored as it came; only its message becomes general.
    info->code = code;
    info->message = getErrorString(code);
}
