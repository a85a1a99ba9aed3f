// The exported volume access functions of the shared library, over card images made in code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "CatalogueFixture.h"
#include "QxMxfApi.h"

namespace {

// Copies byte by byte, which is right for ASCII text such as the temporary paths used here.
std::wstring widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Reading the message leaves the stored error as it is, so a test may check code and text in
// either order. A text of more than 255 characters would be cut.
std::wstring lastMessage()
{
    wchar_t buf[256];
    uint32_t needed = 0;
    QXMEMAPI_GetLastErrorWithMessage(buf, 256, &needed);
    return buf;
}

// The cache counts stay zero; only the open limit and a raw read size of 1 MiB are set.
Volume_Param params(uint32_t maxOpen)
{
    Volume_Param p = {};
    p.maxReadOpenClipNo = maxOpen;
    p.maxReadUnitSize = 1 << 20;
    return p;
}

const uint32_t kRead = QXMEM_GENERIC_READ;
const uint32_t kWrite = QXMEM_GENERIC_WRITE;

// A card with one SStP clip, one 3D clip, one QXRAW clip in a sub-folder and one unsupported clip.
struct Card : ::testing::Test {
    qxtest::TempDir dir;
    std::wstring root;
    void SetUp() override
    {
        VFAMCORE::RAW_FILE_ENTRY eye = qxtest::sstpRecord("C0002");
        // This flag makes the clip 3D, so the tests reach it by two names, C0002_L and C0002_R.
        eye.bytes[VFAMCORE::RAW_FILE_ENTRY::FLAGS_3D] = 0x40;
        VFAMCORE::RAW_FILE_ENTRY sub = qxtest::qxrawRecord("A001");
        qxtest::setFolder(sub, "SUB");
        VFAMCORE::RAW_FILE_ENTRY bad = qxtest::sstpRecord("BAD");
        // The fixture's usual value is 10. With 7 the record is unsupported: the volume still
        // opens, but using this clip fails with -8.
        bad.bytes[VFAMCORE::RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE] = 7;
        qxtest::writeCardImage(dir.path, qxtest::catalogueBytes({qxtest::sstpRecord("C0001"), eye, sub, bad}));
        // The root is the files folder, one level below the folder given to writeCardImage; the
        // parent itself is refused as a volume.
        root = widen(dir.path + "/files");
    }
    // The volume outlives the fixture object, and one left open would make the next test's
    // creation fail with -3001. If the test has closed it already, this call only fails and its
    // result is ignored.
    void TearDown() override { QXMEMAPI_CloseVolume(0); }
    // Success is handle 0, which is why the helpers and tests pass 0 as the volume. A failed
    // assertion leaves this helper but not the test that called it.
    void create(uint32_t maxOpen = 8)
    {
        Volume_Param p = params(maxOpen);
        ASSERT_EQ(QXMEMAPI_CreateVolume(root.c_str(), &p), 0) << std::string(lastMessage().begin(), lastMessage().end());
    }
    DODI_HANDLE open(const wchar_t* path, uint32_t access = kRead, uint32_t disposition = QXMEM_OPEN_EXISTING)
    {
        return QXMEMAPI_CreateFile(0, path, access, QXMEM_FILE_SHARE_READ, nullptr, disposition);
    }
};

} // namespace

TEST(LastError, BeforeAnyCallAndThroughSetLastError)
{
    wchar_t buf[64];
    uint32_t needed = 99;
    // Holds only while no earlier call in the program has failed, because a success does not clear
    // the stored error.
    EXPECT_EQ(QXMEMAPI_GetLastError(), 0);
    EXPECT_EQ(QXMEMAPI_GetLastErrorWithMessage(buf, 64, &needed), 0);
    EXPECT_STREQ(buf, L"");
    // The count includes the terminator, so even an empty message needs 1.
    EXPECT_EQ(needed, 1u);

    QXMEMAPI_SetLastError(-3001);
    EXPECT_EQ(lastMessage(), L"Volume is already created");
    std::wmemset(buf, L'x', 64);
    // Room for one character is used for the terminator alone, and buf[1] shows that nothing is
    // written past the given length. The full message has 25 characters, so 26 are needed.
    EXPECT_EQ(QXMEMAPI_GetLastErrorWithMessage(buf, 1, &needed), -3001);
    EXPECT_EQ(buf[0], L'\0');
    EXPECT_EQ(buf[1], L'x');
    EXPECT_EQ(needed, 26u);
    // Eight places hold seven characters and the terminator, and the needed pointer may be null.
    EXPECT_EQ(QXMEMAPI_GetLastErrorWithMessage(buf, 8, nullptr), -3001);
    EXPECT_STREQ(buf, L"Volume ");
    std::wmemset(buf, L'x', 64);
    // With length 0 not even a terminator is written, and a null buffer is accepted.
    QXMEMAPI_GetLastErrorWithMessage(buf, 0, &needed);
    QXMEMAPI_GetLastErrorWithMessage(nullptr, 64, nullptr);
    EXPECT_EQ(buf[0], L'x');

    // An unknown code is stored like any other; only its text is generic.
    QXMEMAPI_SetLastError(12345);
    EXPECT_EQ(lastMessage(), L"not defined error");
    QXMEMAPI_SetLastError(0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), 0);
    EXPECT_EQ(lastMessage(), L"");
}

TEST_F(Card, CreationFailures)
{
    Volume_Param p = params(8);
    EXPECT_EQ(QXMEMAPI_CreateVolume(nullptr, &p), -1);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -5);
    EXPECT_EQ(QXMEMAPI_CreateVolume(root.c_str(), nullptr), -1);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -5);
    // Not a card volume: no device information.
    std::wstring elsewhere = widen(dir.path);
    EXPECT_EQ(QXMEMAPI_CreateVolume(elsewhere.c_str(), &p), -1);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -5);
    // A card without a catalogue.
    qxtest::TempDir empty;
    qxtest::writeCardImage(empty.path, {});
    // The fixture always writes a catalogue, here an empty one, so it is removed to leave a card
    // description without it.
    std::remove((empty.path + "/files/FileEntries.bin").c_str());
    std::wstring emptyRoot = widen(empty.path + "/files");
    EXPECT_EQ(QXMEMAPI_CreateVolume(emptyRoot.c_str(), &p), -1);
    // Here -1 is the error code as well as the returned handle.
    EXPECT_EQ(QXMEMAPI_GetLastError(), -1);
    EXPECT_NE(lastMessage().find(L"FileEntries.bin"), std::wstring::npos);
    // Other calls fail with -4 while no volume exists.
    uint64_t size;
    EXPECT_EQ(QXMEMAPI_GetFileSize(0, L"/Clip/C0001.MXF", &size), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);
    EXPECT_EQ(QXMEMAPI_CloseVolume(0), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);
}

TEST_F(Card, SizesComeFromTheCatalogue)
{
    create();
    // The rows show that names match without regard to case, that both eyes of the 3D clip have
    // the same size, and that a clip in a sub-folder is not found without its folder:
    // /Clip/A001.MXF gives 1000 while /Clip/SUB/A001.MXF succeeds.
    struct Case {
        const wchar_t* path;
        DODI_BOOL ok;
        uint64_t size;
        DODI_ERROR error;
    } cases[] = {
        {L"/Clip/C0001.MXF", -1, 380395056, 0},
        {L"/clip/c0002_l.mxf", -1, 380395056, 0},
        {L"/Clip/C0002_R.MXF", -1, 380395056, 0},
        {L"/Clip/SUB/A001.MXF", -1, 1020950064, 0},
        {L"/Clip/A001.MXF", 0, 0, 1000},
        {L"/Clip/BAD.MXF", 0, 0, -8},
        {L"", 0, 0, -5},
    };
    for (const Case& c : cases) {
        // Successful rows leave the stored error alone, so without this reset they would see one
        // left by an earlier call.
        QXMEMAPI_SetLastError(0);
        // Starting from zero lets the failing rows show that no size was delivered.
        uint64_t size = 0;
        EXPECT_EQ(QXMEMAPI_GetFileSize(0, c.path, &size), c.ok) << std::wstring(c.path).size();
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(QXMEMAPI_GetLastError(), c.error);
    }
    uint64_t size;
    // The one volume has handle 0, so 1 is an invalid handle even though the path is good.
    EXPECT_EQ(QXMEMAPI_GetFileSize(1, L"/Clip/C0001.MXF", &size), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);
    EXPECT_EQ(QXMEMAPI_GetFileSize(0, L"/Clip/C0001.MXF", nullptr), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -5);
    EXPECT_EQ(QXMEMAPI_GetFileSize(0, nullptr, &size), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -5);
}

TEST_F(Card, OpeningRefusals)
{
    create();
    // Each row breaks one rule. Write access is refused even for a clip that exists, a wild card
    // gives -5 and not the 1000 of an unknown name, and a wrong extension or top folder gives -9.
    struct Case {
        DODI_HANDLE volume;
        const wchar_t* path;
        uint32_t access;
        uint32_t disposition;
        DODI_ERROR error;
        const wchar_t* message; // start of the last error's message
    } cases[] = {
        {0, L"/Clip/C0001.MXF", kRead | kWrite, QXMEM_OPEN_EXISTING, -8, L"API call was denied because volume is corrupt"},
        {0, L"/Clip/C0001.MXF", kWrite, QXMEM_CREATE_NEW, -8, L"API call was denied"},
        {0, L"/Clip/C0001.MXF", 0, QXMEM_OPEN_EXISTING, -5, L"API call was passed some other invalid parameter."},
        {0, L"/Clip/NOPE.MXF", kRead, QXMEM_OPEN_EXISTING, 1000, L" (file name \"/Clip/NOPE.MXF\" is not registed on FileEntries) @"},
        {0, L"/Clip/C0001.stp", kRead, QXMEM_OPEN_EXISTING, -9, L"API call was passed a invalid filename"},
        {0, L"/Media/C0001.MXF", kRead, QXMEM_OPEN_EXISTING, -9, L"API call was passed a invalid filename"},
        {0, L"/C0001.MXF", kRead, QXMEM_OPEN_EXISTING, -9, L"API call"},
        {0, L"/CLIP/A*.MXF", kRead, QXMEM_OPEN_EXISTING, -5, L" (file name \"/CLIP/A*.MXF\" includes wild card character) @"},
        {0, L"/Clip/BAD.MXF", kRead, QXMEM_OPEN_EXISTING, -8, L" (file name \"/Clip/BAD.MXF\"(/Clip/BAD.stp) is not supported) @"},
        {0, L"", kRead, QXMEM_OPEN_EXISTING, -5, L"API call"},
        {0, nullptr, kRead, QXMEM_OPEN_EXISTING, -5, L"API call"},
        {1, L"/Clip/C0001.MXF", kRead, QXMEM_OPEN_EXISTING, -4, L"API call was passed an invalid handle."},
    };
    for (const Case& c : cases) {
        QXMEMAPI_SetLastError(0);
        EXPECT_EQ(QXMEMAPI_CreateFile(c.volume, c.path, c.access, 1, nullptr, c.disposition), -1);
        EXPECT_EQ(QXMEMAPI_GetLastError(), c.error) << (c.path ? std::wstring(c.path).size() : 0);
        std::wstring m = lastMessage();
        // Only the start is compared, since the messages with a detail part carry on after the @.
        EXPECT_EQ(m.substr(0, std::wcslen(c.message)), c.message);
    }
    // Nothing was left open by the refusals: the first successful open gets handle 1.
    EXPECT_EQ(open(L"/Clip/C0001.MXF"), 1);
}

TEST_F(Card, OpenClipLimitAndHandleNumbers)
{
    // With room for two open clips, the third open below must fail until one is closed.
    create(2);
    EXPECT_EQ(open(L"/Clip/C0001.MXF"), 1);
    EXPECT_EQ(open(L"/clip/c0001.mxf"), 2); // one clip twice is two handles
    EXPECT_EQ(open(L"/Clip/C0002_L.MXF"), -1);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -8);
    // For a close, -1 means success, while the same value from an open means failure.
    EXPECT_EQ(QXMEMAPI_CloseHandle(1), -1);
    EXPECT_EQ(QXMEMAPI_CloseHandle(1), 0); // the handle is gone
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);
    // Closing handle 1 made room, but its number is not given out again, and the refused open used
    // none, so the next is 3.
    EXPECT_EQ(open(L"/Clip/C0002_L.MXF"), 3);

    // A new volume counts from 1 again.
    EXPECT_EQ(QXMEMAPI_CloseVolume(0), -1);
    create(0);
    EXPECT_EQ(open(L"/Clip/C0001.MXF"), 1);
    EXPECT_EQ(open(L"/Clip/C0001.MXF"), -1); // a limit of 0 lets only the first open through
    EXPECT_EQ(QXMEMAPI_GetLastError(), -8);
}

TEST_F(Card, ReadsAreUnsupportedAndErrorsPersist)
{
    create();
    DODI_HANDLE h = open(L"/Clip/C0001.MXF");
    ASSERT_EQ(h, 1);
    char buf[64];
    uint32_t count = 77;
    EXPECT_EQ(QXMEMAPI_ReadFile(h, buf, sizeof buf, 0, &count), 0);
    // The file opens, but reading its content is refused as unsupported, with the operation named
    // at the start of the message.
    EXPECT_EQ(QXMEMAPI_GetLastError(), -6);
    EXPECT_EQ(lastMessage().substr(0, 9), L" (Read) @");
    // The count started at 77, so a failed read does write it, as zero.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QXMEMAPI_ReadFile(h, nullptr, 4, 0, &count), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -5);
    // No open returned 42, so the handle lookup fails with -4, unlike the null buffer above.
    EXPECT_EQ(QXMEMAPI_ReadFile(42, buf, 4, 0, &count), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);
    EXPECT_EQ(QXMEMAPI_ReadFile(-1, buf, 4, 0, &count), 0);

    // A success leaves the last failure in place.
    uint64_t size = 0;
    EXPECT_EQ(QXMEMAPI_GetFileSize(0, L"/Clip/C0001.MXF", &size), -1);
    // This -4 was left by the read with handle -1 above, which the successful size query did not
    // clear.
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);

    // A second creation is refused and leaves the open files alone.
    Volume_Param p = params(8);
    EXPECT_EQ(QXMEMAPI_CreateVolume(root.c_str(), &p), -1);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -3001);
    // The close succeeds because the refused creation did not replace the volume or its handles.
    EXPECT_EQ(QXMEMAPI_CloseHandle(h), -1);

    // Closing the volume closes what is open; old handles are then unknown.
    DODI_HANDLE h2 = open(L"/Clip/SUB/A001.MXF");
    // Numbering goes on within the same volume although handle 1 is closed.
    EXPECT_EQ(h2, 2);
    EXPECT_EQ(QXMEMAPI_CloseVolume(0), -1);
    EXPECT_EQ(QXMEMAPI_ReadFile(h2, buf, 4, 0, &count), 0);
    EXPECT_EQ(QXMEMAPI_GetLastError(), -4);
    EXPECT_EQ(QXMEMAPI_CloseHandle(h2), 0);
}

TEST(Exports, DllMainAnswersOne)
{
    // The entry point answers 1 for success, unlike the -1 of the API functions.
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
}

namespace {

// Everything the engine's logger copy wrote below this test's QX_ROOT.
std::string logText()
{
    std::string all;
    const char* root = std::getenv("QX_ROOT");
    std::filesystem::path folder = std::filesystem::path(root ? root : "") / "Library/Logs/QXMEM4MAC";
    std::error_code ec;
    // With the error code overload, a missing log folder gives no entries instead of an exception,
    // and the result is an empty string. Files come in no fixed order, so callers should look for
    // single lines and not for a sequence.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(e.path());
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

} // namespace

// Write access fails with one history line without a reason part; a failed read writes its line.
TEST_F(Card, HistoryAndFailureLines)
{
    create();
    std::string file = dir.path + "/files/Clip/C0001.MXF";
    // The disposition picks the wording: CREATE_ALWAYS is logged as creating the file,
    // OPEN_EXISTING as opening it.
    EXPECT_EQ(open(L"/Clip/C0001.MXF", kWrite, QXMEM_CREATE_ALWAYS), -1);
    EXPECT_EQ(open(L"/Clip/C0001.MXF", kWrite | kRead, QXMEM_OPEN_EXISTING), -1);
    char buf[4];
    uint32_t count;
    EXPECT_EQ(QXMEMAPI_ReadFile(42, buf, 4, 0, &count), 0);
    std::string log = logText();
    // The failed handle -1 is printed as 32 bits, 0xFFFFFFFF, and the path is the volume root
    // followed by the path given to the call.
    EXPECT_NE(log.find("Creating the file failed. File: " + file + " Handle: 0xFFFFFFFF Error: -8\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Opening the file failed. File: " + file + " Handle: 0xFFFFFFFF Error: -8\n"), std::string::npos);
    // Handle 42 is 0x2A. It belongs to no open file, so the line can name only the volume root.
    EXPECT_NE(log.find("Reading the file failed. File: " + dir.path + "/files Handle: 0x0000002A Error: -4\n"),
              std::string::npos);
    // Read-only opens and closes write no history line.
    DODI_HANDLE h = open(L"/Clip/C0001.MXF");
    EXPECT_EQ(QXMEMAPI_CloseHandle(h), -1);
    // The log is shared by the whole program run, so these two checks also fail if an earlier test
    // wrote such a line.
    EXPECT_EQ(logText().find("the file started"), std::string::npos);
    EXPECT_EQ(logText().find("Closing the file"), std::string::npos);
}
