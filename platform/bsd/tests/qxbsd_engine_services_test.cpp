// fsctl device information, the volume name attribute and kern.aiothreads over card images.
#include "qxtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cardimage.h"
#include "qxbsd_attrlist.h"
#include "qxbsd_fsctl.h"
#include "qxbsd_sysctl.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own card image in a temporary folder. tmp must stay declared before dir,
// because dir is initialised from tmp.path.
struct CardDir : ::testing::Test {
    qxtest::TempDir tmp{"qxbsd-card"};
    fs::path dir{tmp.path};
    void SetUp() override
    {
        qx::CardImage card;
        card.vendor = "VONQ";
        card.product = "QX-T7";
        card.revision = "2.10";
        card.serialNumber = "SN1234";
        card.mediumUniqueId = "ABCDEFG1234567";
        card.label = "MY CARD \xc3\xa9";
        // Saving also creates the files folder, which the tests pass as the path of the volume.
        card.save(dir.string());
    }
    std::string files() const { return (dir / "files").string(); }
};

// The fields have a fixed width and no closing zero, so the caller gives the length and the
// padding blanks take part in the comparison.
std::string field(const char* p, size_t n)
{
    return std::string(p, n);
}

} // namespace

TEST_F(CardDir, DeviceInformationComesFromCardJsonBlankPadded)
{
    QXMEM_DEVICE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(fsctl(files().c_str(), QXMEMCTL_GET_DEVICE_INFORMATION, &info, 0), 0);
    EXPECT_EQ(field(info.vendorIdentification, 8), "VONQ    ");
    EXPECT_EQ(field(info.productIdentification, 16), "QX-T7           ");
    EXPECT_EQ(field(info.productRevision, 4), "2.10");
    EXPECT_EQ(field(info.serialNumber, 16), "SN1234          ");
    EXPECT_EQ(field(info.mediumUniqueId, 14), "ABCDEFG1234567");
}

TEST_F(CardDir, FsctlRefusesOtherPathsAndCodes)
{
    QXMEM_DEVICE_INFORMATION info;
    struct Case {
        std::string path;
        unsigned long code;
        int err;
    } cases[] = {
        // Other paths go to the volume's file system as an ioctl: nothing answers on these.
        {dir.string(), QXMEMCTL_GET_DEVICE_INFORMATION, ENOTTY},  // the image folder itself
        {(dir / "missing").string(), QXMEMCTL_GET_DEVICE_INFORMATION, ENOENT},
        {"/tmp", QXMEMCTL_GET_DEVICE_INFORMATION, ENOTTY},
        {files(), 0x40047301UL, ENOTTY},
    };
    for (const Case& c : cases) {
        // A call that does not set errno would leave the value of the row before, and three rows
        // expect ENOTTY, so it is cleared for each row.
        errno = 0;
        EXPECT_EQ(fsctl(c.path.c_str(), c.code, &info, 0), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
    // A broken card.json is an I/O error, not a made-up answer.
    std::FILE* f = std::fopen((dir / "card.json").c_str(), "w");
    std::fputs("{not json", f);
    // Closing flushes the text, so the next call finds the broken file on disk.
    std::fclose(f);
    errno = 0;
    EXPECT_EQ(fsctl(files().c_str(), QXMEMCTL_GET_DEVICE_INFORMATION, &info, 0), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(CardDir, VolumeNameIsTheCardLabel)
{
    struct attrlist list = {};
    list.bitmapcount = ATTR_BIT_MAP_COUNT;
    list.volattr = ATTR_VOL_INFO | ATTR_VOL_NAME;
    unsigned char buf[1040];
    ASSERT_EQ(getattrlist(files().c_str(), &list, buf, sizeof buf, 0), 0);
    attrreference_t ref;
    // The reply begins with a 4-byte length, and the reference follows it. It is copied out
    // because a byte buffer promises no alignment for the struct.
    std::memcpy(&ref, buf + 4, sizeof ref);
    // The offset counts from the reference itself, not from the start of the buffer, hence the
    // same + 4 here.
    const char* name = reinterpret_cast<const char*>(buf + 4) + ref.attr_dataoffset;
    EXPECT_STREQ(name, "MY CARD \xc3\xa9");
    // The length counts bytes and the closing zero: 8 ASCII characters, 2 bytes for the accented
    // letter and 1 zero make 11.
    EXPECT_EQ(ref.attr_length, std::strlen("MY CARD \xc3\xa9") + 1);

    errno = 0;
    EXPECT_EQ(getattrlist("/tmp", &list, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, ENOTSUP);
    list.commonattr = 1;
    EXPECT_EQ(getattrlist(files().c_str(), &list, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Sysctl, AioThreadsDefaultOverrideAndWrite)
{
    int v = 0;
    // len is the buffer size on entry and the value's size on return; it stays sizeof(int), so the
    // later calls can reuse it.
    size_t len = sizeof v;
    ::unsetenv("QX_AIOTHREADS");
    ASSERT_EQ(sysctlbyname("kern.aiothreads", &v, &len, nullptr, 0), 0);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(len, sizeof(int));
    ::setenv("QX_AIOTHREADS", "4", 1);
    ASSERT_EQ(sysctlbyname("kern.aiothreads", &v, &len, nullptr, 0), 0);
    EXPECT_EQ(v, 4);
    ::setenv("QX_AIOTHREADS", "lots", 1);
    ASSERT_EQ(sysctlbyname("kern.aiothreads", &v, &len, nullptr, 0), 0);
    // A text that is not a number falls back to the default.
    EXPECT_EQ(v, 16);

    int nv = 32;
    // The variable still holds "lots" here, so the 32 read back can only come from this write. The
    // default is checked earlier because nothing in this test takes a written value back.
    ASSERT_EQ(sysctlbyname("kern.aiothreads", nullptr, nullptr, &nv, sizeof nv), 0);
    ASSERT_EQ(sysctlbyname("kern.aiothreads", &v, &len, nullptr, 0), 0);
    EXPECT_EQ(v, 32);
    ::unsetenv("QX_AIOTHREADS");

    errno = 0;
    EXPECT_EQ(sysctlbyname("kern.nosuch", &v, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // Two bytes cannot hold the int, and the call must fail instead of cutting the value short.
    size_t small = 2;
    EXPECT_EQ(sysctlbyname("kern.aiothreads", &v, &small, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
}
