// The raw segment cache of one open virtual file: at most four pieces of the raw recording, read
// (and read ahead) asynchronously through the edit unit renderer, plus the small KLV writers the
// item caches use.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "ByteBuffer.h"
#include "FileAccess.h"
#include "HeaderInfo.h"
#include "KLVAPI/KLVKey.h"

namespace VFAMCORE {

class MXFEditUnitRenderer;

enum : uint32_t {
    RAW_CACHE_HEAD = 1,   // audio and metadata areas of a segment
    RAW_CACHE_VIDEO = 2,  // a run of frame slots
    RAW_CACHE_BOTH = 3,   // a segment head followed by frame slots
};

struct RAW_CACHE_SEGMENT {
    uint32_t cache_type = 0;
    uint64_t segment_no = 0;
    uint64_t frame_offset = 0;
    uint64_t frame_num = 0;
    std::shared_ptr<FileAsyncObject> async_obj;
    std::shared_ptr<ByteBuffer> data;
};

// Returns once the read of `obj` has no request left in the system (cancelling what it can);
// never throws. The piece's data is then incomplete unless the read had finished.
void quiesceAsyncObject(FileAsyncObject* obj) noexcept;

class RawCache {
public:
    static constexpr size_t kMaxPieces = 4;
    static constexpr uint64_t kFileHeaderSize = 2048;

    static std::shared_ptr<RawCache> create(const std::shared_ptr<MXFEditUnitRenderer>& eu_render_,
                                            const std::shared_ptr<HEADER_INFO>& HeaderInfo_);
    // Waits for every read still running: no read outlives its buffer.
    ~RawCache();
    RawCache(const RawCache&) = delete;
    RawCache& operator=(const RawCache&) = delete;

    void update(uint64_t frame, uint64_t count, DODI_BOOL sync);
    DODI_BOOL find(uint64_t frame, uint64_t count, uint32_t flags, RAW_CACHE_SEGMENT* out, DODI_BOOL wait);
    void cache_read(uint64_t size, uint64_t offset, uint64_t segment_no, uint64_t frame_offset, uint64_t frame_num,
                    uint32_t cache_type, DODI_BOOL sync);
    void getVideoReadInfo(uint64_t frame, uint64_t count, uint64_t* read_frame_offset_, uint64_t* read_frame_num_,
                          uint64_t* read_offset_, uint64_t* read_size_) const;
    void free();
    // Cancels or waits for every outstanding read and empties the cache, without the renderer and
    // without throwing (the renderer's destructor, before it closes the file).
    void drain() noexcept;

    uint64_t KLVWrite(uint8_t* dest, uint64_t destsize, const KLVKey& key, uint64_t length, const uint8_t* value) const;
    uint64_t KLVWriteFiller(uint8_t* dest, uint64_t destsize, uint64_t written, uint64_t alignment) const;
    uint64_t KLVWriteWithFiller(uint8_t* dest, uint64_t destsize, const KLVKey& key, uint64_t length,
                                const uint8_t* value, uint64_t alignment) const;

    size_t size() const { return m_segments.size(); }
    const std::list<RAW_CACHE_SEGMENT>& segments() const { return m_segments; }
    const std::shared_ptr<HEADER_INFO>& headerInfo() const { return m_headerInfo; }

private:
    RawCache(const std::shared_ptr<MXFEditUnitRenderer>& renderer, const std::shared_ptr<HEADER_INFO>& info);
    std::shared_ptr<MXFEditUnitRenderer> renderer(const char* function, int line) const;
    bool pairedSlots() const;

    std::list<RAW_CACHE_SEGMENT> m_segments;
    std::weak_ptr<MXFEditUnitRenderer> m_renderer;
    std::shared_ptr<HEADER_INFO> m_headerInfo;
};

} // namespace VFAMCORE
