/*
 * Checks that text converted between UTF-8 and wide strings, in either direction, comes out
 * composed (NFC). A table of inputs and expected results drives the main test through the
 * conversions and the normalizers in both encodings. The other tests cover the edges: characters
 * beyond 16 bits, explicit lengths, invalid input and null pointers.
 */
#include "dodi_conv.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* utf8;     // as given
    const wchar_t* wide;  // as given
    const wchar_t* nfc32; // expected wide NFC
    const char* nfc8;     // expected UTF-8 NFC
};

// Each row: decomposed (or already composed) input and its composed form, in both encodings.
const Case kCases[] = {
    {"", L"", L"", ""},
    {"/Clip/Cafe\xCC\x81.mxf", L"/Clip/Cafe\u0301.mxf", L"/Clip/Caf\u00E9.mxf", "/Clip/Caf\xC3\xA9.mxf"},
    {"\xE1\x84\x80\xE1\x85\xA1", L"\u1100\u1161", L"\uAC00", "\xEA\xB0\x80"},          // Hangul jamo
    {"\xF0\x91\x82\x99\xF0\x91\x82\xBA", L"\U00011099\U000110BA", L"\U0001109A",
     "\xF0\x91\x82\x9A"},                                                                // non-BMP pair
    {"\xF0\x9F\x8E\xAC clip", L"\U0001F3AC clip", L"\U0001F3AC clip", "\xF0\x9F\x8E\xAC clip"}, // stays
    {"A\xCC\x8A\xCC\x81", L"A\u030A\u0301", L"\u01FA", "\xC7\xBA"},                     // two marks
};

TEST(DodiConv, BothDirectionsComeOutComposed)
{
    for (const Case& c : kCases) {
        EXPECT_EQ(dodi_conv::to_utf32(c.utf8), c.nfc32) << c.utf8;
        EXPECT_EQ(dodi_conv::to_utf8(c.wide), c.nfc8) << c.utf8;
        EXPECT_EQ(dodi_conv::normalizeToNFC(c.utf8), c.nfc8) << c.utf8;
        EXPECT_EQ(dodi_conv::normalizeToNFC(c.wide), c.nfc32) << c.utf8;
        // A round trip changes nothing more.
        EXPECT_EQ(dodi_conv::to_utf32(dodi_conv::to_utf8(c.wide).c_str()), c.nfc32) << c.utf8;
    }
}

TEST(DodiConv, NonBmpCharactersAreOneWideUnit)
{
    // The four UTF-8 bytes become one element, which requires a 32-bit wchar_t.
    const std::wstring w = dodi_conv::to_utf32("\xF0\x9F\x8E\xAC");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(w[0]), 0x1F3ACu);
}

TEST(DodiConv, LengthTemplateStopsAtLengthAndAtZero)
{
    // The length counts code units, not characters: e plus a two-byte accent is 3 in UTF-8 and 2
    // in wide text. The xyz behind it must not be read.
    EXPECT_EQ(dodi_conv::normalizeToNFC<char>("e\xCC\x81xyz", 3), "\xC3\xA9");
    EXPECT_EQ(dodi_conv::normalizeToNFC<wchar_t>(L"e\u0301xyz", 2), L"\u00E9");
    const wchar_t withZero[] = {L'a', 0, L'b'};
    EXPECT_EQ(dodi_conv::normalizeToNFC<wchar_t>(withZero, 3), L"a");
}

TEST(DodiConv, InvalidInputBecomesReplacementCharacters)
{
    // The literal is split because b is a hex digit and would otherwise join the escape.
    EXPECT_EQ(dodi_conv::to_utf32("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(dodi_conv::to_utf32("\xC3"), L"\uFFFD"); // cut sequence at the end
    // A lone surrogate and a value above 0x10FFFF are each replaced by one U+FFFD, which is EF BF
    // BD in UTF-8.
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b', 0};
    EXPECT_EQ(dodi_conv::to_utf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(dodi_conv::to_utf32(nullptr), L"");
    EXPECT_EQ(dodi_conv::to_utf8(nullptr), "");
}

} // namespace
