// Handle table, the engine's exception, the byte helpers and the error tables.
#include <gtest/gtest.h>

#include <cstring>

#include "DODIErrorMessages.h"
#include "MXFHelpers.h"
#include "object.h"

using namespace VFAMCORE;

namespace {

// The smallest object the handle table can hold. Objects are made through adopt, which returns the
// shared pointer.
struct Thing : object {
    static std::shared_ptr<Thing> create() { return adopt(new Thing); }
};

// Overrides nothing and passes an empty parent, so the calls reach the base class's own behaviour.
struct Reader : GenericReaderWriter {
    Reader() : GenericReaderWriter({}) {}
    static std::shared_ptr<Reader> create() { return adopt(new Reader); }
};

// Returns 0 when nothing is thrown, and then leaves the text as it was, so a reused string can
// still hold an earlier message. Other exception types pass through to the test.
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

} // namespace

TEST(ObjectMap, HandlesCountOnAndAreNeverReused)
{
    object_map map;
    auto a = Thing::create(), b = Thing::create(), c = Thing::create();
    // An object has handle -1 until a map takes it in.
    EXPECT_EQ(a->handle(), -1);
    EXPECT_EQ(map.insert(a), 0);
    EXPECT_EQ(map.insert(b), 1);
    std::string what;
    // The refused insert uses up no handle: the next object gets 2, even though the map was
    // emptied in between.
    EXPECT_EQ(codeOf([&] { map.insert(a); }, &what), DODI_ERROR_INTERNAL);
    EXPECT_NE(what.find("cannot insert an object that already has a handle"), std::string::npos);
    a.reset();
    b.reset();
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.insert(c), 2);
    // The map must hold the last reference, or erase would refuse the object as still in use.
    c.reset();
    map.erase(2);
}

TEST(ObjectMap, EraseRefusesAnObjectStillInUse)
{
    object_map map;
    long h = map.insert(Thing::create());
    // This second reference is what makes the erase fail. A refused erase leaves the entry in
    // place, so the same handle works once the reference is gone.
    std::shared_ptr<object> held = map.find(h);
    std::string what;
    EXPECT_EQ(codeOf([&] { map.erase(h); }, &what), DODI_ERROR_OPERATION_IN_PROGRESS);
    EXPECT_NE(what.find("handle in use"), std::string::npos);
    EXPECT_EQ(map.size(), 1u);
    held.reset();
    map.erase(h);
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(codeOf([&] { map.find(h); }, &what), DODI_ERROR_INVALID_HANDLE);
    EXPECT_NE(what.find("handle not found"), std::string::npos);
    EXPECT_EQ(codeOf([&] { map.erase(99); }), DODI_ERROR_INVALID_HANDLE);
}

TEST(ObjectMap, WarnsAboutObjectsLeftAtDestruction)
{
    // The inner scope destroys the map while the error output is still being captured. The capture
    // ends when its text is fetched, so the singular case starts a new one.
    testing::internal::CaptureStderr();
    {
        object_map map;
        map.insert(Thing::create());
        map.insert(Thing::create());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: 2 objects were not explicitly released\n");
    testing::internal::CaptureStderr();
    {
        object_map map;
        map.insert(Thing::create());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: 1 object was not explicitly released\n");
}

TEST(SDKExceptionText, MessageThenBaseNameAndLine)
{
    // An empty message drops the brackets as well, and a null file name leaves the name empty but
    // keeps the line number.
    struct Case {
        const char* file;
        std::string message;
        std::string text;
    } cases[] = {
        {"/a/b/Reader.cpp", "bad", " (bad) @Reader.cpp:12"},
        {"/a/b/Reader.cpp", "", " @Reader.cpp:12"},
        {"Plain.cpp", "x", " (x) @Plain.cpp:12"},
        {nullptr, "x", " (x) @:12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SDKException(c.file, 12, DODI_ERROR_READ, c.message).what(), c.text);
    // Wide text is converted to UTF-8, so the single character becomes the two bytes C3 A9.
    SDKException wide("f.cpp", 3, DODI_ERROR_OPEN, std::wstring(L"\u00e9"));
    EXPECT_STREQ(wide.what(), " (\xC3\xA9) @f.cpp:3");
    EXPECT_EQ(wide.error(), DODI_ERROR_OPEN);
    // A message that cannot be converted still makes an exception.
    SDKException broken("f.cpp", 4, DODI_ERROR_OPEN, std::wstring(L"a\xD800" L"b"));
    // The lone surrogate is replaced by a question mark, and the text around it is kept.
    EXPECT_STREQ(broken.what(), " (a?b) @f.cpp:4");
}

TEST(GenericReaderWriterBase, UnofferedOperationsAreUnsupported)
{
    auto r = Reader::create();
    uint8_t buf[4];
    uint32_t done;
    std::string what;
    EXPECT_EQ(codeOf([&] { r->Read(buf, 4, &done); }, &what), DODI_ERROR_UNSUPPORTED_OPERATION);
    // The message names the refused operation; the file and line after it are not compared.
    EXPECT_EQ(what.substr(0, 7), " (Read)");
    EXPECT_EQ(codeOf([&] { r->Seek(0, nullptr, DODI_SEEK_SET); }), DODI_ERROR_UNSUPPORTED_OPERATION);
    EXPECT_EQ(codeOf([&] { r->Write(buf, 4, &done); }), DODI_ERROR_UNSUPPORTED_OPERATION);
    EXPECT_EQ(r->GetFileType(), 1);
    EXPECT_FALSE(r->getParent());
}

TEST(MXFHelpers, FillSizesAndLengths)
{
    EXPECT_EQ(MXF::getFilledSize(100, 512, 0), 512);
    // A gap must be 0 or at least 20 bytes, the size of an empty filler's key and length. After
    // 500 only 12 bytes are left to 512, so the size goes on to 1024.
    EXPECT_EQ(MXF::getFilledSize(500, 512, 0), 1024);
    EXPECT_EQ(MXF::getFilledSize(512, 512, 0), 512);
    EXPECT_EQ(MXF::getFilledSize(0, 0, 0), 0);
    uint8_t item[24] = {};
    // The length follows the 16-byte key. 0x83 announces three more bytes, here 00 01 00, so the
    // value is 256 and the field takes 4 bytes.
    item[16] = 0x83; item[17] = 0; item[18] = 1; item[19] = 0;
    EXPECT_EQ(MXF::readMXFLength(item), 256u);
    EXPECT_EQ(MXF::readMXFLSize(item), 4u);
    item[16] = 0x80;
    EXPECT_EQ(MXF::readMXFLength(item), 128u);
    uint8_t len[4];
    MXF::setLength(0x123456, 4, len);
    EXPECT_EQ(std::memcmp(len, "\x83\x12\x34\x56", 4), 0);
    EXPECT_TRUE(MXF::isAchievableFiller(10, 10));
    // From 10 to 29 is a gap of 19 bytes, one too few; 30 leaves exactly 20.
    EXPECT_FALSE(MXF::isAchievableFiller(10, 29));
    EXPECT_TRUE(MXF::isAchievableFiller(10, 30));
}

TEST(MXFHelpers, FillerItem)
{
    std::vector<uint8_t> buf(600, 0xAA);
    // The filler covers 100 to 512, so it is 412 bytes long: 20 of key and length and 392 of
    // zeros. The 0xAA beyond shows that nothing was written past its end.
    EXPECT_EQ(MXF::addFiller(100, buf.data(), 2, 512, 0), 412);
    const uint8_t key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf.data(), key, 16), 0);
    EXPECT_EQ(buf[16], 0x83);
    EXPECT_EQ((buf[17] << 16) | (buf[18] << 8) | buf[19], 392);
    EXPECT_EQ(buf[411], 0);
    EXPECT_EQ(buf[412], 0xAA);
    EXPECT_EQ(MXF::addFiller(512, buf.data(), 2, 512, 0), 0);
    uint8_t be[3];
    EXPECT_EQ(SetBigEndianValue(0x010203, 3, be), be + 3);
    EXPECT_EQ(std::memcmp(be, "\x01\x02\x03", 3), 0);
    // Both parts are divided by their greatest common divisor, 6, and the sign stays on the
    // numerator.
    MXF::MXFRational r = MXF::normalizeMXFRational({-30000, 1002});
    EXPECT_EQ(r.numerator, -5000);
    EXPECT_EQ(r.denominator, 167);
}

TEST(ErrorTables, MessagesAndReasons)
{
    // The exact count means that adding or removing a table entry has to be matched here.
    EXPECT_EQ(errorMessageCount(), 107u);
    struct Case {
        long code;
        const wchar_t* message;
        const wchar_t* reason;
    } cases[] = {
        {0, L"", nullptr},
        {-1003, L"not defined error", nullptr},
        {-8, L"API call was denied because volume is corrupt", nullptr},
        {1000, L"No object found in searching.", L"The file is not found."},
        {-3001, L"Volume is already created", nullptr},
        {-3007, L"Unsupported Files", L"The file is unsupported."},
        {-1308, L"Video essence file read error.", nullptr},
        {-9999, L"Not implemented.", nullptr},
        {12345, L"not defined error", nullptr},
    };
    // Every code has a message, with unlisted ones sharing the same text, but the reason may be
    // null and callers have to allow for that.
    for (const Case& c : cases) {
        EXPECT_STREQ(errorMessage(c.code), c.message) << c.code;
        if (c.reason)
            EXPECT_STREQ(errorReason(c.code), c.reason) << c.code;
        else
            EXPECT_EQ(errorReason(c.code), nullptr) << c.code;
    }
}
