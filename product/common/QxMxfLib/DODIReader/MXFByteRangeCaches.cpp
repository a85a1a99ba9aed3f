/*
 * Serves reads of one virtual MXF file from three regions: header and footer bytes are put
 * together once at creation, while body bytes are rendered when asked for. Each getData trims the
 * request to its own region and returns 0 when they do not meet. Body bytes either go straight
 * into the caller's buffer or come from a kept run, which then moves to the front of the list.
 * Body reads change that list and m_lastEnd without a lock here, so calls on one body cache must
 * not overlap.
 */
#include "MXFByteRangeCaches.h"

#include <cstring>

#include "MXFEditUnitRenderer.h"
#include "MXFHeaderFooterRenderer.h"
#include "SDKException.h"

// A macro, so that the file, line and function are those of the failed check; the copies after the
// checks rely on it not returning.
#define CACHE_FAIL(text) ::VFAMCORE::failArgument(__FILE__, __LINE__, __FUNCTION__, (text))

namespace VFAMCORE {

namespace {

DODIExtent::LargeExtent region(uint64_t offset, uint64_t length)
{
    return DODIExtent::LargeExtent(static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

MXFHeaderFooterCache::MXFHeaderFooterCache(const DODIExtent::LargeExtent& extent, std::vector<uint8_t> bytes)
    : m_extent(extent), m_bytes(std::move(bytes))
{
}

// The copy starts at buff_[0] even when the request begins before the region, so the caller passes
// the address meant for the first byte inside it. Only the trimmed part has to fit in room.
int64_t MXFHeaderFooterCache::getData(const DODIExtent::LargeExtent& request_, uint8_t* buff_, uint32_t room) const
{
    SDK_CHECK_POINTER(buff_, "buff_");
    DODIExtent::LargeExtent part = DODIExtent::trim(request_, m_extent);
    if (part.empty())
        return 0;
    if (part.length > static_cast<int64_t>(room))
        CACHE_FAIL("Invalid Copy Size buf=" + std::to_string(room) + ", copy=" + std::to_string(part.length));
    // The renderer makes the region exactly its extent's length; bytes it did not render read as 0.
    const int64_t at = part.offset - m_extent.offset;
    // With a region of 1000 bytes of which 900 were rendered, a read of 100 bytes at 850 copies 50
    // and zeroes 50. Past the rendered bytes the difference is negative, and the outer max makes
    // it 0.
    const int64_t have = std::max<int64_t>(0, std::min<int64_t>(part.length, int64_t(m_bytes.size()) - at));
    if (have > 0)
        std::memcpy(buff_, m_bytes.data() + at, static_cast<size_t>(have));
    if (have < part.length)
        std::memset(buff_ + have, 0, static_cast<size_t>(part.length - have));
    return part.length;
}

std::shared_ptr<MXFHeaderCache> MXFHeaderCache::create(const std::shared_ptr<MXFHeaderFooterRenderer>& HFRenderer_,
                                                       const std::shared_ptr<HEADER_INFO>& HeaderInfo_)
{
    SDK_CHECK_SHARED(HFRenderer_, "HFRenderer_");
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    // The parts must be joined in file order, because getData finds bytes by position alone.
    std::vector<uint8_t> bytes = *HFRenderer_->getPartitionPack(0);
    append(bytes, HFRenderer_->headerMetadata());
    append(bytes, HFRenderer_->indexTable());
    return std::shared_ptr<MXFHeaderCache>(
        new MXFHeaderCache(region(HeaderInfo_->header_offset, HeaderInfo_->header_length), std::move(bytes)));
}

std::shared_ptr<MXFFooterCache> MXFFooterCache::create(const std::shared_ptr<MXFHeaderFooterRenderer>& HFRenderer_,
                                                       const std::shared_ptr<HEADER_INFO>& HeaderInfo_)
{
    SDK_CHECK_SHARED(HFRenderer_, "HFRenderer_");
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    std::vector<uint8_t> bytes = *HFRenderer_->getPartitionPack(1);
    append(bytes, HFRenderer_->headerMetadata());
    append(bytes, HFRenderer_->randomIndexPack());
    return std::shared_ptr<MXFFooterCache>(
        new MXFFooterCache(region(HeaderInfo_->footer_offset, HeaderInfo_->footer_length), std::move(bytes)));
}

// A capacity of 0 becomes 1: otherwise the first miss would take the back of an empty list.
MXFBodyCache::MXFBodyCache(const DODIExtent::LargeExtent& body, std::shared_ptr<MXFEditUnitRenderer> renderer,
                           uint32_t capacity, uint64_t editUnitSize)
    : m_body(body), m_renderer(std::move(renderer)), m_capacity(capacity < 1 ? 1 : capacity),
      m_editUnitSize(static_cast<int64_t>(editUnitSize))
{
}

std::shared_ptr<MXFBodyCache> MXFBodyCache::create(const std::shared_ptr<HEADER_INFO>& HeaderInfo_,
                                                   uint32_t readUnitSize, uint32_t runLength, uint32_t capacity,
                                                   uint32_t tcMode, const std::wstring& rootPath)
{
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    if (readUnitSize == 0)
        CACHE_FAIL("MaxReadUnitSize is zero.");
    auto renderer = MXFEditUnitRenderer::create(HeaderInfo_, readUnitSize, runLength, tcMode, rootPath);
    return std::shared_ptr<MXFBodyCache>(
        new MXFBodyCache(region(HeaderInfo_->body_offset, HeaderInfo_->body_length), renderer, capacity,
                         HeaderInfo_->edit_unit_size));
}

std::list<MXFBodyCache::Entry>::iterator MXFBodyCache::findsegement(int64_t offset)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->first.contains(offset))
            return it;
    return m_entries.end();
}

int64_t MXFBodyCache::getData(const DODIExtent::LargeExtent& request_, uint8_t* buff_, uint32_t room)
{
    SDK_CHECK_POINTER(buff_, "buff_");
    const DODIExtent::LargeExtent want = DODIExtent::trim(request_, m_body);
    // Where the previous request ended, wherever it lay: one in the header counts too.
    const int64_t lastEnd = m_lastEnd;
    m_lastEnd = request_.offset + request_.length;
    if (want.empty())
        return 0;
    int64_t cur = want.offset;
    int64_t pos = 0;
    const int64_t wantEnd = want.offset + want.length;
    // m_lastEnd starts at -1, so a first request counts as sequential only if it starts an edit
    // unit. With a previous end at 100 MiB, starts from 84 to 116 MiB qualify.
    const int64_t unit = m_editUnitSize;
    // A reader that reads ahead (the system, for a mounted volume) has several requests on their
    // way at once, and they may come in any order: one that starts near where the previous one
    // ended is still part of a sequential read.
    const bool sequential = (lastEnd >= 0 && want.offset >= lastEnd - kReorderWindow &&
                             want.offset <= lastEnd + kReorderWindow) ||
                            (want.offset - m_body.offset) % unit == 0;
    for (;;) {
        Entry entry;
        auto hit = findsegement(cur);
        // With the body at 1000 and units of 400, offset 1500 lies in the unit from 1400 to 1800.
        const int64_t unitStart = cur - (cur - m_body.offset) % unit;
        const int64_t unitEnd = std::min(unitStart + unit, m_body.offset + m_body.length);
        // A kept run is preferred to direct rendering. In that layout, with no runs kept and a run
        // length of 1, a non-sequential read from 1500 to 2500 uses a run up to 1800, goes direct
        // up to 2200 and uses a run for the rest.
        if (hit == m_entries.end() && (sequential || (cur == unitStart && wantEnd >= unitEnd))) {
            // Straight from the recording: each byte is copied once.
            const int64_t n = std::min(unitEnd, wantEnd) - cur;
            if (pos + n > static_cast<int64_t>(room))
                CACHE_FAIL("Invalid Copy Size buf=" + std::to_string(room) + ", copy=" + std::to_string(n) +
                           "offset=" + std::to_string(pos));
            // renderDirect refuses a range that crosses an edit unit, which is why n stops at
            // unitEnd.
            m_renderer->renderDirect(buff_ + pos, static_cast<uint64_t>(cur), static_cast<uint64_t>(n));
            pos += n;
            if (pos >= want.length)
                break;
            cur += n;
            continue;
        }
        if (hit != m_entries.end()) {
            entry = std::move(*hit);
            m_entries.erase(hit);
        } else {
            if (m_entries.size() < m_capacity) {
                entry.second = std::make_shared<ByteBuffer>();
            } else {
                // The least recently used run gives up its buffer for reuse; the render below
                // replaces its bytes and its extent.
                entry = std::move(m_entries.back());
                m_entries.pop_back();
            }
            // On a failure the entry (taken out of the list) is dropped with it.
            m_renderer->renderWithByteOffset(entry.second, entry.first, static_cast<uint64_t>(cur));
            // Guards the copy below, which would otherwise read past the end of a short buffer.
            if (!entry.first.contains(cur) ||
                entry.second->size() < static_cast<size_t>(entry.first.length))
                CACHE_FAIL("rendered run does not hold offset " + std::to_string(cur));
        }
        const DODIExtent::LargeExtent piece = DODIExtent::trim(want, entry.first);
        if (pos + piece.length > static_cast<int64_t>(room))
            CACHE_FAIL("Invalid Copy Size buf=" + std::to_string(room) + ", copy=" + std::to_string(piece.length) +
                       "offset=" + std::to_string(pos));
        std::memcpy(buff_ + pos, entry.second->data() + (piece.offset - entry.first.offset),
                    static_cast<size_t>(piece.length));
        m_entries.push_front(std::move(entry));
        pos += piece.length;
        if (pos >= want.length)
            break;
        cur += piece.length;
    }
    return pos;
}

// Kept runs stay in the list and can still be served afterwards.
void MXFBodyCache::free()
{
    m_renderer->free();
}

} // namespace VFAMCORE
