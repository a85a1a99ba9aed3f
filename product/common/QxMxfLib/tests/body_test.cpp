// Byte ranges, the memory sink, the KLV writers, the raw segment cache and the edit unit
// renderer over small hand-made clips.
#include <gtest/gtest.h>

#include <boost/iostreams/stream.hpp>
#include <cstdio>
#include <aio.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "CatalogueFixture.h"
#include "DODIExtent.h"
#include "MXFEditUnitRenderer.h"
#include "MemorySink.h"
#include "RawCache.h"
#include "RawItemCaches.h"
#include "SDKException.h"
#include "qxbsd_sysctl.h"
#include "xercesc_x/xstring.h"

using namespace VFAMCORE;
namespace fs = std::filesystem;

namespace {

typedef DODIExtent::LargeExtent X;

void setAio(bool on)
{
    int v = on ? 16 : 0;
    ASSERT_EQ(sysctlbyname("kern.aiothreads", nullptr, nullptr, &v, sizeof v), 0);
}

long errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const SDKException& e) {
        return e.error();
    }
    return 0;
}

std::string textOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const SDKException& e) {
        return e.what();
    }
    return "";
}

// A small SStP-like clip: 25 frame/s, 10 frames a segment, one audio channel, 512-byte data items,
// 2048-byte frame slots with a 1000-byte picture at 512.
std::shared_ptr<HEADER_INFO> smallClip(uint32_t frames, uint32_t invalid = 0)
{
    auto h = std::make_shared<HEADER_INFO>();
    initHeaderInfo(h.get());
    h->raw_file_path = L"/Clip/T.stp";
    h->mxf_file_path = L"/Clip/T.mxf";
    h->is_supported = DODI_TRUE;
    h->frame_rate_type = FRAMERATE_25;
    h->frames_per_segment = 10;
    h->video_frames_per_segment = 10;
    h->audio_channel_num = 1;
    h->audio_area_size = 61440;
    h->frame_metadata_size = 512;
    h->metadata_area_size = 10 * 512;
    h->picture_data_size = 1000;
    h->picture_max_size = 1000;
    h->picture_offset_in_slot = 512;
    h->frame_slot_size = 2048;
    h->scanning_type = 1;
    h->pixel_type = 1;
    h->video_codec_type = 1;
    h->dimension_type = 1;
    h->video_area_size = 10 * 2048;
    h->segment_size = h->audio_area_size + h->metadata_area_size + h->video_area_size;
    h->frame_num = frames;
    h->invalid_frame_num = invalid;
    h->edit_unit_size = 512 + 1536 + 6144 + 512;
    h->body_offset = 4096;
    h->body_length = uint64_t(frames) * h->edit_unit_size;
    h->footer_offset = h->body_offset + h->body_length;
    return h;
}

uint8_t patternByte(uint64_t i)
{
    return uint8_t((i * 2654435761u) >> 11);
}

// The raw file of a clip: every byte from the pattern, or a sparse file of zeros.
std::string writeRaw(const std::string& root, const HEADER_INFO& h, bool pattern = true)
{
    const uint64_t segments = (uint64_t(h.frame_num) + h.invalid_frame_num + h.frames_per_segment - 1) / h.frames_per_segment;
    const uint64_t size = 2048 + segments * h.segment_size;
    std::string path = root + xercesc_x::w2c(h.raw_file_path);
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    if (pattern) {
        std::vector<uint8_t> bytes(size);
        for (uint64_t i = 0; i < size; ++i)
            bytes[i] = patternByte(i);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(size));
    } else {
        EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    }
    ::close(fd);
    return path;
}

class Body : public ::testing::Test {
protected:
    void SetUp() override { setAio(true); }
    void TearDown() override { setAio(true); }
    std::wstring root() const { return xercesc_x::c2w(dir.path); }
    qxtest::TempDir dir;
};

} // namespace

TEST(BodyExtent, TrimTable)
{
    struct Case {
        X a, b, want;
    } cases[] = {
        {{0, 10}, {10, 5}, {0, 0}},   {{0, 10}, {5, 10}, {5, 5}},   {{3, 4}, {0, 100}, {3, 4}},
        {{7, 0}, {0, 100}, {7, 0}},   {{5, 10}, {0, 8}, {5, 3}},    {{20, 5}, {0, 20}, {20, 0}},
        {{0, 100}, {40, 0}, {0, 0}},  {{0, 100}, {40, 10}, {40, 10}},
    };
    for (const Case& c : cases) {
        X r = DODIExtent::trim(c.a, c.b);
        EXPECT_EQ(r.offset, c.want.offset) << c.a.offset << "+" << c.a.length << " & " << c.b.offset << "+" << c.b.length;
        EXPECT_EQ(r.length, c.want.length) << c.a.offset << "+" << c.a.length << " & " << c.b.offset << "+" << c.b.length;
    }
}

TEST(BodyExtent, MemorySinkAppendsThroughAStream)
{
    std::vector<uint8_t> v = {1, 2};
    MemorySink sink(&v);
    EXPECT_EQ(sink.write("abc", 0), 0);
    EXPECT_EQ(v.size(), 2u);
    {
        boost::iostreams::stream<MemorySink> out(&v);
        out.write("\x00xyz", 4);
    }
    EXPECT_EQ(v, (std::vector<uint8_t>{1, 2, 0, 'x', 'y', 'z'}));
}

TEST_F(Body, KLVWriters)
{
    auto h = smallClip(5);
    auto r = MXFEditUnitRenderer::create(h, 65536, 4, 0, root());
    RawCache& c = *r->rawCache();
    std::vector<uint8_t> buf(2000, 0xEE);
    const uint8_t value[57] = {9};
    // 57-byte value: key, 83 00 00 39, value.
    EXPECT_EQ(c.KLVWrite(buf.data(), buf.size(), KLVKey(buf.data() + 1000), 57, value), 77u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 16, buf.begin() + 21), (std::vector<uint8_t>{0x83, 0, 0, 0x39, 9}));

    // Fill items: from 512 a whole 512-byte item (value 492); from 492 one of 532.
    struct Fill {
        uint64_t written, size, value;
    } fills[] = {{512, 512, 492}, {492, 532, 512}, {132, 380, 360}, {0, 512, 492}, {491, 21, 1}};
    for (const Fill& f : fills) {
        std::fill(buf.begin(), buf.end(), 0xEE);
        EXPECT_EQ(c.KLVWriteFiller(buf.data(), buf.size(), f.written, 512), f.size) << f.written;
        EXPECT_EQ(buf[7], 0x02);
        EXPECT_EQ(buf[16], 0x83);
        EXPECT_EQ(uint64_t(buf[17]) << 16 | buf[18] << 8 | buf[19], f.value);
        EXPECT_EQ(buf[20 + f.value - 1], 0) << "value bytes are zero";
        EXPECT_EQ(buf[20 + f.value], 0xEE) << "nothing written past the item";
    }
    // A length above 0xFFFFFF takes the 8-byte form.
    std::vector<uint8_t> big(0x1000000 + 100);
    EXPECT_EQ(c.KLVWrite(big.data(), big.size(), KLVKey(big.data()), 0x1000000, nullptr), 24u + 0x1000000);
    EXPECT_EQ(std::vector<uint8_t>(big.begin() + 16, big.begin() + 24),
              (std::vector<uint8_t>{0x87, 0, 0, 0, 0x01, 0, 0, 0}));
    // No room: refused before anything is written.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(errorOf([&] { c.KLVWrite(buf.data(), 76, KLVKey(buf.data() + 100), 57, value); }), DODI_ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { c.KLVWrite(buf.data(), 10, KLVKey(buf.data() + 100), 0, value); }), DODI_ERROR_INTERNAL);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_NE(textOf([&] { c.KLVWrite(buf.data(), 100, KLVKey(buf.data() + 100), uint64_t(1) << 56, value); })
                  .find("invalid length(72057594037927936) on write klv (key = \"0xEE "),
              std::string::npos);
    EXPECT_EQ(errorOf([&] { c.KLVWriteFiller(buf.data(), 100, 0, 512); }), DODI_ERROR_INTERNAL);
}

// What update reads: one piece for a segment's first run, slots only when the head is there, two
// pieces inside a segment, and never more than four pieces.
TEST_F(Body, UpdateReadsAndRecycles)
{
    auto h = smallClip(45);
    writeRaw(dir.path, *h);
    auto r = MXFEditUnitRenderer::create(h, 65536, 4, 0, root());
    RawCache& c = *r->rawCache();
    const uint64_t head = h->audio_area_size + h->metadata_area_size;

    c.update(0, 4, DODI_TRUE);
    ASSERT_EQ(c.size(), 1u);
    RAW_CACHE_SEGMENT p = c.segments().front();
    EXPECT_EQ(p.cache_type, 3u);
    EXPECT_EQ(p.frame_offset, 0u);
    EXPECT_EQ(p.frame_num, 4u);
    EXPECT_EQ(p.data->size(), head + 4 * 2048);
    EXPECT_EQ((*p.data)[0], patternByte(2048));

    // Head cached, frames 4..7 not: a hit for type 1, a miss for type 2, then only slots read.
    EXPECT_EQ(c.find(4, 4, 1, nullptr, DODI_TRUE), DODI_TRUE);
    EXPECT_EQ(c.find(4, 4, 2, nullptr, DODI_TRUE), DODI_FALSE);
    c.update(4, 4, DODI_TRUE);
    ASSERT_EQ(c.size(), 2u);
    p = c.segments().front();
    EXPECT_EQ(p.cache_type, 2u);
    EXPECT_EQ(p.frame_offset, 4u);
    EXPECT_EQ(p.data->size(), 4 * 2048u);
    EXPECT_EQ((*p.data)[0], patternByte(2048 + head + 4 * 2048));

    // Inside segment 1: head, then slots.
    c.update(12, 3, DODI_TRUE);
    ASSERT_EQ(c.size(), 4u);
    auto it = c.segments().begin();
    EXPECT_EQ(it->cache_type, 2u);
    EXPECT_EQ(it->frame_offset, 12u);
    EXPECT_EQ((*it->data)[0], patternByte(2048 + h->segment_size + head + 2 * 2048));
    ++it;
    EXPECT_EQ(it->cache_type, 1u);
    EXPECT_EQ(it->segment_no, 1u);

    // A fifth piece recycles the least recently used one (the first read) and its buffer.
    auto oldest = c.segments().back().data;
    c.update(20, 4, DODI_FALSE);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c.segments().front().cache_type, 3u);
    EXPECT_EQ(c.segments().front().data, oldest);
    EXPECT_EQ(c.find(0, 1, 2, nullptr, DODI_FALSE), DODI_FALSE);
    RAW_CACHE_SEGMENT got;
    EXPECT_EQ(c.find(21, 2, 2, &got, DODI_TRUE), DODI_TRUE);
    EXPECT_EQ((*got.data)[head + 2048], patternByte(2048 + 2 * h->segment_size + head + 2048));

    r->free();
    EXPECT_EQ(c.size(), 0u);
    r->free(); // an empty cache returns at once
}

// Paired slots: odd first frames start at the even frame before; an odd clamped count reads the
// last slot only up to the end of its first picture element.
TEST_F(Body, PairedSlotReadInfo)
{
    auto h = smallClip(15);
    h->scanning_type = 2;
    h->pixel_type = 0;
    h->picture_offset_in_slot = 1024;
    auto r = MXFEditUnitRenderer::create(h, 65536, 4, 0, root());
    const uint64_t base = 2048 + h->audio_area_size + h->metadata_area_size;
    struct Case {
        uint64_t frame, count, F, N, offset, size;
    } cases[] = {
        {0, 4, 0, 4, base, 2 * 2048},
        {3, 2, 2, 4, base + 2048, 2 * 2048},
        {2, 3, 2, 4, base + 2048, 2 * 2048},
        {5, 1, 4, 2, base + 2 * 2048, 2048},
        {14, 1, 14, 1, base + h->segment_size + 2 * 2048, 1024 + 20 + 1000},
        {13, 2, 12, 3, base + h->segment_size + 2048, 2048 + 1024 + 20 + 1000},
    };
    for (const Case& c : cases) {
        uint64_t F, N, o, s;
        r->rawCache()->getVideoReadInfo(c.frame, c.count, &F, &N, &o, &s);
        EXPECT_EQ(F, c.F) << c.frame;
        EXPECT_EQ(N, c.N) << c.frame;
        EXPECT_EQ(o, c.offset) << c.frame;
        EXPECT_EQ(s, c.size) << c.frame;
    }
    uint64_t x;
    EXPECT_NE(textOf([&] { r->rawCache()->getVideoReadInfo(0, 1, &x, &x, nullptr, &x); })
                  .find("pointer (read_offset_) is NULL"),
              std::string::npos);
}

// The items of one edit unit: sizes, keys, the continuity count across 0xFFFF, the package UMID
// of each eye, the bitmap without audio, and no read past a piece.
TEST_F(Body, ItemsOfAnEditUnit)
{
    auto h = smallClip(65540);
    h->material_umid_tail[8] = 0x31;
    writeRaw(dir.path, *h, false);
    auto r = MXFEditUnitRenderer::create(h, 1 << 20, 10, 0, root());
    auto cache = std::make_shared<ByteBuffer>();
    X e;
    r->renderWithByteOffset(cache, e, h->body_offset + 65534 * h->edit_unit_size + 7);
    EXPECT_EQ(e, X(int64_t(h->body_offset + 65534 * h->edit_unit_size), 6 * int64_t(h->edit_unit_size)));
    for (uint64_t k = 0; k < 3; ++k) {
        const uint8_t* eu = cache->data() + k * h->edit_unit_size;
        const uint8_t* pack = eu + 20;
        EXPECT_EQ(pack[5] << 8 | pack[6], int((65534 + k) % 65536));
        EXPECT_EQ(pack[0], 0x5E);
        EXPECT_EQ(pack[1], 0x04);
        EXPECT_EQ(eu[97 + 19], 0x31 ^ 0x08);
        EXPECT_EQ(eu[148], 0x83);
        EXPECT_EQ(eu[150] << 8 | eu[151], 360);
        EXPECT_EQ(eu[512 + 16], 0); // the picture element as recorded (zeros here)
        // Sound item at 2048: 25 frame/s gives 5760 bytes of audio and a 6144-byte item.
        EXPECT_EQ(eu[2048 + 13], 1);
        EXPECT_EQ(eu[2048 + 17] << 16 | eu[2048 + 18] << 8 | eu[2048 + 19], 5760);
    }
    r->free();

    // The eyes of a 3D clip: UMID byte 16 and the data item's place in the metadata area.
    for (uint32_t dim : {2u, 3u}) {
        auto g = smallClip(12);
        g->dimension_type = dim;
        g->metadata_area_size = 2 * 10 * 512;
        g->segment_size = g->audio_area_size + g->metadata_area_size + g->video_area_size;
        g->audio_channel_num = 0;
        g->edit_unit_size = 512 + 1536 + 512;
        g->body_length = 12 * g->edit_unit_size;
        g->footer_offset = g->body_offset + g->body_length;
        writeRaw(dir.path, *g);
        auto q = MXFEditUnitRenderer::create(g, 1 << 20, 10, 0, root());
        q->renderWithByteOffset(cache, e, g->body_offset + 3 * g->edit_unit_size);
        const uint8_t* eu = cache->data();
        EXPECT_EQ(eu[20], 0x5A);
        EXPECT_EQ(eu[97 + 19], (dim == 2 ? 0x04 : 0x02) ^ 0x08);
        const uint64_t r3 = 3;
        const uint64_t at = 2048 + g->audio_area_size + (dim == 2 ? 2 * r3 + 1 : 2 * r3) * 512;
        EXPECT_EQ(eu[512 + 1536], patternByte(at));
        EXPECT_EQ(eu[512 + 1536 + 511], patternByte(at + 511));
        q->free();
    }
}

// Offsets outside the body, a missing raw file (tried again on the next render), and a run
// length of 0, which renders one edit unit at a time.
TEST_F(Body, RendererEdges)
{
    auto h = smallClip(25, 3);
    auto r = MXFEditUnitRenderer::create(h, 65536, 10, 0, root());
    auto cache = std::make_shared<ByteBuffer>();
    X e;
    EXPECT_EQ(errorOf([&] { r->renderWithByteOffset(cache, e, h->footer_offset); }), DODI_ERROR_NOT_FOUND);
    EXPECT_EQ(errorOf([&] { r->renderWithByteOffset(cache, e, h->body_offset - 1); }), DODI_ERROR_NOT_FOUND);
    EXPECT_EQ(errorOf([&] { r->renderWithByteOffset(nullptr, e, h->body_offset); }), DODI_ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { r->renderWithByteOffset(cache, e, h->body_offset); }), DODI_ERROR_OPEN);
    EXPECT_FALSE(r->opened());
    writeRaw(dir.path, *h);
    r->renderWithByteOffset(cache, e, h->body_offset);
    EXPECT_TRUE(r->opened());
    // Edit unit 0 is raw frame 3: the run stops at the segment's end (7 frames), and the next
    // segment is being read ahead.
    EXPECT_EQ(e, X(int64_t(h->body_offset), 7 * int64_t(h->edit_unit_size)));
    auto pieces = [&] {
        std::vector<std::pair<uint32_t, uint64_t>> v;
        for (const RAW_CACHE_SEGMENT& p : r->rawCache()->segments())
            v.push_back({p.cache_type, p.frame_offset});
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(pieces(), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 3}, {2, 3}, {3, 10}}));
    // The last run is the last raw frame alone (frame 27 of segment 2), and nothing is read
    // ahead after it; its two reads recycle the least recently used piece, the unused read-ahead.
    r->renderWithByteOffset(cache, e, h->footer_offset - 1);
    EXPECT_EQ(e, X(int64_t(h->footer_offset - h->edit_unit_size), int64_t(h->edit_unit_size)));
    EXPECT_EQ(pieces(), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 3}, {1, 27}, {2, 3}, {2, 27}}));
    r->free();

    EXPECT_EQ(errorOf([&] { MXFEditUnitRenderer::create(h, 0, 4, 0, root()); }), DODI_ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { MXFEditUnitRenderer::create(nullptr, 1, 4, 0, root()); }), DODI_ERROR_INTERNAL);

    auto zero = MXFEditUnitRenderer::create(h, 65536, 0, 0, root());
    EXPECT_EQ(zero->runLength(), 1u);
    uint64_t offset = h->body_offset, runs = 0;
    while (offset < h->footer_offset && runs < 100) {
        zero->renderWithByteOffset(cache, e, offset);
        EXPECT_EQ(uint64_t(e.length), h->edit_unit_size);
        offset = uint64_t(e.end());
        ++runs;
    }
    EXPECT_EQ(runs, 25u);
    zero->free();
}

// No read outlives its buffer: a renderer dropped with read-ahead in flight (and without free)
// leaves no request running, and free keeps going past a failed read.
TEST_F(Body, ReadsEndBeforeTheirBuffersGo)
{
    auto h = smallClip(40);
    h->frame_slot_size = 4 << 20; // large slots keep the reads busy for a while
    h->video_area_size = 10 * h->frame_slot_size;
    h->segment_size = h->audio_area_size + h->metadata_area_size + h->video_area_size;
    writeRaw(dir.path, *h, false);
    int caught = 0;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::shared_ptr<FileAsyncObject>> objs;
        {
            auto r = MXFEditUnitRenderer::create(h, 64 << 20, 10, 0, root());
            if (round == 0) {
                // A render leaves its read-ahead running.
                auto cache = std::make_shared<ByteBuffer>();
                X e;
                r->renderWithByteOffset(cache, e, h->body_offset);
            } else {
                for (uint64_t s = 0; s < 4; ++s)
                    r->rawCache()->update(s * 10, 10, DODI_FALSE);
            }
            for (const RAW_CACHE_SEGMENT& p : r->rawCache()->segments()) {
                objs.push_back(p.async_obj);
                caught += FileAccess::faBusy(p.async_obj.get());
            }
        }
        for (auto& o : objs)
            EXPECT_FALSE(FileAccess::faBusy(o.get()));
    }
    std::printf("reads in flight when their renderer went: %d\n", caught);

    // A read-ahead past the end of a cut recording fails only when waited for; free logs it and
    // still empties the cache.
    std::string raw = dir.path + "/Clip/T.stp";
    fs::resize_file(raw, 2048 + h->segment_size + 100);
    for (bool aio : {true, false}) {
        setAio(aio);
        auto r = MXFEditUnitRenderer::create(h, 1 << 20, 10, 0, root());
        r->rawCache()->update(20, 10, DODI_FALSE);
        r->rawCache()->update(30, 10, DODI_FALSE);
        EXPECT_EQ(r->rawCache()->size(), 2u);
        EXPECT_NO_THROW(r->free());
        EXPECT_EQ(r->rawCache()->size(), 0u);
    }
}
