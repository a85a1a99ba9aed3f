// File names, the handle table, the open-clip table and the volume object's settings.
#include <gtest/gtest.h>

#include <cstring>

#include "CatalogueFixture.h"
#include "HandleControl.h"
#include "VolumeHandle.h"
#include "xercesc_x/xstring.h"

// A clip path starts with a separator, has Clip as its first folder and ends in .MXF, with case
// ignored and backslashes accepted. The id is the upper-cased base name without folders, so
// \Clip\Sub\C0001.Mxf gives C0001. An empty base name still counts as a clip, with an empty id.
TEST(FileNameManage, ClipPathsAndOthers)
{
    struct Case {
        const wchar_t* path;
        bool clip;
        const wchar_t* id;
    } cases[] = {
        {L"/Clip/C0001.MXF", true, L"C0001"},
        {L"/CLIP/c0001.mxf", true, L"C0001"},
        {L"\\Clip\\Sub\\C0001.Mxf", true, L"C0001"},
        {L"/clip/x.mxf", true, L"X"},
        {L"/Clip/.MXF", true, L""},
        {L"/Clip/C0001.MXF2", false, L""},
        {L"/Clip/C0001", false, L""},
        {L"/Clip/C0001.MXF/", false, L""},
        {L"Clip/C0001.MXF", false, L""},
        {L"/Media/C0001.MXF", false, L""},
        {L"/C0001.MXF", false, L""},
        {L"/Clip/C0001.stp", false, L""},
        {L"", false, L""},
    };
    for (const Case& c : cases) {
        FileNameManage name(c.path);
        EXPECT_EQ(name.fileType() == FileNameManage::FILE_TYPE_CLIP, c.clip) << xercesc_x::w2c(c.path);
        EXPECT_EQ(name.m_strID, c.id) << xercesc_x::w2c(c.path);
        EXPECT_EQ(name.m_strOrgName, c.path);
    }
    EXPECT_EQ(FileNameManage(L"/C0001.MXF").m_strNotify, L"/");
    EXPECT_EQ(FileNameManage(L"/Clip/A.MXF").m_strNotify, L"");
    EXPECT_EQ(OpenFileControl::hashArbitrary(FileNameManage(L"/Clip/.MXF")), 0u);
    // 'A' is 65 and 'B' is 66, so the hash is 65 * 17 + 66 = 1171: the running value times 17 plus
    // the next character.
    EXPECT_EQ(OpenFileControl::hashArbitrary(FileNameManage(L"/Clip/AB.MXF")), 65u * 17 + 66);
}

// The C library's toupper is only asked about Latin-1 values; wider characters stay.
TEST(FileNameManage, UpperCasingNeverNarrowsWideCharacters)
{
    // The low byte of 0x161, 0x10061 and 0x7FFFFF61 is 0x61, 'a', so code that cut them to a byte
    // would wrongly change them.
    std::wstring in = {L'a', L'\u00e9', wchar_t(0x161), wchar_t(0x10061), wchar_t(0x7FFFFF61), L'z'};
    std::wstring want = {L'A', L'\u00e9', wchar_t(0x161), wchar_t(0x10061), wchar_t(0x7FFFFF61), L'Z'};
    EXPECT_EQ(FileNameManage::toUpper(in), want);
    // A folder named with such a character is not "CLIP".
    std::wstring path = L"/";
    // 0x143 cut to a byte is 0x43, 'C', which would turn the folder into "Clip".
    path += wchar_t(0x143);
    path += L"lip/A.MXF";
    EXPECT_NE(FileNameManage(path).fileType(), FileNameManage::FILE_TYPE_CLIP);
}

TEST(HandleControl, HandlesCountFromOneAndAreNotReused)
{
    HandleControl table;
    EXPECT_EQ(table.createHandle().first, 1);
    EXPECT_EQ(table.createHandle().first, 2);
    // Emptying the table must not restart the numbering, and deleting 7, which was not handed out,
    // must do no harm.
    table.deleteHandle(1);
    table.deleteHandle(2);
    table.deleteHandle(7);
    auto third = table.createHandle();
    EXPECT_EQ(third.first, 3);
    EXPECT_EQ(table.getHandle(3), third.second);
    EXPECT_EQ(table.getHandle(1), nullptr);
    EXPECT_FALSE(third.second->closed);
    EXPECT_FALSE(third.second->notifyOnFailedClose);
}

// The steps build on each other: two opens under one name and one under another give the counts
// that the later limit checks and removals rely on.
TEST(OpenFileControl, EntriesHandlesAndTheLimit)
{
    OpenFileControl files;
    HandleStruct a, b, c;
    auto name = std::make_shared<FileNameManage>(L"/Clip/A.MXF");
    auto sameId = std::make_shared<FileNameManage>(L"/clip/A.MXF");
    EXPECT_EQ(files.addOpenFile(OpenFileControl::OPEN_READ, std::make_shared<FileNameManage>(L"/X/A.MXF"), &a),
              nullptr);
    auto* e1 = files.addOpenFile(OpenFileControl::OPEN_READ, name, &a);
    // A separate object with an equal path joins the same entry, so names are matched by value and
    // not by pointer.
    auto* again = files.addOpenFile(OpenFileControl::OPEN_READ, std::make_shared<FileNameManage>(L"/Clip/A.MXF"), &b);
    EXPECT_EQ(e1, again);
    EXPECT_EQ(e1->getNum(OpenFileControl::OPEN_READ), 2u);
    // Only the folder's case differs, so both names have the id A and the same hash, yet the
    // original spelling keeps their entries apart.
    auto* e2 = files.addOpenFile(OpenFileControl::OPEN_READ, sameId, &c);
    EXPECT_NE(e1, e2); // one bucket, two entries
    EXPECT_EQ(e2->backLink, &e1->next);

    // Without a name the check totals the opens of that file type, here 2 + 1 = 3, and is true
    // once the total reaches the limit: false for 4, true for 3.
    EXPECT_FALSE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, nullptr, 4));
    EXPECT_TRUE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, nullptr, 3));
    EXPECT_FALSE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_OTHER, nullptr, 0));
    // With a name only its own entry counts, which holds two read opens.
    EXPECT_TRUE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, name.get(), 2));
    EXPECT_FALSE(files.checkOpenFile(OpenFileControl::OPEN_WRITE, FileNameManage::FILE_TYPE_CLIP, name.get(), 1));

    HandleStruct stranger;
    // A handle that did not open the entry must not lower its count.
    EXPECT_FALSE(e1->decrement(OpenFileControl::OPEN_READ, &stranger));
    EXPECT_EQ(e1->getNum(OpenFileControl::OPEN_READ), 2u);
    EXPECT_FALSE(e1->decrement(OpenFileControl::OPEN_READ, &a));
    // True reports that the last open is gone, and only then is the entry removed from the table.
    EXPECT_TRUE(e1->decrement(OpenFileControl::OPEN_READ, &b));
    files.delOpenFile(e1);
    // The second entry moved to the head of its bucket and is still found.
    EXPECT_TRUE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, sameId.get(), 1));
    EXPECT_FALSE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, name.get(), 1));
}

TEST(OpenFileControl, LimitZeroAllowsOnlyTheFirstOpen)
{
    OpenFileControl files;
    HandleStruct a;
    // Nothing is open, so the answer is false even though a count of 0 equals the limit; one open
    // makes it true.
    EXPECT_FALSE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, nullptr, 0));
    files.addOpenFile(OpenFileControl::OPEN_READ, std::make_shared<FileNameManage>(L"/Clip/A.MXF"), &a);
    EXPECT_TRUE(files.checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, nullptr, 0));
}

// The cache counts are forced into 2 to 100, while the read unit size is copied as it is.
TEST(VolumeSettings, CacheCountsAreClamped)
{
    Volume_Param p;
    std::memset(&p, 0, sizeof p);
    p.maxReadUnitSize = 7;
    p.maxSstpHQBodyCacheNum = 0;
    p.maxSstpSQBodyCacheNum = 1;
    p.maxSstpLiteBodyCacheNum = 101;
    // The largest unsigned 32-bit value must end at the upper bound; read as a signed -1 it would
    // land at the lower one.
    p.midSstpHQBodyCacheNum = 4294967295u;
    p.maxRAWLiteBodyCacheNum = 50;
    Ini_Param_ ini;
    VolumeHandle::SetINI(&p, ini);
    EXPECT_EQ(ini.maxReadUnitSize, 7u);
    EXPECT_EQ(ini.maxSstpHQBodyCacheNum, 2u);
    EXPECT_EQ(ini.maxSstpSQBodyCacheNum, 2u);
    EXPECT_EQ(ini.maxSstpLiteBodyCacheNum, 100u);
    EXPECT_EQ(ini.midSstpHQBodyCacheNum, 100u);
    EXPECT_EQ(ini.maxRAWLiteBodyCacheNum, 50u);
}

// The media unique id: the 7 characters before the first blank, the last 7 without a blank,
// "0000000" when the blank comes too early.
TEST(VolumeSettings, MediaUniqueIdFromTheDeviceInformation)
{
    // In the first case the blank is at index 7, leaving exactly seven characters before it. In
    // the third it is at index 6 and in the fourth at 0, both too early for a full id.
    struct Case {
        const char* medium;
        const wchar_t* id;
    } cases[] = {
        {"QX12345 CARD01", L"QX12345"},
        {"ABCDEFGHIJKLMN", L"HIJKLMN"},
        {"QX1234 CARD012", L"0000000"},
        {" BCDEFGHIJKLMN", L"0000000"},
    };
    for (const Case& c : cases) {
        qxtest::TempDir dir;
        // An empty catalogue is enough, since only the label and the device information are
        // examined.
        qxtest::writeCardImage(dir.path, qxtest::catalogueBytes({}), "LBL", c.medium);
        VolumeHandle volume;
        Volume_Param p;
        std::memset(&p, 0, sizeof p);
        std::wstring root = xercesc_x::c2w(dir.path + "/files");
        // A failed open ends the test here, because the checks below need an open volume.
        ASSERT_EQ(volume.createVolume(root.c_str(), &p), 0) << c.medium;
        EXPECT_EQ(volume.mediaUniqueId(), c.id) << c.medium;
        EXPECT_EQ(volume.volumeLabel(), L"LBL");
        EXPECT_EQ(volume.volumeStatus(), VolumeHandle::getLastError());
        EXPECT_EQ(volume.closeVolume(0), DODI_TRUE);
    }
}
