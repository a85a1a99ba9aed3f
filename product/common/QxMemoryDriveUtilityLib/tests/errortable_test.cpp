// The error table: every row, the unknown code next to the last drive row, the library's codes,
// and translateError.
#include "QxMemError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ErrorTable, EveryRowAndUnknownCodes)
{
    const struct {
        int code;
        const wchar_t* text;
    } cases[] = {
        {0x000000, L"No error."},
        {0x020404, L"The memory card is not mounted."},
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
        {0x098F01, L"Unknown error."},
        {0x000001, L"Unknown error."},
        {0x020405, L"Unknown error."},
        {-1, L"Unknown error."},
        {0x0FFFFF, L"Unknown error."},
        {QXMEM_ERR_NOT_REACHABLE, L"The drive or the memory card cannot be reached."},
        {QXMEM_ERR_NO_ANSWER, L"The drive did not answer."},
        {QXMEM_ERR_NOT_PERMITTED, L"The operation is not permitted."},
        {QXMEM_ERR_UNMOUNT_FAILED, L"The volume of the memory card could not be unmounted."},
        {QXMEM_ERR_TIMED_OUT, L"The operation did not finish in time."},
        {QXMEM_ERR_FIRMWARE_IMAGE, L"The firmware image cannot be used."},
        {QXMEM_ERR_INVALID_ARGUMENT, L"The request is not valid."},
        {0x100008, L"Unknown error."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::wstring(getErrorString(c.code)), c.text) << std::hex << c.code;
        QXMEM_ERROR_INFO info{};
        translateError(c.code, &info);
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(std::wstring(info.message), c.text);
    }
    translateError(0x072700, nullptr); // no record: nothing to do
}

TEST(ErrorTable, SortedAndLibraryCodesAboveEverySenseTriple)
{
    ASSERT_EQ(ErrorInfoCount, 24 + 7);
    std::set<std::wstring> libraryTexts;
    for (int i = 1; i < ErrorInfoCount; ++i)
        EXPECT_LT(ErrorInfo[i - 1].code, ErrorInfo[i].code) << i;
    for (int i = 24; i < ErrorInfoCount; ++i) {
        EXPECT_GT(ErrorInfo[i].code, 0x0FFFFF);
        EXPECT_TRUE(libraryTexts.insert(ErrorInfo[i].text).second) << "each library code has its own text";
    }
}

} // namespace
