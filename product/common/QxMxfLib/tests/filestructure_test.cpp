// The file structure manager and the clip reader's open, size, seek and close.
#include <gtest/gtest.h>

#include <cstring>

#include "CatalogueFixture.h"
#include "FileStructureManager.h"
#include "xercesc_x/xstring.h"

using namespace VFAMCORE;

namespace {

// Builds a fresh card image for each test, holding one good record, C0001, and one named BAD whose
// model type byte is zeroed. BAD is therefore listed in the catalogue but refused, which lets the
// tests tell an unsupported file from a missing one.
struct Manager : ::testing::Test {
    qxtest::TempDir dir;
    std::shared_ptr<FileStructureManager> manager;
    _SystemProf_Param param;
    void SetUp() override
    {
        RAW_FILE_ENTRY bad = qxtest::sstpRecord("BAD");
        bad.bytes[RAW_FILE_ENTRY::MODEL_TYPE] = 0;
        qxtest::writeCardImage(dir.path, qxtest::catalogueBytes({qxtest::sstpRecord("C0001"), bad}));
        // The struct member has no initialiser, so its plain fields would hold indeterminate
        // values without this.
        std::memset(&param, 0, sizeof param);
        manager = FileStructureManager::create(xercesc_x::c2w(dir.path + "/files"), param);
    }
};

// Runs f and returns the code carried by its SDKException, or 0 when f returns normally, so a
// refusal that fails to happen shows up as a mismatch. Other exception types pass through, and
// what keeps its old text when nothing is thrown.
long codeOf(const std::function<void()>& f, std::string* what = nullptr)
{
    try {
        f();
    } catch (const SDKException& e) {
        if (what)
            *what = e.what();
        return e.error();
    }
    return 0;
}

// Cuts at the last " @", so an earlier one inside the message survives; without one, rfind gives
// npos and the whole string comes back.
std::string text(const std::string& what)
{
    return what.substr(0, what.rfind(" @"));
}

} // namespace

TEST_F(Manager, OpenAndSizeRefusals)
{
    std::string what;
    uint64_t size = 0;
    EXPECT_EQ(codeOf([&] { manager->createFile(L"/CLIP/A*.MXF"); }, &what), DODI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(text(what), " (file name \"/CLIP/A*.MXF\" includes wild card character)");
    EXPECT_EQ(codeOf([&] { manager->createFile(L"/Clip/X?.MXF"); }), DODI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(codeOf([&] { manager->createFile(L""); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (length of str(filename_) is 0)");
    EXPECT_EQ(codeOf([&] { manager->GetFileSize(L"/Clip/none.mxf", &size); }, &what), DODI_ERROR_NOT_FOUND);
    EXPECT_EQ(text(what), " (file name \"/Clip/none.mxf\" is not registed on FileEntries)");
    // The path differs in case from the stored /Clip/BAD.stp and is still found, hence access
    // denied and not "not found".
    EXPECT_EQ(codeOf([&] { manager->GetFileSize(L"/clip/bad.mxf", &size); }, &what), DODI_ERROR_ACCESS_DENIED);
    EXPECT_EQ(text(what), " (file name \"/clip/bad.mxf\"(/Clip/BAD.stp) is not supported)");
    EXPECT_EQ(codeOf([&] { manager->createFile(L"/clip/bad.mxf"); }), DODI_ERROR_ACCESS_DENIED);
    // The file exists, so only the null result pointer can cause the failure.
    EXPECT_EQ(codeOf([&] { manager->GetFileSize(L"/Clip/C0001.MXF", nullptr); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (pointer (filesize) is NULL)");
    EXPECT_EQ(codeOf([&] { manager->CloseHandle(nullptr); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (invalid shared pointer (obj_))");
    EXPECT_EQ(codeOf([&] { FileStructureManager::create(L"", param); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (length of str(rootPath_) is 0)");
}

TEST_F(Manager, ReaderSeeksWithinAndPastTheFile)
{
    auto reader = std::dynamic_pointer_cast<ClipReader>(manager->createFile(L"/clip/c0001.mxf"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->fileName(), L"/clip/c0001.mxf");
    EXPECT_EQ(reader->fileSize(), 380395056);
    EXPECT_EQ(reader->getParent(), manager);
    int64_t at = -1;
    EXPECT_EQ(reader->Seek(-10, &at, DODI_SEEK_SET), 0);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(reader->Seek(0, nullptr, DODI_SEEK_END), 380395056);
    EXPECT_EQ(reader->Seek(100, nullptr, DODI_SEEK_CUR), 380395156); // past the end is kept
    // 380395156 - 500000000 is negative, so the position stops at 0.
    EXPECT_EQ(reader->Seek(-500000000, nullptr, DODI_SEEK_CUR), 0);
    EXPECT_EQ(reader->Seek(7, nullptr, static_cast<_DODI_WHENCE>(9)), 0);
    // File size plus INT64_MAX does not fit in 64 bits; the sum has to saturate, not wrap to a
    // negative position.
    EXPECT_EQ(reader->Seek(INT64_MAX, nullptr, DODI_SEEK_END), INT64_MAX);
    EXPECT_EQ(reader->Seek(INT64_MIN, nullptr, DODI_SEEK_CUR), 0);
    manager->CloseHandle(reader);

    // The reader keeps its manager only weakly.
    std::weak_ptr<FileStructureManager> weak = manager;
    // Drops the fixture's reference while reader is still alive, so a strong reference inside the
    // reader would keep expired() false.
    manager.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(reader->getParent());
}

TEST_F(Manager, ReaderArgumentChecks)
{
    // A valid description lets each call below break exactly one argument.
    auto info = manager->catalogue()->getHeaderInfo(L"/Clip/C0001.MXF");
    std::string what;
    EXPECT_EQ(codeOf([&] { ClipReader::create(nullptr, L"/r", L"/n", info, param); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (invalid shared pointer (parent_))");
    EXPECT_EQ(codeOf([&] { ClipReader::create(manager, L"", L"/n", info, param); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (length of str(rootPath_) is 0)");
    EXPECT_EQ(codeOf([&] { ClipReader::create(manager, L"/r", L"", info, param); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (length of str(fileName_) is 0)");
    EXPECT_EQ(codeOf([&] { ClipReader::create(manager, L"/r", L"/n", nullptr, param); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_EQ(text(what), " (invalid shared pointer (HeaderInfo_))");
}
