// The clip reader's read path: the first read builds the header and footer renderer and the
// three byte-range caches; every read is served from them in file order.
#include <cstring>

#include "BodyCachePolicy.h"
#include "FileStructureManager.h"
#include "MXFByteRangeCaches.h"
#include "MXFHeaderFooterRenderer.h"

namespace VFAMCORE {

uint32_t g_handleCountForCache = 0;
std::mutex g_mutexForHandleCount;

namespace {

uint32_t videoCacheFrameNum(const Ini_Param_& ini, uint8_t bitrateType)
{
    switch (bitrateType) {
    case 0: return ini.maxHQVideoCacheFrameNum;
    case 1: return ini.maxSQVideoCacheFrameNum;
    case 2: return ini.maxLiteVideoCacheFrameNum;
    default: return 0;
    }
}

} // namespace

ClipReader::~ClipReader()
{
    // A reader dropped without Close still gives back its place in the body-cache count.
    releaseBodyCacheCount();
}

void ClipReader::releaseBodyCacheCount()
{
    std::lock_guard<std::mutex> lock(g_mutexForHandleCount);
    if (m_countedForCache) {
        if (g_handleCountForCache > 0)
            --g_handleCountForCache;
        m_countedForCache = DODI_FALSE;
    }
}

void ClipReader::OnFirstRead()
{
    // Built aside and kept only when every step succeeds: a failed first read leaves no cache
    // half made, holds no place in the body-cache count, and the next read tries again.
    m_firstReadDone = DODI_TRUE;
    bool counted = false;
    try {
        const HEADER_INFO& h = *m_headerInfo;
        const Ini_Param_& ini = m_param.iniParam;
        // The volume keeps a clip's rendered partitions across opens; a reader without its
        // volume renders its own.
        FileStructureManager::Partitions partitions;
        if (std::shared_ptr<FileStructureManager> volume = getParent()) {
            partitions = volume->partitions(m_headerInfo);
        } else {
            auto renderer = MXFHeaderFooterRenderer::create(m_headerInfo, m_param);
            partitions.header = MXFHeaderCache::create(renderer, m_headerInfo);
            partitions.footer = MXFFooterCache::create(renderer, m_headerInfo);
        }
        const uint32_t runLength = videoCacheFrameNum(ini, h.bitrate_type);
        const uint32_t capacity = getMaxBodyCacheNum(ini, h.video_codec_type, h.bitrate_type, &counted);
        auto header = std::move(partitions.header);
        auto footer = std::move(partitions.footer);
        auto body = MXFBodyCache::create(m_headerInfo, ini.maxReadUnitSize, runLength, capacity,
                                         m_param.volumeParam.tcMode, m_rootPath);
        m_headerCache = std::move(header);
        m_footerCache = std::move(footer);
        m_bodyCache = std::move(body);
        if (counted)
            m_countedForCache = DODI_TRUE;
    } catch (...) {
        if (counted) {
            std::lock_guard<std::mutex> lock(g_mutexForHandleCount);
            if (g_handleCountForCache > 0)
                --g_handleCountForCache;
        }
        m_firstReadDone = DODI_FALSE;
        throw;
    }
}

DODI_BOOL ClipReader::Read(void* buffer, uint32_t length, uint32_t* done)
{
    SDK_CHECK_POINTER(buffer, "buff_");
    if (done)
        *done = 0;
    if (!m_firstReadDone || !m_headerCache || !m_footerCache || !m_bodyCache)
        OnFirstRead();

    int64_t want = 0;
    if (m_position < m_fileSize)
        want = std::min<int64_t>(length, m_fileSize - m_position);
    if (want == 0)
        return DODI_TRUE;
    const DODIExtent::LargeExtent request(m_position, want);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t room = static_cast<uint32_t>(want);
    const int64_t h = m_headerCache->getData(request, out, room);
    const int64_t b = m_bodyCache->getData(request, out + h, static_cast<uint32_t>(room - h));
    const int64_t f = m_footerCache->getData(request, out + h + b, static_cast<uint32_t>(room - h - b));
    const int64_t total = h + b + f;
    if (done)
        *done = static_cast<uint32_t>(total);
    m_position += total;
    return DODI_TRUE;
}

void ClipReader::Close()
{
    // The place in the count is given back even when waiting for the raw reads fails.
    std::shared_ptr<MXFBodyCache> body = std::move(m_bodyCache);
    try {
        if (body)
            body->free();
    } catch (...) {
        releaseBodyCacheCount();
        throw;
    }
    releaseBodyCacheCount();
}

} // namespace VFAMCORE
