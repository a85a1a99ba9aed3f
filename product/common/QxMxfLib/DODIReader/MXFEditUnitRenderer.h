// Renders runs of edit units (content packages) of a virtual MXF file's body from the raw
// recording, which it opens on first use and reads (and reads ahead) asynchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteBuffer.h"
#include "DODIExtent.h"
#include "FileAccess.h"
#include "HeaderInfo.h"

namespace VFAMCORE {

class RawCache;
class RawMetadataCache;
class RawAudioCache;
class RawVideoCache;

class MXFEditUnitRenderer {
public:
    static std::shared_ptr<MXFEditUnitRenderer> create(const std::shared_ptr<HEADER_INFO>& HeaderInfo_,
                                                       uint32_t readUnitSize, uint32_t runLength, uint32_t tcMode,
                                                       const std::wstring& rootPath);
    // Waits for (or cancels) every raw read still running, then closes the raw file.
    ~MXFEditUnitRenderer();
    MXFEditUnitRenderer(const MXFEditUnitRenderer&) = delete;
    MXFEditUnitRenderer& operator=(const MXFEditUnitRenderer&) = delete;

    void renderWithByteOffset(const std::shared_ptr<ByteBuffer>& cache, DODIExtent::LargeExtent& extent,
                              uint64_t offset);
    // Writes [offset, offset + length) of the body, which lies inside one edit unit, straight to
    // out: the picture bytes are read from the recording into their place, the system, fill,
    // sound and data items are written around them. The same bytes as a rendered run holds.
    void renderDirect(uint8_t* out, uint64_t offset, uint64_t length);

    void readFile(uint8_t* buffer, uint64_t size, uint64_t offset, FileAsyncObject* pAsyncObj_, DODI_BOOL sync);
    void waitAsyncIO(FileAsyncObject* pAsyncObj_);
    void free();

    uint32_t runLength() const { return m_runLength; }
    bool opened() const { return m_opened == DODI_TRUE; }
    const FileAccessAttribute& fileAttribute() const { return m_fileAttribute; }
    const std::shared_ptr<RawCache>& rawCache() const { return m_rawCache; }
    // Direct renders that needed raw bytes which no earlier read-ahead had asked for.
    uint64_t readAheadMisses() const { return m_readAheadMisses; }
    // How far the system's own read-ahead covers a sequential reader; set before the first read to
    // use it (or, with 0, never use it) whatever the file's device says.
    void setSystemReadAhead(uint64_t bytes)
    {
        m_systemAhead = bytes;
        m_systemAheadKnown = true;
    }

    // Direct renders keep the system reading this far ahead of them at most (and one run at
    // least); the window starts at two runs and doubles, in whole kReadAheadAlign blocks. Where
    // the system's own read-ahead of a sequential file covers two runs, it is left to it, as
    // long as the reads come in order. A read whose raw bytes end up to kReorderSlack before the
    // furthest the reader got is one of the same reader's, come out of order.
    static constexpr uint64_t kMaxReadAhead = uint64_t(32) << 20;
    static constexpr uint64_t kReadAheadAlign = uint64_t(1) << 20;
    static constexpr uint64_t kReorderSlack = uint64_t(16) << 20;
    bool readsOutOfOrder() const { return m_outOfOrder; }
    // Whether the window is asked for here rather than left to the system: its read-ahead does not
    // cover two runs, the reads come out of order, or the reader's first raw bytes were not in the
    // page cache (the system's read-ahead starts small, and where each miss is a round trip to a
    // drive the reader waits on each).
    bool asksAhead() const;

private:
    MXFEditUnitRenderer(const std::shared_ptr<HEADER_INFO>& info, uint32_t readUnitSize, uint32_t runLength,
                        const std::wstring& rootPath);
    void openRawFile();
    void checkInBody(uint64_t offset) const;
    // Where the raw frame's slot starts in the raw file; second: it is the second frame of a
    // paired slot.
    uint64_t slotFileOffset(uint64_t frame, bool* second) const;
    // Keeps the raw file read ahead of [start, end), the raw bytes a direct render needs now.
    void readAhead(uint64_t start, uint64_t end);

    std::shared_ptr<HEADER_INFO> m_headerInfo;
    std::shared_ptr<RawCache> m_rawCache;
    std::shared_ptr<RawMetadataCache> m_metadataCache;
    std::shared_ptr<RawAudioCache> m_audioCache;
    std::shared_ptr<RawVideoCache> m_videoCache;
    std::wstring m_rootPath;
    DODI_BOOL m_opened = DODI_FALSE;
    FileAccessHandle m_file = 0;
    FileAccessAttribute m_fileAttribute;
    uint32_t m_readUnitSize;
    uint32_t m_runLength;
    // Where the raw bytes of the reader's furthest direct render end, the end of what the system
    // was last asked to read ahead, and how far to ask next time.
    uint64_t m_readerEnd = 0;
    uint64_t m_aheadEnd = 0;
    uint64_t m_aheadWindow = 0;
    uint64_t m_readAheadMisses = 0;
    uint64_t m_lastEnd = 0;    // the raw end of the previous direct render
    bool m_outOfOrder = false; // a direct render ended before the previous one
    bool m_uncached = false;   // the reader's first raw bytes were not in the page cache
    std::shared_ptr<FileAccess::ReadAheadFile> m_readAheadFile;
    // How far the system reads a sequential file ahead by itself (0: unknown).
    uint64_t m_systemAhead = 0;
    bool m_systemAheadKnown = false;
    ByteBuffer m_scratch; // a partly read edit unit's sound and data items
};

} // namespace VFAMCORE
