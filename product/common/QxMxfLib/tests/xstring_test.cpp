// Wide, UTF-8 and UTF-16 conversions through the parser's transcoders.
#include <gtest/gtest.h>

#include "xercesc_x/xstring.h"

using namespace xercesc_x;

TEST(XString, EmptyAndNullConvertToEmpty)
{
    EXPECT_EQ(c2w(""), L"");
    EXPECT_EQ(w2c(L""), "");
    EXPECT_TRUE(c2x(nullptr).empty());
    EXPECT_TRUE(x2c(nullptr).empty());
    EXPECT_TRUE(w2x(static_cast<const wchar_t*>(nullptr)).empty());
    EXPECT_TRUE(x2w(nullptr).empty());
}

TEST(XString, CharacterAboveBmpIsOneSurrogatePairAndOneWideCharacter)
{
    // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    xstring x = w2x(L"\U0001F600");
    ASSERT_EQ(x.size(), 2u);
    EXPECT_EQ(x[0], 0xD83D);
    EXPECT_EQ(x[1], 0xDE00);
    EXPECT_EQ(x2w(x.c_str()), std::wstring(L"\U0001F600"));
    EXPECT_EQ(w2c(L"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(XString, CardFileNamesSurviveTheRoundTrip)
{
    // Between them the names hold UTF-8 sequences of one, two, three and four bytes.
    for (const char* name : {"C0001.stp", "Clip/\xC3\xA9t\xC3\xA9/A001", "\xE6\x97\xA5\xE6\x9C\xAC", "x\xF0\x9F\x98\x80y"})
        EXPECT_EQ(w2c(c2w(name)), name);
}

TEST(XString, MalformedInputIsAnErrorNotAPartialResult)
{
    EXPECT_THROW(c2w("ab\xFF"), transcode_error);
    EXPECT_THROW(c2w("ab\xC3"), transcode_error);       // cut-off sequence
    EXPECT_THROW(c2w("\xC0\x80"), transcode_error);      // overlong form
    EXPECT_THROW(c2w("\xED\xA0\x80"), transcode_error);  // an encoded surrogate
    EXPECT_THROW(w2c(L"a\xD800"), transcode_error);     // lone surrogate
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
    // would become part of the character's number.
    EXPECT_THROW(w2c(L"a\xD800" L"b"), transcode_error); // lone surrogate before a character
    // Both halves of a pair are there but in the wrong order, so neither completes the other.
    EXPECT_THROW(w2c(L"\xDC00\xD800"), transcode_error);
    EXPECT_THROW(w2x(std::wstring(1, wchar_t(0x110000)).c_str()), transcode_error);
    // Ends in 0 because the converters get only a pointer.
    const unsigned short lone[] = {0x61, 0xD800, 0x62, 0};
    EXPECT_THROW(x2c(lone), transcode_error);
    EXPECT_THROW(x2w(lone), transcode_error);
}
