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

    void readFile(uint8_t* buffer, uint64_t size, uint64_t offset, FileAsyncObject* pAsyncObj_, DODI_BOOL sync);
    void waitAsyncIO(FileAsyncObject* pAsyncObj_);
    void free();

    uint32_t runLength() const { return m_runLength; }
    bool opened() const { return m_opened == DODI_TRUE; }
    const FileAccessAttribute& fileAttribute() const { return m_fileAttribute; }
    const std::shared_ptr<RawCache>& rawCache() const { return m_rawCache; }

private:
    MXFEditUnitRenderer(const std::shared_ptr<HEADER_INFO>& info, uint32_t readUnitSize, uint32_t runLength,
                        const std::wstring& rootPath);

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
};

} // namespace VFAMCORE
