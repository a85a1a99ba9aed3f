// The clip reader's read path over a card that qxcard writes: any byte range equals the same
// slice of the whole file, the body-cache policy and its counter, and reads that fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BodyCachePolicy.h"
#include "CatalogueFixture.h"
#include "FileAccess.h"
#include "FileStructureManager.h"
#include "MXFByteRangeCaches.h"
#include "MXFEditUnitRenderer.h"
#include "SDKException.h"
#include "qxtest.h"

using namespace VFAMCORE;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// The reader's log and caches stay below a QX_ROOT of this program's own.
[[maybe_unused]] const std::string& g_readPathTestRoot = qxtest::EnsureRoot();

_SystemProf_Param profile(uint32_t maxSstp = 100, uint32_t midSstp = 50)
{
    _SystemProf_Param p;
    std::memset(&p, 0, sizeof p);
    std::wcsncpy(p.mediaUniqueId, L"QX12345", 7);
    std::wcsncpy(p.volumeLabel, L"QXCARD", 64);
    Ini_Param_& i = p.iniParam;
    i.maxReadUnitSize = 1u << 20;
    i.maxHQVideoCacheFrameNum = i.maxSQVideoCacheFrameNum = i.maxLiteVideoCacheFrameNum = 3;
    i.maxSstpHQBodyCacheNum = i.maxSstpSQBodyCacheNum = i.maxSstpLiteBodyCacheNum = maxSstp;
    i.midSstpHQBodyCacheNum = i.midSstpSQBodyCacheNum = i.midSstpLiteBodyCacheNum = midSstp;
    i.maxRAWHQBodyCacheNum = i.maxRAWSQBodyCacheNum = i.maxRAWLiteBodyCacheNum = 7;
    return p;
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

uint32_t handleCount()
{
    std::lock_guard<std::mutex> lock(g_mutexForHandleCount);
    return g_handleCountForCache;
}

class ReadPath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qxtest::TempDir();
        std::string cmd = std::string(QXCARD_EXE) + " make " + s_dir->path + " --pictures pattern --force >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(g_mutexForHandleCount);
        g_handleCountForCache = 0;
    }

    static std::string files() { return s_dir->path + "/files"; }
    std::shared_ptr<FileStructureManager> manager(const _SystemProf_Param& p = profile())
    {
        return FileStructureManager::create(wide(files()), p);
    }
    static std::shared_ptr<ClipReader> open(const std::shared_ptr<FileStructureManager>& m, const wchar_t* name)
    {
        return std::dynamic_pointer_cast<ClipReader>(m->createFile(name));
    }
    static void checkDirectReads(FileStructureManager& m, const wchar_t* name);
    static Bytes readAt(ClipReader& r, int64_t offset, uint32_t length, uint32_t* done = nullptr)
    {
        Bytes b(length ? length : 1, 0xEE);
        uint32_t got = 0xFFFFFFFF;
        r.Seek(offset, nullptr, DODI_SEEK_SET);
        r.Read(b.data(), length, &got);
        if (done)
            *done = got;
        b.resize(got);
        return b;
    }
    static Bytes whole(ClipReader& r)
    {
        Bytes all;
        for (int64_t at = 0;;) {
            Bytes part = readAt(r, at, 1u << 20);
            if (part.empty())
                return all;
            all.insert(all.end(), part.begin(), part.end());
            at += int64_t(part.size());
        }
    }

    static qxtest::TempDir* s_dir;
};

qxtest::TempDir* ReadPath::s_dir = nullptr;

// Every virtual file of the sample card: its size, then ranges across the region boundaries and
// at random, in one reader and in a fresh one (a cold body cache).
TEST_F(ReadPath, AnyRangeEqualsTheSameSliceOfTheWholeFile)
{
    auto m = manager();
    const wchar_t* names[] = {L"/Clip/A001.mxf", L"/Clip/A002_L.mxf", L"/Clip/A002_R.mxf", L"/Clip/A003.mxf",
                              L"/Clip/SUB/A004.mxf", L"/Clip/A005.mxf", L"/Clip/B001.mxf"};
    std::mt19937_64 rnd(7);
    for (const wchar_t* name : names) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        auto r = open(m, name);
        ASSERT_TRUE(r);
        const Bytes all = whole(*r);
        uint64_t size = 0;
        m->GetFileSize(name, &size);
        ASSERT_EQ(all.size(), size);
        const HEADER_INFO& h = *r->headerInfo();
        ASSERT_EQ(h.header_offset + h.header_length, h.body_offset);
        ASSERT_EQ(h.body_offset + h.body_length, h.footer_offset);
        ASSERT_EQ(h.footer_offset + h.footer_length, size);
        const int64_t hb = int64_t(h.body_offset), bf = int64_t(h.footer_offset), n = int64_t(size);
        struct Range { int64_t offset; uint32_t length; };
        std::vector<Range> ranges = {{0, 1}, {hb - 100, 65536}, {hb - 1, 2}, {hb, 1}, {bf - 7000, 20000},
                                     {bf - 1, 1}, {bf, 16}, {n - 1, 1}, {0, uint32_t(n)},
                                     {int64_t(h.body_offset + h.edit_unit_size) - 3, 6}};
        for (int i = 0; i < 12; ++i)
            ranges.push_back({int64_t(rnd() % uint64_t(n)), uint32_t(1 + rnd() % (3u << 20))});
        auto fresh = open(m, name);
        for (const Range& c : ranges) {
            const int64_t end = std::min<int64_t>(n, c.offset + c.length);
            const Bytes want(all.begin() + c.offset, all.begin() + end);
            EXPECT_EQ(readAt(*r, c.offset, c.length), want) << c.offset << "+" << c.length;
            EXPECT_EQ(r->position(), end);
            EXPECT_EQ(readAt(*fresh, c.offset, c.length), want) << c.offset << "+" << c.length;
        }
        m->CloseHandle(fresh);
        m->CloseHandle(r);
    }
    EXPECT_EQ(handleCount(), 0u);
}

TEST_F(ReadPath, AtOrBeyondTheEndReadsNothingAndKeepsThePosition)
{
    auto m = manager();
    auto r = open(m, L"/Clip/A001.mxf");
    for (int64_t at : {r->fileSize(), r->fileSize() + 1, r->fileSize() + (int64_t(1) << 40)}) {
        uint32_t done = 99;
        EXPECT_TRUE(readAt(*r, at, 4096, &done).empty());
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(r->position(), at);
    }
    uint32_t done = 99;
    EXPECT_EQ(readAt(*r, 0, 0, &done).size(), 0u);
    EXPECT_EQ(done, 0u);
    EXPECT_THROW(r->Read(nullptr, 10, &done), SDKException);
    m->CloseHandle(r);
}

// With MaxSstp 100 and MidSstp 50: four readers get 100, four 50, the ninth 2; a close gives its
// place back. QXRAW and readers that never read are not counted.
TEST_F(ReadPath, BodyCachePolicyCountsSstpReadersAndGivesPlacesBack)
{
    auto m = manager();
    std::vector<std::shared_ptr<ClipReader>> readers;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 9; ++i) {
        readers.push_back(open(m, L"/Clip/A001.mxf"));
        readAt(*readers.back(), 0, 16);
        capacities.push_back(readers.back()->bodyCache()->capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{100, 100, 100, 100, 50, 50, 50, 50, 2}));
    EXPECT_EQ(handleCount(), 8u);

    auto raw = open(m, L"/Clip/B001.mxf");
    readAt(*raw, 0, 16);
    EXPECT_EQ(raw->bodyCache()->capacity(), 7u);
    EXPECT_FALSE(raw->countedForCache());
    auto unread = open(m, L"/Clip/A001.mxf");
    m->CloseHandle(unread);
    m->CloseHandle(raw);
    EXPECT_EQ(handleCount(), 8u);

    m->CloseHandle(readers[2]);
    EXPECT_EQ(handleCount(), 7u);
    m->CloseHandle(readers[2]); // a second close gives nothing back
    EXPECT_EQ(handleCount(), 7u);
    auto next = open(m, L"/Clip/A001.mxf");
    readAt(*next, 0, 16);
    EXPECT_EQ(next->bodyCache()->capacity(), 50u);
    EXPECT_EQ(handleCount(), 8u);

    // A reader released without a close gives its place back too.
    next.reset();
    EXPECT_EQ(handleCount(), 7u);
    for (auto& r : readers)
        m->CloseHandle(r);
    EXPECT_EQ(handleCount(), 0u);

    // A setting of 2 counts nothing.
    auto small = manager(profile(2, 2));
    auto s = open(small, L"/Clip/A001.mxf");
    readAt(*s, 0, 16);
    EXPECT_EQ(s->bodyCache()->capacity(), 2u);
    EXPECT_EQ(handleCount(), 0u);
}

// A first read that fails builds no cache and holds no place in the count; the next read tries
// again and succeeds once the cause is gone.
TEST_F(ReadPath, AFailedFirstReadLeavesTheReaderUsable)
{
    auto m = manager();
    auto good = open(m, L"/Clip/A001.mxf");
    const Bytes want = whole(*good);
    m->CloseHandle(good);

    // A volume of its own: the first volume keeps the header it rendered for the clip.
    auto m2 = manager();
    auto r = open(m2, L"/Clip/A001.mxf");
    const uint32_t model = r->headerInfo()->model_code;
    r->headerInfo()->model_code = 0xFFFF; // the header renderer knows no such recorder
    Bytes b(4096);
    uint32_t done = 99;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(r->Read(b.data(), 4096, &done), SDKException);
        EXPECT_FALSE(r->bodyCache());
        EXPECT_FALSE(r->countedForCache());
        EXPECT_EQ(handleCount(), 0u);
        EXPECT_EQ(r->position(), 0);
    }
    r->headerInfo()->model_code = model;
    EXPECT_EQ(whole(*r), want);
    EXPECT_EQ(handleCount(), 1u);
    m2->CloseHandle(r);
    EXPECT_EQ(handleCount(), 0u);
}

// A raw recording that goes away fails body reads but not header reads; once it is back the same
// reader reads the body again, and its close still gives back its place.
TEST_F(ReadPath, ABodyReadThatFailsKeepsTheReaderAndItsCount)
{
    auto m = manager();
    auto r = open(m, L"/Clip/A005.mxf");
    const HEADER_INFO& h = *r->headerInfo();
    const std::string rawPath = files() + "/Clip/A005.stp", aside = rawPath + ".aside";
    fs::rename(rawPath, aside);
    const Bytes head = readAt(*r, 0, 1000);
    EXPECT_EQ(head.size(), 1000u);
    EXPECT_EQ(handleCount(), 1u);
    Bytes b(4096);
    r->Seek(int64_t(h.body_offset), nullptr, DODI_SEEK_SET);
    EXPECT_THROW(r->Read(b.data(), 4096, nullptr), SDKException);
    EXPECT_EQ(r->position(), int64_t(h.body_offset));
    fs::rename(aside, rawPath);
    const Bytes all = whole(*r);
    EXPECT_EQ(all.size(), uint64_t(r->fileSize()));
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 1000), head);
    m->CloseHandle(r);
    EXPECT_EQ(handleCount(), 0u);
}

// The whole file as the rendered runs give it: header and footer partitions, then every edit
// unit rendered on its own by the renderer.
Bytes renderedRuns(ClipReader& r)
{
    const HEADER_INFO& h = *r.headerInfo();
    Bytes all(h.file_size, 0);
    uint32_t got = 0;
    r.Seek(0, nullptr, DODI_SEEK_SET);
    r.Read(all.data(), uint32_t(h.body_offset), &got); // the header partition only
    r.Seek(int64_t(h.footer_offset), nullptr, DODI_SEEK_SET);
    r.Read(all.data() + h.footer_offset, uint32_t(h.footer_length), &got);
    auto run = std::make_shared<ByteBuffer>();
    for (uint64_t at = h.body_offset; at < h.footer_offset;) {
        DODIExtent::LargeExtent extent;
        r.bodyCache()->renderer()->renderWithByteOffset(run, extent, at);
        std::copy(run->begin(), run->end(), all.begin() + extent.offset);
        at = uint64_t(extent.offset + extent.length);
    }
    return all;
}

// Reads that the body serves straight into the caller's buffer (whole edit units, the partial
// ones of a sequential reader) give the bytes of the rendered runs; a partial edit unit of a read
// that jumps is rendered as a run and kept.
void ReadPath::checkDirectReads(FileStructureManager& m, const wchar_t* name)
{
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    auto open = [&](const wchar_t* n) { return std::dynamic_pointer_cast<ClipReader>(m.createFile(n)); };
    auto reference = open(name);
    readAt(*reference, 0, 1);
    const Bytes runs = renderedRuns(*reference);
    m.CloseHandle(reference);
    const HEADER_INFO& h = *reference->headerInfo();
    const int64_t hb = int64_t(h.body_offset), bf = int64_t(h.footer_offset), eu = int64_t(h.edit_unit_size);
    const int64_t n = int64_t(h.file_size);
    struct Range {
        int64_t offset;
        int64_t length;
    };
    // From inside the header over whole edit units into the footer; from inside an edit unit (a
    // jump: a run) over whole ones into the footer; header, whole edit units and a partial one.
    const Range ranges[] = {{hb - 300, bf - hb + 600}, {hb + eu / 3, bf - hb - eu / 3 + 100},
                            {hb - 10, std::min(bf - hb, 2 * eu + eu / 2)}, {bf - eu / 2, eu / 4}, {0, n}};
    for (const Range& c : ranges) {
        auto r = open(name);
        readAt(*r, n - 1, 1); // the reader's previous read ends elsewhere
        const Bytes got = readAt(*r, c.offset, uint32_t(c.length));
        EXPECT_TRUE(got == Bytes(runs.begin() + c.offset, runs.begin() + c.offset + c.length))
            << c.offset << "+" << c.length;
        m.CloseHandle(r);
    }
    // A sequential reader in requests that cut edit units anywhere.
    for (uint32_t request : {1u << 20, 131072u, 100000u}) {
        auto r = open(name);
        Bytes all;
        for (int64_t at = 0; at < n; at += request) {
            const Bytes part = readAt(*r, at, request);
            all.insert(all.end(), part.begin(), part.end());
        }
        EXPECT_TRUE(all == runs) << request;
        EXPECT_TRUE(r->bodyCache()->entries().empty()) << request;
        m.CloseHandle(r);
    }
    // The same requests in an order a read-ahead may deliver them (after the first, each group
    // of four reversed) are still served straight.
    for (uint32_t request : {1u << 20, 100000u}) {
        auto r = open(name);
        std::vector<int64_t> starts;
        for (int64_t at = 0; at < n; at += request)
            starts.push_back(at);
        for (size_t g = 1; g < starts.size(); g += 4)
            std::reverse(starts.begin() + g, starts.begin() + std::min(g + 4, starts.size()));
        Bytes all(static_cast<size_t>(n));
        for (int64_t at : starts) {
            const Bytes part = readAt(*r, at, request);
            std::copy(part.begin(), part.end(), all.begin() + at);
        }
        EXPECT_TRUE(all == runs) << "reordered " << request;
        EXPECT_TRUE(r->bodyCache()->entries().empty()) << "reordered " << request;
        m.CloseHandle(r);
    }
    // A read that jumps into an edit unit keeps it as a run; rereading it copies from the run.
    auto r = open(name);
    const int64_t at = hb + eu + eu / 2;
    EXPECT_TRUE(readAt(*r, at, 1000) == Bytes(runs.begin() + at, runs.begin() + at + 1000));
    ASSERT_EQ(r->bodyCache()->entries().size(), 1u);
    EXPECT_EQ(r->bodyCache()->entries().front().first.offset, hb + eu);
    EXPECT_TRUE(readAt(*r, hb + eu, uint32_t(eu)) ==
                Bytes(runs.begin() + hb + eu, runs.begin() + hb + 2 * eu));
    EXPECT_EQ(r->bodyCache()->entries().size(), 1u);
    m.CloseHandle(r);
}

TEST_F(ReadPath, DirectReadsGiveTheBytesOfTheRenderedRuns)
{
    auto m = manager();
    for (const wchar_t* name : {L"/Clip/A001.mxf", L"/Clip/A002_R.mxf", L"/Clip/A003.mxf", L"/Clip/SUB/A004.mxf",
                                L"/Clip/B001.mxf"})
        checkDirectReads(*m, name);
}

// Layouts the sample card lacks: paired frame slots, a picture in two halves, raw frames ahead of
// the first edit unit, clips over several segments, QXRAW 3.
TEST_F(ReadPath, DirectReadsOfOtherLayouts)
{
    qxtest::TempDir card;
    const std::string cmd = std::string(QXCARD_EXE) + " make " + card.path + " --force" +
                            " --clip name=P001,scan=2,pixel=0,bitrate=sq,frames=25,invalid=3" +
                            " --clip name=I001,scan=0,pixel=1,bitrate=lite,frames=13" +
                            " --clip name=L001,bitrate=lite,frames=23,invalid=1" +
                            " --clip name=Q001,codec=qxraw3,bitrate=sq,frames=3" +
                            " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto m = FileStructureManager::create(wide(card.path + "/files"), profile());
    for (const wchar_t* name : {L"/Clip/P001.mxf", L"/Clip/I001.mxf", L"/Clip/L001.mxf", L"/Clip/Q001.mxf"}) {
        uint64_t size = 0;
        m->GetFileSize(name, &size);
        ASSERT_GT(size, 0u);
        checkDirectReads(*m, name);
    }
}

// The volume renders a clip's header and footer once, whichever of its readers reads first.
TEST_F(ReadPath, HeaderAndFooterAreRenderedOnceAcrossOpens)
{
    auto m = manager();
    auto first = open(m, L"/Clip/A001.mxf");
    const Bytes want = whole(*first);
    m->CloseHandle(first);
    EXPECT_EQ(m->partitionRenders(), 1u);
    auto second = open(m, L"/Clip/A001.mxf");
    EXPECT_EQ(whole(*second), want);
    m->CloseHandle(second);
    EXPECT_EQ(m->partitionRenders(), 1u);
    auto other = open(m, L"/Clip/A003.mxf");
    readAt(*other, 0, 16);
    m->CloseHandle(other);
    EXPECT_EQ(m->partitionRenders(), 2u);
    // Another volume renders its own.
    auto m2 = manager();
    auto third = open(m2, L"/Clip/A001.mxf");
    EXPECT_EQ(whole(*third), want);
    m2->CloseHandle(third);
    EXPECT_EQ(m2->partitionRenders(), 1u);
}

// A sequential reader never needs raw bytes that were not asked for ahead of it, except at its
// first read, whatever its request size.
TEST_F(ReadPath, ReadAheadStaysAheadOfASequentialReader)
{
    auto m = manager();
    for (const wchar_t* name : {L"/Clip/A001.mxf", L"/Clip/A003.mxf", L"/Clip/B001.mxf"}) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        // Asking the system for every window, and leaving it to the system's own read-ahead.
        for (uint64_t system : {uint64_t(0), uint64_t(64) << 20}) {
            for (uint32_t request : {1u << 20, 131072u}) {
                auto r = open(m, name);
                readAt(*r, 0, 1); // builds the caches
                r->bodyCache()->renderer()->setSystemReadAhead(system);
                for (int64_t at = 0; at < r->fileSize(); at += request)
                    readAt(*r, at, request);
                EXPECT_EQ(r->bodyCache()->renderer()->readAheadMisses(), 1u) << request << " " << system;
                EXPECT_FALSE(r->bodyCache()->renderer()->readsOutOfOrder());
                EXPECT_EQ(r->bodyCache()->renderer()->asksAhead(), system == 0) << request;
                m->CloseHandle(r);
            }
            // The same reader's requests in the order several threads may serve them (after the
            // first, each group of four reversed): still one reader, asked for from here on.
            auto r = open(m, name);
            readAt(*r, 0, 1);
            r->bodyCache()->renderer()->setSystemReadAhead(system);
            const int64_t request = 1 << 20;
            std::vector<int64_t> starts;
            for (int64_t at = 0; at < r->fileSize(); at += request)
                starts.push_back(at);
            for (size_t g = 1; g < starts.size(); g += 4)
                std::reverse(starts.begin() + g, starts.begin() + std::min(g + 4, starts.size()));
            for (int64_t at : starts)
                readAt(*r, at, uint32_t(request));
            EXPECT_EQ(r->bodyCache()->renderer()->readAheadMisses(), 1u) << "reordered " << system;
            EXPECT_EQ(r->bodyCache()->renderer()->readsOutOfOrder(), starts.size() > 2) << system;
            m->CloseHandle(r);
        }
    }
}

// A reader whose recording is not in the page cache gets the window asked for from its first read,
// though its reads come in order and the system's read-ahead would cover two runs.
TEST_F(ReadPath, ReadAheadOfARecordingNotInThePageCacheIsAskedForAtOnce)
{
    const std::string recording = files() + "/Clip/A003.stp";
    const int fd = ::open(recording.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << recording;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    const bool dropped = !FileAccess::faInPageCache(fd, uint64_t(st.st_size) / 2);
    ::close(fd);
    if (!dropped)
        GTEST_SKIP() << "this file system keeps " << recording << " in memory";

    auto m = manager();
    auto r = open(m, L"/Clip/A003.mxf");
    const Bytes header = readAt(*r, 0, 1); // builds the caches; the body is not read yet
    ASSERT_EQ(header.size(), 1u);
    auto renderer = r->bodyCache()->renderer();
    renderer->setSystemReadAhead(uint64_t(64) << 20);
    Bytes got;
    for (int64_t at = 0; at < r->fileSize(); at += 1 << 20) {
        const Bytes b = readAt(*r, at, 1 << 20);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(renderer->asksAhead());
    EXPECT_FALSE(renderer->readsOutOfOrder());
    EXPECT_EQ(renderer->readAheadMisses(), 1u);
    m->CloseHandle(r);

    // The same clip again, its recording now read in: left to the system.
    auto again = open(m, L"/Clip/A003.mxf");
    readAt(*again, 0, 1);
    again->bodyCache()->renderer()->setSystemReadAhead(uint64_t(64) << 20);
    EXPECT_EQ(whole(*again), got);
    EXPECT_FALSE(again->bodyCache()->renderer()->asksAhead());
    m->CloseHandle(again);
}

// The caches alone: argument checks and a copy that does not fit.
TEST(ByteRangeCaches, RejectMissingArgumentsAndShortRooms)
{
    auto info = std::make_shared<HEADER_INFO>();
    EXPECT_THROW(MXFHeaderCache::create(nullptr, info), SDKException);
    EXPECT_THROW(MXFFooterCache::create(nullptr, info), SDKException);
    try {
        MXFBodyCache::create(info, 0, 1, 2, 0, L"/nowhere");
        ADD_FAILURE();
    } catch (const SDKException& e) {
        EXPECT_NE(std::string(e.what()).find("MaxReadUnitSize is zero."), std::string::npos) << e.what();
    }
    EXPECT_THROW(MXFBodyCache::create(nullptr, 1, 1, 2, 0, L"/nowhere"), SDKException);
}

} // namespace
