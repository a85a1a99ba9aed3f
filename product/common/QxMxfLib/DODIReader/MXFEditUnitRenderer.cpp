#include "MXFEditUnitRenderer.h"

#include <algorithm>
#include <new>

#include "BodyText.h"
#include "RawCache.h"
#include "RawItemCaches.h"

namespace VFAMCORE {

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
    if (m_opened == DODI_TRUE && m_file != 0)
        FileAccess::faClose(m_file);
}

void MXFEditUnitRenderer::readFile(uint8_t* buffer, uint64_t size, uint64_t offset, FileAsyncObject* pAsyncObj_,
                                   DODI_BOOL sync)
{
    SDK_CHECK_POINTER(buffer, "buff_");
    SDK_CHECK_POINTER(pAsyncObj_, "pAsyncObj_");
    if (m_opened != DODI_TRUE) {
        m_fileAttribute = FileAccessAttribute();
        FileAccessHandle fd = FileAccess::faAsycOpenRead(m_rootPath, m_headerInfo->raw_file_path, m_fileAttribute);
        m_file = fd;
        m_opened = DODI_TRUE;
    }
    FileAccess::faAsyncRead(m_file, pAsyncObj_, m_fileAttribute, static_cast<int64_t>(size),
                            static_cast<int64_t>(offset), buffer, sync, m_readUnitSize);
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

void MXFEditUnitRenderer::renderWithByteOffset(const std::shared_ptr<ByteBuffer>& cache,
                                               DODIExtent::LargeExtent& extent, uint64_t offset)
{
    SDK_CHECK_SHARED(cache, "cache");
    const HEADER_INFO& h = *m_headerInfo;
    if (offset < h.body_offset || offset >= h.footer_offset) {
        std::string text = "requested cache is outside of file body. file name = \"" + bodyPathText(h.mxf_file_path) +
                           "\", offset = \"" + std::to_string(offset) + "\",  header begin offset = " +
                           std::to_string(h.body_offset) + " , footer begin offset = " + std::to_string(h.footer_offset);
        std::wstring wtext(text.begin(), text.end());
        DODI_LOG(LOG_ERROR, L"%ls", wtext.c_str());
        SDK_THROW(DODI_ERROR_NOT_FOUND, text);
    }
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
        // The index table promises this size; anything else would shift every later edit unit.
        if (pos != (f - first + 1) * h.edit_unit_size)
            BODY_FAIL("edit unit of frame " + std::to_string(f) + " is " +
                      std::to_string(pos - (f - first) * h.edit_unit_size) + " bytes, not " +
                      std::to_string(h.edit_unit_size));
    }
    extent = DODIExtent::LargeExtent(static_cast<int64_t>(h.body_offset + e * h.edit_unit_size),
                                     static_cast<int64_t>(total));
}

} // namespace VFAMCORE
