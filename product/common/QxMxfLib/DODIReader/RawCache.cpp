/*
 * Keeps up to four pieces of a raw recording in memory, each with its own buffer and read state,
 * and writes key-length-value items for the item caches. update asks find which parts of a frame
 * run are missing, and cache_read fetches them through the renderer, recycling the back of the
 * list when it is full. A read must be finished or quiesced before its buffer is reused or freed.
 * The renderer is held weakly, so calls that need it fail once it is gone.
 */
#include "RawCache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "BodyText.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFEditUnitRenderer.h"

namespace VFAMCORE {

namespace {

const uint64_t k2G = uint64_t(1) << 32;
const uint64_t kMaxLength = uint64_t(1) << 56;

} // namespace

void quiesceAsyncObject(FileAsyncObject* obj) noexcept
{
    if (!obj || !obj->inFlight)
        return;
    FileAccess::faQuiesce(obj);
    obj->complete = false;
    obj->done = 0;
}

RawCache::RawCache(const std::shared_ptr<MXFEditUnitRenderer>& renderer, const std::shared_ptr<HEADER_INFO>& info)
    : m_renderer(renderer), m_headerInfo(info)
{
}

RawCache::~RawCache()
{
    drain();
}

std::shared_ptr<RawCache> RawCache::create(const std::shared_ptr<MXFEditUnitRenderer>& eu_render_,
                                           const std::shared_ptr<HEADER_INFO>& HeaderInfo_)
{
    SDK_CHECK_SHARED(eu_render_, "eu_render_");
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    // update, find and getVideoReadInfo divide by this count, so zero is refused before a cache
    // exists.
    if (HeaderInfo_->frames_per_segment == 0)
        BODY_FAIL("no frames per segment on \"" + bodyPathText(HeaderInfo_->mxf_file_path) + "\"");
    return std::shared_ptr<RawCache>(new RawCache(eu_render_, HeaderInfo_));
}

std::shared_ptr<MXFEditUnitRenderer> RawCache::renderer(const char* function, int line) const
{
    std::shared_ptr<MXFEditUnitRenderer> r = m_renderer.lock();
    if (!r)
        failArgument(__FILE__, line, function, "invalid shared pointer (shr_eu_render)");
    return r;
}

bool RawCache::pairedSlots() const
{
    // Here one slot holds two consecutive frames, an even one and the odd one after it.
    return m_headerInfo->scanning_type == 2 && m_headerInfo->pixel_type == 0;
}

// The run must stay inside the segment of frame: slots are read as one contiguous block, and the
// next segment begins with its audio and metadata areas.
void RawCache::update(uint64_t frame, uint64_t count, DODI_BOOL sync)
{
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t s = frame / h.frames_per_segment;
    const bool headCached = find(frame, count, RAW_CACHE_HEAD, nullptr, sync) != DODI_FALSE;
    const bool videoCached = find(frame, count, RAW_CACHE_VIDEO, nullptr, sync) != DODI_FALSE;
    const uint64_t headOffset = kFileHeaderSize + s * h.segment_size;
    const uint64_t headSize = h.audio_area_size + h.metadata_area_size;
    uint64_t F = 0, N = 0, slotOffset = 0, slotSize = 0;
    if (!videoCached)
        getVideoReadInfo(frame, count, &F, &N, &slotOffset, &slotSize);
    // A segment's slots directly follow its head, so when the run starts at the segment's first
    // frame one read from headOffset covers both. With 10 frames per segment that holds for frame
    // 20 but not for frame 23.
    if (!headCached && !videoCached && frame == s * h.frames_per_segment) {
        cache_read(headSize + slotSize, headOffset, s, frame, count, RAW_CACHE_BOTH, sync);
        return;
    }
    if (!headCached)
        cache_read(headSize, headOffset, s, frame, count, RAW_CACHE_HEAD, sync);
    if (!videoCached)
        cache_read(slotSize, slotOffset, s, F, N, RAW_CACHE_VIDEO, sync);
}

DODI_BOOL RawCache::find(uint64_t frame, uint64_t count, uint32_t flags, RAW_CACHE_SEGMENT* out, DODI_BOOL wait)
{
    std::shared_ptr<MXFEditUnitRenderer> r = renderer(__FUNCTION__, __LINE__);
    const uint64_t s = frame / m_headerInfo->frames_per_segment;
    for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
        if ((it->cache_type & flags) != flags)
            continue;
        bool hit = false;
        // Video needs the whole run inside the piece, while a head serves every frame of its
        // segment: with 10 frames per segment, frames 20 to 29 share head 2.
        if ((flags & RAW_CACHE_VIDEO) && it->frame_offset <= frame && frame + count <= it->frame_offset + it->frame_num)
            hit = true;
        else if ((flags & RAW_CACHE_HEAD) && it->segment_no == s)
            hit = true;
        if (!hit)
            continue;
        if (wait) {
            try {
                r->waitAsyncIO(it->async_obj.get());
            } catch (...) {
                // A piece whose read failed is dropped, so that a later call reads it again.
                quiesceAsyncObject(it->async_obj.get());
                m_segments.erase(it);
                throw;
            }
            // Moving the hit to the front leaves the piece used longest ago at the back, where
            // cache_read recycles it. Lookups that do not wait leave the order alone.
            if (it != m_segments.begin())
                m_segments.splice(m_segments.begin(), m_segments, it);
            it = m_segments.begin();
        }
        // The copy shares the buffer with the list, so its bytes stay valid only until cache_read
        // recycles that piece.
        if (out)
            *out = *it;
        return DODI_TRUE;
    }
    return DODI_FALSE;
}

void RawCache::cache_read(uint64_t size, uint64_t offset, uint64_t segment_no, uint64_t frame_offset,
                          uint64_t frame_num, uint32_t cache_type, DODI_BOOL sync)
{
    std::shared_ptr<MXFEditUnitRenderer> r = renderer(__FUNCTION__, __LINE__);
    RAW_CACHE_SEGMENT piece;
    if (m_segments.size() >= kMaxPieces) {
        piece = m_segments.back();
        m_segments.pop_back();
        try {
            r->waitAsyncIO(piece.async_obj.get());
        } catch (const std::exception&) {
            // The old piece's read is over either way; its failure belongs to no caller now.
            DODI_LOG(LOG_WARNING, L"Synchronization errors were ignored.\n");
        }
        quiesceAsyncObject(piece.async_obj.get());
    } else {
        piece.async_obj = std::make_shared<FileAsyncObject>();
        piece.data = std::make_shared<ByteBuffer>();
    }
    piece.cache_type = cache_type;
    piece.segment_no = segment_no;
    piece.frame_offset = frame_offset;
    piece.frame_num = frame_num;
    if (size >= k2G)
        BODY_FAIL(over2GB("size_", static_cast<long long>(size)));
    try {
        // A recycled piece's old bytes are not kept: growing it moves nothing.
        piece.data->clear();
        piece.data->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        std::string path = bodyPathText(m_headerInfo->mxf_file_path);
        DODI_LOG(LOG_ERROR, L"failed to allocate RAW Cache(fileoffset = %d) on \"%s\"",
                 static_cast<int>(static_cast<uint32_t>(offset)), path.c_str());
        SDK_THROW(DODI_ERROR_INTERNAL, path);
    }
    try {
        r->readFile(piece.data->data(), size, offset, piece.async_obj.get(), sync);
        if (sync)
            r->waitAsyncIO(piece.async_obj.get());
    } catch (...) {
        quiesceAsyncObject(piece.async_obj.get());
        throw;
    }
    // Listed only after the read was issued without error; when sync is off, a later failure shows
    // up in find or in the wait before recycling.
    m_segments.push_front(piece);
}

void RawCache::getVideoReadInfo(uint64_t frame, uint64_t count, uint64_t* read_frame_offset_,
                                uint64_t* read_frame_num_, uint64_t* read_offset_, uint64_t* read_size_) const
{
    SDK_CHECK_POINTER(read_frame_offset_, "read_frame_offset_");
    SDK_CHECK_POINTER(read_frame_num_, "read_frame_num_");
    SDK_CHECK_POINTER(read_offset_, "read_offset_");
    SDK_CHECK_POINTER(read_size_, "read_size_");
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t s = frame / h.frames_per_segment;
    const uint64_t r = frame - s * h.frames_per_segment;
    const uint64_t base = kFileHeaderSize + s * h.segment_size + h.audio_area_size + h.metadata_area_size;
    if (!pairedSlots()) {
        *read_frame_offset_ = frame;
        *read_frame_num_ = count;
        *read_offset_ = base + r * h.frame_slot_size;
        *read_size_ = count * h.frame_slot_size;
        return;
    }
    uint64_t F = frame, N = count;
    // Widen the run to whole pairs: frame 13 with count 3 becomes F = 12, N = 4, and frame 4 with
    // count 3 becomes F = 4, N = 4.
    if (frame % 2) {
        F = frame - 1;
        N = count + 1;
    }
    if (N % 2)
        N += 1;
    const uint64_t end = uint64_t(h.frame_num) + h.invalid_frame_num;
    // The recording may end in the middle of a pair: with end = 7, frame 6 and count 1 are widened
    // to N = 2 and cut back to 1. A start at or past the end gives 0.
    if (F + N > end)
        N = end > F ? end - F : 0;
    *read_frame_offset_ = F;
    *read_frame_num_ = N;
    *read_offset_ = base + (r / 2) * h.frame_slot_size;
    *read_size_ = (N / 2) * h.frame_slot_size;
    // An odd N reads the last slot only as far as the end of its first picture, including the 20
    // bytes ahead of the picture data.
    if (N % 2)
        *read_size_ += h.picture_offset_in_slot + 20 + h.picture_data_size;
}

void RawCache::free()
{
    std::shared_ptr<MXFEditUnitRenderer> r = m_renderer.lock();
    if (!r) {
        // Without the renderer nothing can be waited for through it; still no read may outlive
        // its buffer.
        drain();
        // The lock has just failed, so this call ends in the expired-pointer failure instead of
        // reaching the loop.
        renderer(__FUNCTION__, __LINE__);
    }
    while (!m_segments.empty()) {
        RAW_CACHE_SEGMENT piece = m_segments.back();
        m_segments.pop_back();
        try {
            r->waitAsyncIO(piece.async_obj.get());
        } catch (const std::exception&) {
            DODI_LOG(LOG_WARNING, L"Synchronization errors were ignored.\n");
        }
        quiesceAsyncObject(piece.async_obj.get());
    }
}

void RawCache::drain() noexcept
{
    for (RAW_CACHE_SEGMENT& piece : m_segments)
        quiesceAsyncObject(piece.async_obj.get());
    m_segments.clear();
}

// Writes the 16-byte key, a length field of 4 or 8 bytes and the value, and returns the bytes
// used. Length 57 gives 83 00 00 39 and 77 bytes in all; length 0x1000000 gives 87 00 00 00 01 00
// 00 00.
uint64_t RawCache::KLVWrite(uint8_t* dest, uint64_t destsize, const KLVKey& key, uint64_t length,
                            const uint8_t* value) const
{
    SDK_CHECK_POINTER(dest, "dest");
    if (destsize >= k2G)
        BODY_FAIL(over2GB("destsize", static_cast<long long>(destsize)));
    if (length >= kMaxLength) {
        char hex[16 * 5 + 1];
        hex[0] = '\0';
        for (size_t i = 0; i < 16; ++i)
            std::snprintf(hex + i * 5, 6, "0x%02X ", key[i]);
        BODY_FAIL("invalid length(" + std::to_string(length) + ") on write klv (key = \"" + hex + "\") of file \"" +
                  bodyPathText(m_headerInfo->mxf_file_path) + "\"");
    }
    if (destsize < 16)
        BODY_FAIL(over2GB("destsize-write_size", static_cast<long long>(destsize) - 16));
    const uint64_t lengthBytes = length <= 0xFFFFFF ? 4 : 8;
    // Signed, because a destination too small for key and length gives a negative room: 18 bytes
    // leave 18 - 16 - 4 = -2, which must fail instead of wrapping to a huge value.
    const long long room = static_cast<long long>(destsize) - 16 - static_cast<long long>(lengthBytes);
    if (room < 0 || static_cast<uint64_t>(room) >= k2G || static_cast<uint64_t>(room) < length)
        BODY_FAIL(over2GB("destsize-write_size", room));
    std::memcpy(dest, key.data(), 16);
    dest[16] = lengthBytes == 4 ? 0x83 : 0x87;
    for (uint64_t i = 1; i < lengthBytes; ++i)
        dest[16 + i] = static_cast<uint8_t>(length >> (8 * (lengthBytes - 1 - i)));
    uint8_t* v = dest + 16 + lengthBytes;
    if (length) {
        if (value)
            std::memcpy(v, value, static_cast<size_t>(length));
        else
            std::memset(v, 0, static_cast<size_t>(length));
    }
    return 16 + lengthBytes + length;
}

uint64_t RawCache::KLVWriteFiller(uint8_t* dest, uint64_t destsize, uint64_t written, uint64_t alignment) const
{
    if (alignment == 0)
        BODY_FAIL("alignment is 0");
    // The 20 bytes are the filler's own key and length. With alignment 512, written = 132 gives
    // 360 and ends at 512, while written = 492 gives a full 512 and ends at 1024, so the filler's
    // value is never empty.
    uint64_t fill = alignment - ((written + 20) % alignment);
    // A value this long needs an 8-byte length field, so the four extra bytes come out of the
    // fill.
    if (fill > 0xFFFFFF)
        fill -= 4;
    const long long check = static_cast<long long>(fill) - 4;
    if (check >= static_cast<long long>(k2G))
        BODY_FAIL(over2GB("fill_size", check));
    // A null value writes zero bytes in place.
    return KLVWrite(dest, destsize, FILL_ITEM_STANDARD_KEY, fill, nullptr);
}

uint64_t RawCache::KLVWriteWithFiller(uint8_t* dest, uint64_t destsize, const KLVKey& key, uint64_t length,
                                      const uint8_t* value, uint64_t alignment) const
{
    const uint64_t n = KLVWrite(dest, destsize, key, length, value);
    const uint64_t m = KLVWriteFiller(dest + n, destsize - n, n, alignment);
    return n + m;
}

} // namespace VFAMCORE
