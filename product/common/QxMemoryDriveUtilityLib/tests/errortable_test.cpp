// The error table: what it must hold for the lookups and the texts people read, not a copy of
// its rows.
#include "QxMemError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const std::wstring kUnknown = L"Unknown error.";

// Every row is found by its own code: the binary search needs the codes sorted and unique.
TEST(ErrorTable, EveryRowIsFoundByItsCode)
{
    ASSERT_GT(ErrorInfoCount, 1);
    EXPECT_EQ(ErrorInfo[0].code, 0) << "no error is the first row";
    for (int i = 0; i < ErrorInfoCount; ++i) {
        SCOPED_TRACE(::testing::Message() << std::hex << ErrorInfo[i].code);
        if (i > 0) {
            EXPECT_LT(ErrorInfo[i - 1].code, ErrorInfo[i].code) << "sorted, each code once";
        }
        EXPECT_EQ(getErrorString(ErrorInfo[i].code), ErrorInfo[i].text) << "the row's own text";
        QXMEM_ERROR_INFO info{};
        translateError(ErrorInfo[i].code, &info);
        EXPECT_EQ(info.code, ErrorInfo[i].code);
        EXPECT_EQ(info.message, ErrorInfo[i].text);
    }
    translateError(0x072700, nullptr); // no record: nothing to do
}

// Codes between, before and after the rows are unknown, whatever their neighbours.
TEST(ErrorTable, CodesWithoutARowAreUnknown)
{
    std::set<int> codes;
    for (int i = 0; i < ErrorInfoCount; ++i)
        codes.insert(ErrorInfo[i].code);
    for (int i = 0; i < ErrorInfoCount; ++i)
        for (int near : {ErrorInfo[i].code - 1, ErrorInfo[i].code + 1})
            if (!codes.count(near)) {
                EXPECT_EQ(getErrorString(near), kUnknown) << std::hex << near;
            }
    for (int code : {-1, 0x0FFFFF, 0x7FFFFFFF, int(0x80000000)})
        EXPECT_EQ(getErrorString(code), kUnknown) << std::hex << code;
    QXMEM_ERROR_INFO info{};
    translateError(0x044400, &info);
    EXPECT_EQ(info.code, 0x044400) << "an unknown code is kept as it came";
    EXPECT_EQ(info.message, kUnknown);
}

// The codes the library gives of its own lie above every sense triple (a sense key is at most
// 0x0F), each with a text of its own that says what happened.
TEST(ErrorTable, LibraryCodesHaveTextsOfTheirOwn)
{
    const int library[] = {
        QXMEM_ERR_NOT_REACHABLE,  QXMEM_ERR_NO_ANSWER,          QXMEM_ERR_NOT_PERMITTED,
        QXMEM_ERR_UNMOUNT_FAILED, QXMEM_ERR_TIMED_OUT,          QXMEM_ERR_FIRMWARE_IMAGE,
        QXMEM_ERR_INVALID_ARGUMENT, QXMEM_ERR_SALVAGE_NOT_NEEDED, QXMEM_ERR_NOT_REMOUNTED,
        QXMEM_ERR_CARD_TAKEN_OUT, QXMEM_ERR_IMAGE_UNREADABLE,   QXMEM_ERR_OTHER_PRODUCT,
    };
    std::set<std::wstring> texts;
    for (int code : library) {
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        EXPECT_GT(code, 0x0FFFFF);
        const std::wstring text = getErrorString(code);
        EXPECT_NE(text, kUnknown);
        EXPECT_NE(text, L"Drive Internal Error.");
        EXPECT_TRUE(texts.insert(text).second) << "shared with another library code";
    }
    int rows = 0;
    for (int i = 0; i < ErrorInfoCount; ++i)
        rows += ErrorInfo[i].code > 0x0FFFFF;
    EXPECT_EQ(rows, int(std::size(library))) << "every library row is a code callers can name";
}

// Every text is a sentence; the answers a user meets most name their reason.
TEST(ErrorTable, TextsNameTheirReason)
{
    for (int i = 0; i < ErrorInfoCount; ++i) {
        const std::wstring text = ErrorInfo[i].text;
        EXPECT_TRUE(!text.empty() && text.back() == L'.') << std::hex << ErrorInfo[i].code;
    }
    const struct {
        int code;
        const wchar_t* word;
    } reasons[] = {
        {0x000000, L"No error"},
        {0x023A00, L"No memory card"},
        {0x020404, L"not mounted"},
        {0x020407, L"busy"},
        {0x072700, L"write protected"},
        {0x052602, L"volume label"},
        {0x098001, L"opened"},
        {QXMEM_ERR_NO_ANSWER, L"did not answer"},
        {QXMEM_ERR_NOT_PERMITTED, L"not permitted"},
        {QXMEM_ERR_TIMED_OUT, L"in time"},
        {QXMEM_ERR_SALVAGE_NOT_NEEDED, L"salvage"},
        {QXMEM_ERR_NOT_REMOUNTED, L"mounted again"},
        {QXMEM_ERR_CARD_TAKEN_OUT, L"taken out"},
        {QXMEM_ERR_IMAGE_UNREADABLE, L"cannot be read"},
        {QXMEM_ERR_OTHER_PRODUCT, L"QX-T7"},
    };
    for (const auto& r : reasons)
        EXPECT_NE(std::wstring(getErrorString(r.code)).find(r.word), std::wstring::npos)
            << std::hex << r.code << ": " << std::wstring(getErrorString(r.code)).c_str();
}

} // namespace
