// Path grammar and the upper-casing of paths.
#include <gtest/gtest.h>

#include "SDKPath.h"

using namespace VFAMCORE::PATH;

// A canonical ID here is C, E or P and four digits that are not all zero; taking an ID out of a
// path applies the same rule.
TEST(SDKPath, Identifiers)
{
    for (const wchar_t* id : {L"C0001", L"E9999", L"P0100"})
        EXPECT_TRUE(isCanonical(id)) << id;
    // Each sample breaks one rule: number zero, lower-case letter, unknown letter, three digits,
    // five digits, empty.
    for (const wchar_t* id : {L"C0000", L"c0001", L"X0001", L"C001", L"C00011", L""})
        EXPECT_FALSE(isCanonical(id)) << id;
    EXPECT_TRUE(isClipId(L"Cx"));
    EXPECT_FALSE(isClipId(L""));
    EXPECT_EQ(getIDFromCanonicalPath(L"/a/C0001V01.MXF"), L"C0001");
    EXPECT_EQ(getIDFromCanonicalPath(L"/a/C0000V01.MXF"), L"");
}

TEST(SDKPath, Builders)
{
    // The audio index counts from zero and is written plus one in two digits: 0 gives A01, 9 gives
    // A10, and 99 wraps to A00. An edit list gets the E01 suffix only when its name is a canonical
    // ID such as E0001; MyList stays as it is.
    struct Case {
        std::wstring got, want;
    } cases[] = {
        {SAMProavPath(L""), L"/PROAV"},
        {SAMProavPath(L"/v/"), L"/v/PROAV"},
        {SAMUserPath(L"/v/"), L"/v//UserData"},
        {SAMAudioPath(L"/v", L"C0001", 0), L"/v/PROAV/CLPR/C0001/C0001A01.MXF"},
        {SAMAudioPath(L"/v", L"C0001", 9), L"/v/PROAV/CLPR/C0001/C0001A10.MXF"},
        {SAMAudioPath(L"/v", L"C0001", 99), L"/v/PROAV/CLPR/C0001/C0001A00.MXF"},
        {SAMRTMetaPath(L"/v", L"E0002"), L"/v/PROAV/EDTR/E0002/E0002R01.BIM"},
        {SAMUserdataPath(L"/v", L"/UserData/x/y"), L"/v/PROAV/UserData/x/y"},
        {SAMUserdataPath(L"/v", L"/UserData/"), L"/v/PROAV/UserData/"},
        {SAMFullPath(L"/v//", L"/a"), L"/v/a"},
        {SAMFullPath(L"/v", L"a"), L"/v/a"},
        {SAMFullPath(L"", L""), L"/"},
        {FAMEditlistPath(L"E0001", L'/'), L"/Edit/E0001E01.SMI"},
        {FAMEditlistPath(L"MyList", L'/'), L"/Edit/MyList.SMI"},
        {FAMClipPath(L"C0001", L'\\'), L"\\Clip\\C0001.MXF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(SDKPath, TextOperations)
{
    EXPECT_EQ(removePath(L"/a/b/"), L"b");
    EXPECT_EQ(removePath(L"name"), L"name");
    EXPECT_EQ(removeTrailingPathDelimiter(L"///"), L"");
    // The dot is sought in the whole path, so one in a directory name counts too.
    EXPECT_EQ(getExtension(L"/a.d/b"), L".d/b");
    EXPECT_EQ(getExtension(L"/a/b"), L"");
    // The trailing delimiter goes first, then the extension.
    EXPECT_EQ(removeExtension(L"/a/b.mxf/"), L"/a/b");
    EXPECT_TRUE(isMXFExtension(L"/Clip/a.mxf"));
    EXPECT_FALSE(isMXFExtension(L"/Clip/a.mxf2"));
    EXPECT_TRUE(isGeneralDirectory(L"gEnErAl"));
    EXPECT_FALSE(isClipDirectory(L"clip"));
    EXPECT_FALSE(SAMFileExists(L""));
    long long size = -1;
    // Only the result is checked, not the size reported for a directory.
    EXPECT_TRUE(SAMFileExists(L"/", size));
}

// Upper-casing changes a to z only, and wide characters outside Latin-1 are never narrowed.
TEST(SDKPath, UpperCasingLeavesAllButAToZ)
{
    std::wstring s = L"abz\u00e9\u0161\u0101\U0001F600\u0161a";
    util::toupper(s);
    EXPECT_EQ(s, L"ABZ\u00e9\u0161\u0101\U0001F600\u0161A");
    // 0x161 and 0x10061 end in the byte of 'a': a narrowing upper-case would turn them into 'A'.
    std::wstring tricky = {wchar_t(0x161), wchar_t(0x10061), wchar_t(0x7FFFFF61)};
    // toupper works in place, so a copy is kept to compare with.
    std::wstring before = tricky;
    util::toupper(tricky);
    EXPECT_EQ(tricky, before);
    util::case_insensitive_less<std::wstring> less{std::locale()};
    EXPECT_TRUE(less(L"abc", L"ABD"));
    // Names equal but for case must compare false both ways, or an ordered container would hold
    // them as two keys.
    EXPECT_FALSE(less(L"ABC", L"abc"));
    EXPECT_TRUE(less(L"ab", L"ABC"));
}
