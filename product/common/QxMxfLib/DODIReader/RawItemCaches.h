// The items of one content package, built from the raw segment cache: the system and picture
// items (RawVideoCache), the sound items (RawAudioCache) and the data item (RawMetadataCache).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "HeaderInfo.h"
#include "RawCache.h"

namespace VFAMCORE {

// Reads count bytes found at an offset in the frame's segment head to `to`.
using HeadReader = std::function<void(uint8_t* to, uint64_t count, uint64_t offset)>;

class RawVideoCache {
public:
    static constexpr uint64_t kSystemItemSize = 512;
    static constexpr uint64_t kRtmSize = 36;
    static constexpr uint64_t kPairedRtmOffset = 512;

    static std::shared_ptr<RawVideoCache> create(const std::shared_ptr<RawCache>& rawcache_,
                                                 const std::shared_ptr<HEADER_INFO>& HeaderInfo_, uint32_t tcMode);

    uint64_t getSystemItem(uint8_t* buff, uint32_t size, uint64_t frame);
    uint64_t getPictureItem(uint8_t* buff, uint32_t size, uint64_t frame);
    // The system item of the frame from its RTM (kRtmSize bytes), wherever they were read.
    uint64_t systemItemFromRtm(uint8_t* buff, uint32_t size, uint64_t frame, const uint8_t* rtm) const;

private:
    RawVideoCache(const std::shared_ptr<RawCache>& raw, const std::shared_ptr<HEADER_INFO>& info, uint32_t tcMode)
        : m_rawCache(raw), m_headerInfo(info), m_tcMode(tcMode)
    {
    }
    // The slot piece of the frame, waited for; checks buff and that the frame lies in it.
    RAW_CACHE_SEGMENT slotPiece(const uint8_t* buff, uint64_t frame, const char* function, int line);
    // Offset of the frame's slot in the piece.
    uint64_t slotOffset(const RAW_CACHE_SEGMENT& piece, uint64_t frame) const;
    bool pairedSlots() const;

    std::shared_ptr<RawCache> m_rawCache;
    std::shared_ptr<HEADER_INFO> m_headerInfo;
    uint32_t m_tcMode;
};

class RawAudioCache {
public:
    static constexpr uint64_t kChannelBlock = 61440;
    static constexpr uint64_t kChannelHeader = 20;

    static std::shared_ptr<RawAudioCache> create(const std::shared_ptr<RawCache>& rawcache_,
                                                 const std::shared_ptr<HEADER_INFO>& HeaderInfo_);

    uint64_t getSoundItems(uint8_t* buff, uint32_t size, uint64_t frame);
    // The same items with each value taken through fetch from a segment head of `have` bytes.
    uint64_t writeSoundItems(uint8_t* buff, uint32_t size, uint64_t frame, uint64_t have,
                             const HeadReader& fetch) const;

private:
    RawAudioCache(const std::shared_ptr<RawCache>& raw, const std::shared_ptr<HEADER_INFO>& info)
        : m_rawCache(raw), m_headerInfo(info)
    {
    }
    std::shared_ptr<RawCache> m_rawCache;
    std::shared_ptr<HEADER_INFO> m_headerInfo;
};

class RawMetadataCache {
public:
    static std::shared_ptr<RawMetadataCache> create(const std::shared_ptr<RawCache>& rawcache_,
                                                    const std::shared_ptr<HEADER_INFO>& HeaderInfo_);

    uint64_t getDataItem(uint8_t* buff, uint32_t size, uint64_t frame);
    // The same item with its bytes taken through fetch from a segment head of `have` bytes.
    uint64_t writeDataItem(uint8_t* buff, uint32_t size, uint64_t frame, uint64_t have, const HeadReader& fetch) const;

private:
    RawMetadataCache(const std::shared_ptr<RawCache>& raw, const std::shared_ptr<HEADER_INFO>& info)
        : m_rawCache(raw), m_headerInfo(info)
    {
    }
    std::shared_ptr<RawCache> m_rawCache;
    std::shared_ptr<HEADER_INFO> m_headerInfo;
};

} // namespace VFAMCORE
