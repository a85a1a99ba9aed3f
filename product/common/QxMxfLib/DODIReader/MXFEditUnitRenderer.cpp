#include "MXFEditUnitRenderer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "BodyText.h"
#include "RawCache.h"
#include "RawItemCaches.h"

namespace VFAMCORE {

namespace {

// The index table promises this size; anything else would shift every later edit unit.
[[noreturn]] void failEditUnitSize(uint64_t frame, uint64_t size, uint64_t editUnitSize)
{
    BODY_FAIL("edit unit of frame " + std::to_string(frame) + " is " + std::to_string(size) + " bytes, not " +
              std::to_string(editUnitSize));
}

// The part of [at, at + size) inside [from, to), as (start, length); length 0 when none.
std::pair<uint64_t, uint64_t> overlap(uint64_t at, uint64_t size, uint64_t from, uint64_t to)
{
    const uint64_t start = std::max(at, from), end = std::min(at + size, to);
    return end > start ? std::make_pair(start, end - start) : std::make_pair(start, uint64_t(0));
}

} // namespace

MXFEditUnitRenderer::MXFEditUnitRenderer(const std::shared_ptr<HEADER_INFO>& info, uint32_t readUnitSize,
                                         uint32_t runLength, const std::wstring& rootPath)
    : m_headerInfo(info), m_rootPath(rootPath), m_readUnitSize(readUnitSize), m_runLength(runLength)
{
}

std::shared_ptr<MXFEditUnitRenderer> MXFEditUnitRenderer::create(const std::shared_ptr<HEADER_INFO>& HeaderInfo_,
                                                                 uint32_t readUnitSize, uint32_t runLength,
                                                                 uint32_t tcMode, const std::wstring& rootPath)
{
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    if (readUnitSize == 0)
        BODY_FAIL("Invalid MaxReadUnitSize(0)");
    if (HeaderInfo_->edit_unit_size == 0 || HeaderInfo_->frames_per_segment == 0)
        BODY_FAIL("no edit unit layout for \"" + bodyPathText(HeaderInfo_->mxf_file_path) + "\"");
    if (runLength == 0) {
        // Every render must make progress: a run is at least one edit unit.
        DODI_LOG(LOG_WARNING, L"run length 0 is taken as 1\n");
        runLength = 1;
    }
    std::shared_ptr<MXFEditUnitRenderer> r(new MXFEditUnitRenderer(HeaderInfo_, readUnitSize, runLength, rootPath));
    r->m_rawCache = RawCache::create(r, HeaderInfo_);
    r->m_metadataCache = RawMetadataCache::create(r->m_rawCache, HeaderInfo_);
    r->m_audioCache = RawAudioCache::create(r->m_rawCache, HeaderInfo_);
    r->m_videoCache = RawVideoCache::create(r->m_rawCache, HeaderInfo_, tcMode);
    return r;
}

MXFEditUnitRenderer::~MXFEditUnitRenderer()
{
    // The item caches share the raw cache; its reads end here, before the file closes, whoever
    // still holds it.
    if (m_rawCache)
        m_rawCache->drain();
    FileAccess::faReadAheadForget(m_readAheadFile);
    m_readAheadFile.reset();
    if (m_opened == DODI_TRUE && m_file != 0)
        FileAccess::faClose(m_file);
}

void MXFEditUnitRenderer::readFile(uint8_t* buffer, uint64_t size, uint64_t offset, FileAsyncObject* pAsyncObj_,
                                   DODI_BOOL sync)
{
    SDK_CHECK_POINTER(buffer, "buff_");
    SDK_CHECK_POINTER(pAsyncObj_, "pAsyncObj_");
    openRawFile();
    FileAccess::faAsyncRead(m_file, pAsyncObj_, m_fileAttribute, static_cast<int64_t>(size),
                            static_cast<int64_t>(offset), buffer, sync, m_readUnitSize);
}

void MXFEditUnitRenderer::openRawFile()
{
    if (m_opened != DODI_TRUE) {
        m_fileAttribute = FileAccessAttribute();
        FileAccessHandle fd = FileAccess::faAsycOpenRead(m_rootPath, m_headerInfo->raw_file_path, m_fileAttribute);
        m_file = fd;
        m_opened = DODI_TRUE;
    }
}

void MXFEditUnitRenderer::waitAsyncIO(FileAsyncObject* pAsyncObj_)
{
    SDK_CHECK_POINTER(pAsyncObj_, "pAsyncObj_");
    FileAccess::faWaitAsyncIO(m_file, pAsyncObj_, m_fileAttribute, m_readUnitSize);
}

void MXFEditUnitRenderer::free()
{
    m_rawCache->free();
}

void MXFEditUnitRenderer::checkInBody(uint64_t offset) const
{
    const HEADER_INFO& h = *m_headerInfo;
    if (offset < h.body_offset || offset >= h.footer_offset) {
        std::string text = "requested cache is outside of file body. file name = \"" + bodyPathText(h.mxf_file_path) +
                           "\", offset = \"" + std::to_string(offset) + "\",  header begin offset = " +
                           std::to_string(h.body_offset) + " , footer begin offset = " + std::to_string(h.footer_offset);
        std::wstring wtext(text.begin(), text.end());
        DODI_LOG(LOG_ERROR, L"%ls", wtext.c_str());
        SDK_THROW(DODI_ERROR_NOT_FOUND, text);
    }
}

void MXFEditUnitRenderer::renderWithByteOffset(const std::shared_ptr<ByteBuffer>& cache,
                                               DODIExtent::LargeExtent& extent, uint64_t offset)
{
    SDK_CHECK_SHARED(cache, "cache");
    const HEADER_INFO& h = *m_headerInfo;
    checkInBody(offset);
    const uint64_t fps = h.frames_per_segment;
    const uint64_t end = uint64_t(h.frame_num) + h.invalid_frame_num;
    const uint64_t e = (offset - h.body_offset) / h.edit_unit_size;
    const uint64_t first = e + h.invalid_frame_num;
    uint64_t count = std::min<uint64_t>(m_runLength, fps - first % fps);
    if (first + count > end)
        count = end - first;

    m_rawCache->update(first, count, DODI_TRUE);

    const uint64_t next = first + count;
    if (next < end) {
        uint64_t c = std::min<uint64_t>(fps - next % fps, m_runLength);
        if (next + c > end)
            c = end - next;
        m_rawCache->update(next, c, DODI_FALSE);
    }

    const uint64_t total = count * h.edit_unit_size;
    if (total >= (uint64_t(1) << 32))
        BODY_FAIL(over2GB("cache_size", static_cast<long long>(total)));
    try {
        // Every byte is rendered below: a recycled run's old bytes are not moved when it grows.
        cache->clear();
        cache->resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        BODY_FAIL("failed to allocate the render buffer (" + std::to_string(total) + ") on \"" +
                  bodyPathText(h.mxf_file_path) + "\"");
    }
    uint8_t* base = cache->data();
    uint64_t pos = 0;
    for (uint64_t f = first; f < first + count; ++f) {
        pos += m_videoCache->getSystemItem(base + pos, static_cast<uint32_t>(total - pos), f);
        pos += m_videoCache->getPictureItem(base + pos, static_cast<uint32_t>(total - pos), f);
        pos += m_audioCache->getSoundItems(base + pos, static_cast<uint32_t>(total - pos), f);
        pos += m_metadataCache->getDataItem(base + pos, static_cast<uint32_t>(total - pos), f);
        if (pos != (f - first + 1) * h.edit_unit_size)
            failEditUnitSize(f, pos - (f - first) * h.edit_unit_size, h.edit_unit_size);
    }
    extent = DODIExtent::LargeExtent(static_cast<int64_t>(h.body_offset + e * h.edit_unit_size),
                                     static_cast<int64_t>(total));
}

uint64_t MXFEditUnitRenderer::slotFileOffset(uint64_t frame, bool* second) const
{
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t s = frame / h.frames_per_segment, r = frame - s * h.frames_per_segment;
    const bool paired = h.scanning_type == 2 && h.pixel_type == 0;
    if (second)
        *second = paired && r % 2;
    return RawCache::kFileHeaderSize + s * h.segment_size + h.audio_area_size + h.metadata_area_size +
           (paired ? r / 2 : r) * h.frame_slot_size;
}

bool MXFEditUnitRenderer::asksAhead() const
{
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t run = uint64_t(m_runLength) * h.frame_slot_size + h.audio_area_size + h.metadata_area_size;
    return m_systemAhead < 2 * run || m_outOfOrder || m_uncached;
}

void MXFEditUnitRenderer::readAhead(uint64_t start, uint64_t end)
{
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t run = uint64_t(m_runLength) * h.frame_slot_size + h.audio_area_size + h.metadata_area_size;
    if (!m_systemAheadKnown) {
        m_systemAhead = FileAccess::faSequentialReadAhead(m_file);
        m_systemAheadKnown = true;
    }
    // Requests of one reader that come out of order (several threads serving a reader that reads
    // ahead) still belong to it; the system's read-ahead no longer follows them, so from then on
    // the window is asked for here.
    if (end < m_lastEnd)
        m_outOfOrder = true;
    m_lastEnd = end;
    if (end + kReorderSlack < m_readerEnd || end > m_aheadEnd) {
        // Nobody asked for these bytes before: a new reader, or one that jumped.
        ++m_readAheadMisses;
        m_aheadEnd = start;
        m_aheadWindow = 2 * run;
        m_readerEnd = end;
        m_uncached = !FileAccess::faInPageCache(m_file, end - 1);
    }
    m_readerEnd = std::max(m_readerEnd, end);
    // Nothing past the clip's last frame slot is ever read.
    const uint64_t clipEnd =
        slotFileOffset(uint64_t(h.frame_num) + h.invalid_frame_num - 1, nullptr) + h.frame_slot_size;
    if (!asksAhead()) {
        // The system's own read-ahead of a sequential file keeps two runs ahead; asking for
        // the same pages again only gets in its way.
        m_aheadEnd = std::max(m_aheadEnd, std::min(end + m_systemAhead, clipEnd));
        return;
    }
    // The window ahead of the reader is kept full, asked for in steps of at least a quarter of
    // it: the system always has the next step on its way (it need not read a step's blocks in
    // order, and a reader waiting for the last of them must not leave it idle meanwhile).
    const uint64_t target = std::min(end + m_aheadWindow, clipEnd);
    if (m_aheadEnd < target &&
        (m_aheadEnd < end || target - m_aheadEnd >= m_aheadWindow / 4 || target == clipEnd)) {
        if (!m_readAheadFile)
            m_readAheadFile = std::make_shared<FileAccess::ReadAheadFile>(m_file);
        // In whole MiB: a device that reads in such blocks reads each one once.
        const uint64_t from = m_aheadEnd & ~(kReadAheadAlign - 1);
        const uint64_t to = (target + kReadAheadAlign - 1) & ~(kReadAheadAlign - 1);
        FileAccess::faReadAheadQueued(m_readAheadFile, from, to - from);
        m_aheadEnd = target;
        m_aheadWindow = std::max(m_aheadWindow, std::min(2 * m_aheadWindow, kMaxReadAhead));
    }
}

void MXFEditUnitRenderer::renderDirect(uint8_t* out, uint64_t offset, uint64_t length)
{
    SDK_CHECK_POINTER(out, "buff_");
    const HEADER_INFO& h = *m_headerInfo;
    checkInBody(offset);
    const uint64_t eu = h.edit_unit_size;
    const uint64_t e = (offset - h.body_offset) / eu;
    const uint64_t from = offset - h.body_offset - e * eu; // inside the edit unit
    const uint64_t to = from + length;
    if (length == 0 || to > eu)
        BODY_FAIL("direct read of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                  " is not inside one edit unit");
    const uint64_t f = e + h.invalid_frame_num;
    const uint64_t head = RawCache::kFileHeaderSize + (f / h.frames_per_segment) * h.segment_size;
    bool odd = false; // the second frame of a paired slot
    const uint64_t slot = slotFileOffset(f, &odd);

    // The edit unit in order: the system item, the picture element as stored (and, for
    // scanning type 0, the picture's second half), a fill item for SStP, the sound and data items.
    struct RawPart {
        uint64_t at, size, file;
    };
    RawPart raw[2];
    size_t raws = 0;
    const uint64_t kSystem = RawVideoCache::kSystemItemSize;
    const uint64_t element = h.picture_data_size + 20;
    if (element >= (uint64_t(1) << 32))
        BODY_FAIL(over2GB("size", static_cast<long long>(element)));
    raw[raws++] = {kSystem, element, slot + (odd ? h.second_picture_offset_in_slot : h.picture_offset_in_slot)};
    if (h.scanning_type == 0)
        raw[raws++] = {kSystem + element, h.picture_data_size, slot + h.second_picture_offset_in_slot};
    for (size_t i = 0; i < raws; ++i)
        if (raw[i].file - slot + raw[i].size > h.frame_slot_size)
            BODY_FAIL("reading Video cache size is overflow, offset=" + std::to_string(raw[i].file - slot) +
                      ", copy size=" + std::to_string(raw[i].size) + ", cache size" +
                      std::to_string(h.frame_slot_size));
    const uint64_t pictureEnd = raw[raws - 1].at + raw[raws - 1].size;
    uint8_t fill[1024];
    uint64_t fillSize = 0;
    if (h.video_codec_type == 1)
        fillSize = m_rawCache->KLVWriteFiller(fill, sizeof fill, pictureEnd - kSystem, 512);
    const uint64_t tailAt = pictureEnd + fillSize;
    if (tailAt > eu)
        failEditUnitSize(f, tailAt, eu);
    const uint64_t tailSize = eu - tailAt;
    const bool tail = to > tailAt;

    openRawFile();
    readAhead(head, slot + h.frame_slot_size);

    if (from < kSystem) {
        uint8_t rtm[RawVideoCache::kRtmSize];
        FileAccess::faReadAt(m_file, rtm, sizeof rtm, slot + (odd ? RawVideoCache::kPairedRtmOffset : 0));
        uint8_t item[RawVideoCache::kSystemItemSize];
        const bool whole = from == 0 && to >= kSystem;
        if (m_videoCache->systemItemFromRtm(whole ? out : item, uint32_t(kSystem), f, rtm) != kSystem)
            failEditUnitSize(f, 0, eu);
        if (!whole)
            std::memcpy(out, item + from, size_t(std::min(to, kSystem) - from));
    }
    for (size_t i = 0; i < raws; ++i) {
        const auto part = overlap(raw[i].at, raw[i].size, from, to);
        if (part.second)
            FileAccess::faReadAt(m_file, out + (part.first - from), part.second, raw[i].file + (part.first - raw[i].at));
    }
    const auto fillPart = overlap(pictureEnd, fillSize, from, to);
    if (fillPart.second)
        std::memcpy(out + (fillPart.first - from), fill + (fillPart.first - pictureEnd), size_t(fillPart.second));
    if (tail) {
        const bool whole = from <= tailAt && to == eu;
        uint8_t* items = whole ? out + (tailAt - from) : nullptr;
        if (!whole) {
            m_scratch.clear();
            m_scratch.resize(size_t(tailSize));
            items = m_scratch.data();
        }
        // The sound and data bytes are read from the segment head into their place.
        const uint64_t headSize = h.audio_area_size + h.metadata_area_size;
        const HeadReader fetch = [&](uint8_t* to, uint64_t count, uint64_t at) {
            FileAccess::faReadAt(m_file, to, count, head + at);
        };
        uint64_t n = m_audioCache->writeSoundItems(items, uint32_t(tailSize), f, headSize, fetch);
        n += m_metadataCache->writeDataItem(items + n, uint32_t(tailSize - n), f, headSize, fetch);
        if (n != tailSize)
            failEditUnitSize(f, tailAt + n, eu);
        const auto part = overlap(tailAt, tailSize, from, to);
        if (!whole)
            std::memcpy(out + (part.first - from), items + (part.first - tailAt), size_t(part.second));
    }
}

} // namespace VFAMCORE
