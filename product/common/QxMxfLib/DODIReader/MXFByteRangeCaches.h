// The three byte-range caches a clip reader serves reads from: the header partition and the
// footer partition (rendered once) and the body (rendered on demand, runs of edit units kept in
// a small least-recently-used list). Each copies only the part of a request inside its region.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ByteBuffer.h"
#include "DODIExtent.h"
#include "HeaderInfo.h"

namespace VFAMCORE {

class MXFHeaderFooterRenderer;
class MXFEditUnitRenderer;

class MXFHeaderFooterCache {
public:
    // Copies the part of request_ inside the region to buff_; returns its length.
    int64_t getData(const DODIExtent::LargeExtent& request_, uint8_t* buff_, uint32_t room) const;

    const DODIExtent::LargeExtent& extent() const { return m_extent; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

protected:
    MXFHeaderFooterCache(const DODIExtent::LargeExtent& extent, std::vector<uint8_t> bytes);

    DODIExtent::LargeExtent m_extent;
    std::vector<uint8_t> m_bytes;
};

// Partition pack, header metadata and index table segment.
class MXFHeaderCache : public MXFHeaderFooterCache {
public:
    static std::shared_ptr<MXFHeaderCache> create(const std::shared_ptr<MXFHeaderFooterRenderer>& HFRenderer_,
                                                  const std::shared_ptr<HEADER_INFO>& HeaderInfo_);

private:
    using MXFHeaderFooterCache::MXFHeaderFooterCache;
};

// Partition pack, header metadata repeated and the random index pack.
class MXFFooterCache : public MXFHeaderFooterCache {
public:
    static std::shared_ptr<MXFFooterCache> create(const std::shared_ptr<MXFHeaderFooterRenderer>& HFRenderer_,
                                                  const std::shared_ptr<HEADER_INFO>& HeaderInfo_);

private:
    using MXFHeaderFooterCache::MXFHeaderFooterCache;
};

class MXFBodyCache {
public:
    typedef std::pair<DODIExtent::LargeExtent, std::shared_ptr<ByteBuffer>> Entry;

    static std::shared_ptr<MXFBodyCache> create(const std::shared_ptr<HEADER_INFO>& HeaderInfo_, uint32_t readUnitSize,
                                                uint32_t runLength, uint32_t capacity, uint32_t tcMode,
                                                const std::wstring& rootPath);

    // Copies the part of request_ inside the body to buff_, rendering what is missing: edit
    // units the request covers whole, and the partly covered ones of a read that starts within
    // kReorderWindow of where the previous one ended or starts an edit unit, straight into
    // buff_; any other part through a rendered run kept in the list.
    int64_t getData(const DODIExtent::LargeExtent& request_, uint8_t* buff_, uint32_t room);
    static constexpr int64_t kReorderWindow = int64_t(16) << 20;
    // Waits for every raw read still running.
    void free();

    std::list<Entry>::iterator findsegement(int64_t offset);

    const std::list<Entry>& entries() const { return m_entries; }
    uint32_t capacity() const { return m_capacity; }
    const std::shared_ptr<MXFEditUnitRenderer>& renderer() const { return m_renderer; }

private:
    MXFBodyCache(const DODIExtent::LargeExtent& body, std::shared_ptr<MXFEditUnitRenderer> renderer, uint32_t capacity,
                 uint64_t editUnitSize);

    std::list<Entry> m_entries; // most recently used first
    DODIExtent::LargeExtent m_body;
    std::shared_ptr<MXFEditUnitRenderer> m_renderer;
    uint32_t m_capacity;
    int64_t m_editUnitSize; // not 0: the renderer refuses a clip without one
    int64_t m_lastEnd = -1; // where the previous request ended
};

} // namespace VFAMCORE
