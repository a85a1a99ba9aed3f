// Raw file access: opens, reads, asynchronous reads with their fallback, device information and
// the volume label of a card image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "CatalogueFixture.h"
#include "FileAccess.h"
#include "SDKException.h"
#include "qxbsd_fsctl.h"
#include "qxbsd_sysctl.h"
#include "xercesc_x/xstring.h"

using namespace VFAMCORE;
using namespace VFAMCORE::FileAccess;

namespace {

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + (i >> 8));
    return v;
}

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

struct RawFile : ::testing::Test {
    qxtest::TempDir dir;
    std::vector<uint8_t> bytes = pattern(300000);
    std::wstring path;
    void SetUp() override
    {
        qxtest::writeFile(dir.path + "/raw.stp", bytes);
        path = xercesc_x::c2w(dir.path + "/raw.stp");
    }
    void TearDown() override { ::unsetenv("QX_AIOTHREADS"); }
};

} // namespace

TEST_F(RawFile, OpenSeekAndReadErrors)
{
    std::string what;
    std::wstring missing = path + L".none";
    EXPECT_EQ(codeOf([&] { faOpenRead(missing); }, &what), DODI_ERROR_OPEN);
    EXPECT_EQ(what.substr(0, what.find(" @")), " (file open error \"" + xercesc_x::w2c(missing) + "\")");
    int fd = faOpenRead(path);
    EXPECT_EQ(codeOf([&] { faSeek(fd, -1); }, &what), DODI_ERROR_SEEK);
    EXPECT_EQ(faSeek(fd, 299990), 299990);
    uint8_t buf[64];
    int64_t got = -1;
    EXPECT_EQ(faSoftRead(fd, 64, buf, &got), 10);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(faSoftRead(fd, 64, buf, &got), 0);
    faSeek(fd, 299990);
    EXPECT_EQ(codeOf([&] { faRead(fd, 20, buf); }), DODI_ERROR_READ);
    faClose(fd);
    EXPECT_EQ(codeOf([&] { faSoftRead(fd, 4, buf, nullptr); }, &what), DODI_ERROR_READ);
    EXPECT_EQ(what.substr(0, what.find(" @")), " (read data error)");
}

// Both modes read the same bytes, in chunks, from any offset; a read of 0 bytes completes at once.
TEST_F(RawFile, AsyncAndSyncReadsGiveTheFileBytes)
{
    for (const char* threads : {"16", "4"}) {
        ::setenv("QX_AIOTHREADS", threads, 1);
        FileAccessAttribute attr;
        int fd = faAsycOpenRead(path, attr);
        EXPECT_EQ(attr.useAio, std::string(threads) == "16");
        std::vector<uint8_t> buf(200000, 0);
        FileAsyncObject obj;
        faAsyncRead(fd, &obj, attr, 200000, 1234, buf.data(), DODI_FALSE, 65536);
        if (!attr.useAio) {
            // Without enough aio threads nothing is read until the wait.
            EXPECT_EQ(obj.done, 0u);
            EXPECT_FALSE(obj.complete);
        }
        faWaitAsyncIO(fd, &obj, attr, 65536);
        EXPECT_TRUE(obj.complete);
        EXPECT_EQ(obj.done, 200000u);
        EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 1234, 200000), 0) << threads;
        EXPECT_EQ(attr.aioFailures, 0u);

        FileAsyncObject none;
        faAsyncRead(fd, &none, attr, 0, 0, buf.data(), DODI_FALSE, 65536);
        EXPECT_TRUE(none.complete || none.done == none.total);
        faWaitAsyncIO(fd, &none, attr, 65536);
        EXPECT_TRUE(none.complete);
        faClose(fd);
    }
}

// Read-ahead queues the whole range, up to the ring's chunks, so the system reads it all before
// anybody waits; a longer range gets the rest at the wait. A read-ahead that runs into the end
// of the file keeps the bytes before it and fails when waited for.
TEST_F(RawFile, ReadAheadQueuesEveryChunk)
{
    ::setenv("QX_AIOTHREADS", "16", 1);
    FileAccessAttribute attr;
    int fd = faAsycOpenRead(path, attr);
    ASSERT_TRUE(attr.useAio);
    auto settle = [](FileAsyncObject& o) {
        for (int i = 0; i < 5000 && faBusy(&o); ++i)
            ::usleep(1000);
    };
    struct Case {
        uint32_t size, chunk;
        size_t before; // bytes in place before the wait
    } cases[] = {
        {200000, 50000, 200000},                                          // four chunks
        {290000, 20000, 20000 * FileAsyncObject::kQueue},                // more than the ring holds
        {120000, 1000000, 120000},                                        // one chunk
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.size, 0);
        FileAsyncObject obj;
        faAsyncRead(fd, &obj, attr, c.size, 7, buf.data(), DODI_FALSE, c.chunk);
        settle(obj);
        EXPECT_FALSE(faBusy(&obj));
        EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 7, c.before), 0) << c.size;
        faWaitAsyncIO(fd, &obj, attr, c.chunk);
        EXPECT_TRUE(obj.complete);
        EXPECT_FALSE(obj.inFlight);
        EXPECT_EQ(obj.done, c.size);
        EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 7, c.size), 0) << c.size;
    }
    EXPECT_EQ(attr.aioFailures, 0u);

    std::vector<uint8_t> buf(100000, 0);
    FileAsyncObject cut;
    faAsyncRead(fd, &cut, attr, 100000, 230000, buf.data(), DODI_FALSE, 30000); // the file ends at 300000
    settle(cut);
    EXPECT_EQ(codeOf([&] { faWaitAsyncIO(fd, &cut, attr, 30000); }), DODI_ERROR_READ);
    EXPECT_FALSE(faBusy(&cut));
    EXPECT_FALSE(cut.inFlight);
    EXPECT_EQ(cut.done, 70000u);
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 230000, 70000), 0);

    // Dropped before the wait, a read-ahead leaves nothing queued.
    FileAsyncObject dropped;
    faAsyncRead(fd, &dropped, attr, 200000, 0, buf.data(), DODI_FALSE, 10000);
    faQuiesce(&dropped);
    EXPECT_FALSE(faBusy(&dropped));
    EXPECT_FALSE(dropped.inFlight);
    EXPECT_EQ(dropped.queued, 0u);
    faClose(fd);
}

// A range past the end fails as a read error instead of waiting for ever; the first aio failure
// falls back to a synchronous read of the rest, the second turns aio off for the file.
TEST_F(RawFile, ShortFileIsAReadErrorAndAioFailuresFallBack)
{
    ::setenv("QX_AIOTHREADS", "16", 1);
    FileAccessAttribute attr;
    int fd = faAsycOpenRead(path, attr);
    ASSERT_TRUE(attr.useAio);
    std::vector<uint8_t> buf(100000);
    FileAsyncObject obj;
    EXPECT_EQ(codeOf([&] { faAsyncRead(fd, &obj, attr, 100000, 250000, buf.data(), DODI_TRUE, 65536); }),
              DODI_ERROR_READ);
    EXPECT_EQ(attr.aioFailures, 1u);
    EXPECT_TRUE(attr.useAio);
    EXPECT_EQ(obj.done, 50000u); // the synchronous fallback went on from where aio stopped
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 250000, 50000), 0);
    EXPECT_EQ(codeOf([&] { faAsyncRead(fd, &obj, attr, 100000, 250000, buf.data(), DODI_TRUE, 65536); }),
              DODI_ERROR_READ);
    EXPECT_EQ(attr.aioFailures, 2u);
    EXPECT_FALSE(attr.useAio);
    faClose(fd);
}

// faReadAt reads exactly the range or fails; the read-ahead's own descriptor outlives the one it
// was made from, so queued advice never reaches a closed or reused descriptor.
TEST_F(RawFile, ReadAtAndTheReadAheadDescriptor)
{
    int fd = faOpenRead(path);
    std::vector<uint8_t> buf(5000, 0);
    faReadAt(fd, buf.data(), buf.size(), 123456);
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 123456, buf.size()), 0);
    EXPECT_EQ(codeOf([&] { faReadAt(fd, buf.data(), 20, 299990); }), DODI_ERROR_READ);
    // Destinations a few bytes ahead of the file offset within a page take another way in pieces:
    // the same bytes, wherever the buffer lies, and the same error at the file's end.
    std::vector<uint8_t> big(bytes.size() + 2 * 4096);
    uint8_t* page = big.data() + (4096 - reinterpret_cast<uintptr_t>(big.data()) % 4096);
    for (uint64_t offset : {uint64_t(0), uint64_t(20), uint64_t(4095)})
        for (uint64_t ahead : {0, 1, 20, 63, 64, 2048}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", ahead " + std::to_string(ahead));
            uint8_t* to = page + (offset + ahead) % 4096;
            const uint64_t size = bytes.size() - offset;
            std::memset(to, 0xee, size);
            faReadAt(fd, to, size, offset);
            EXPECT_EQ(std::memcmp(to, bytes.data() + offset, size), 0);
            EXPECT_EQ(codeOf([&] { faReadAt(fd, to, size - 100, offset + 200); }), DODI_ERROR_READ);
        }

    auto ahead = std::make_shared<ReadAheadFile>(fd);
    ASSERT_TRUE(ahead->valid());
    EXPECT_NE(ahead->fd(), fd);
    faReadAheadQueued(ahead, 0, bytes.size());
    faClose(fd);
    struct stat a = {}, b = {};
    ASSERT_EQ(::fstat(ahead->fd(), &a), 0);
    ASSERT_EQ(::stat((dir.path + "/raw.stp").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    for (int i = 0; i < 200; ++i)
        faReadAheadQueued(ahead, uint64_t(i) * 4096, 4096); // beyond the backlog: dropped
    // Forgotten, the queue holds it no more: the descriptor closes with the caller's reference,
    // not whenever the thread gets round to it.
    faReadAheadForget(ahead);
    EXPECT_EQ(ahead.use_count(), 1);
    const int own = ahead->fd();
    ahead.reset();
    EXPECT_EQ(::fcntl(own, F_GETFD), -1);
    faReadAheadForget(nullptr);
}

TEST(VolumeServices, DeviceInformationAndLabelFromACardImage)
{
    qxtest::TempDir dir;
    qxtest::writeCardImage(dir.path, qxtest::catalogueBytes({}), "CARD \xC3\xA9", "QX00042 CARD01");
    std::wstring root = xercesc_x::c2w(dir.path + "/files");
    QXMEM_DEVICE_INFORMATION info;
    ASSERT_EQ(faFsctlOnce(root, QXMEMCTL_GET_DEVICE_INFORMATION, &info, sizeof info), DODI_ERROR_NONE);
    EXPECT_EQ(std::string(info.mediumUniqueId, 14), "QX00042 CARD01");
    std::wstring label = L"old";
    EXPECT_EQ(faGetVolumeLabel(root, label), DODI_ERROR_NONE);
    EXPECT_EQ(label, L"CARD \u00e9");

    // Outside a mounted volume and a card image both fail with -5 and an empty label.
    std::wstring elsewhere = xercesc_x::c2w(dir.path);
    EXPECT_EQ(faFsctlOnce(elsewhere, QXMEMCTL_GET_DEVICE_INFORMATION, &info, sizeof info), DODI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(faGetVolumeLabel(elsewhere, label), DODI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(label, L"");
}

TEST(VolumeServices, JoinExecutablePath)
{
    char buf[4096];
    EXPECT_EQ(faJoinExecutablePath(buf, sizeof buf, "lib.so"), DODI_ERROR_NONE);
    EXPECT_NE(std::string(buf).find("/lib.so"), std::string::npos);
    EXPECT_EQ(faJoinExecutablePath(buf, 3, "lib.so"), DODI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(faJoinExecutablePath(nullptr, 3, "x"), DODI_ERROR_INVALID_PARAMETER);
}
