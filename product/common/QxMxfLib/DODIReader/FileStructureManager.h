// The per-volume file table: owns the clip catalogue, answers sizes by name, opens virtual MXF
// files as clip readers and closes them.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "HeaderInfoProvider.h"
#include "VolumeParam.h"
#include "object.h"

namespace VFAMCORE {

class MXFHeaderCache;
class MXFFooterCache;
class MXFBodyCache;

class FileStructureManager : public object {
public:
    static std::shared_ptr<FileStructureManager> create(const std::wstring& rootPath, const _SystemProf_Param& param);

    std::mutex& mutex() const override { return m_managerMutex; }
    virtual void Close() {}
    virtual std::shared_ptr<GenericReaderWriter> createFile(const std::wstring& name);
    virtual void CloseHandle(std::shared_ptr<GenericReaderWriter> reader);
    virtual void GetFileSize(const std::wstring& name, uint64_t* size);

    const std::shared_ptr<HeaderInfoProvider>& catalogue() const { return m_provider; }

    // The rendered header and footer partitions of a clip of this volume: rendered on the first
    // call for the clip and kept until the volume goes (or, past kMaxPartitionBytes, until they
    // are the least recently asked for), so that later opens of the clip render nothing. The
    // settings they are rendered with are the volume's.
    struct Partitions {
        std::shared_ptr<MXFHeaderCache> header;
        std::shared_ptr<MXFFooterCache> footer;
    };
    Partitions partitions(const std::shared_ptr<HEADER_INFO>& info);
    // How many times partitions() rendered.
    uint64_t partitionRenders() const;
    static constexpr size_t kMaxPartitionBytes = size_t(64) << 20;

private:
    FileStructureManager(const std::wstring& rootPath, const _SystemProf_Param& param);
    // The clip's description, or the not-found / not-supported failure.
    std::shared_ptr<HEADER_INFO> supportedHeaderInfo(const std::wstring& name) const;

    std::wstring m_rootPath;
    std::shared_ptr<HeaderInfoProvider> m_provider;
    _SystemProf_Param m_param;
    mutable std::mutex m_managerMutex;

    // Guards the rendered partitions (not m_managerMutex: readers render them while reading).
    mutable std::mutex m_partitionsMutex;
    // By clip (the catalogue's entry, which lives as long as the volume), most recently asked first.
    std::list<std::pair<const HEADER_INFO*, Partitions>> m_partitions;
    size_t m_partitionBytes = 0;
    uint64_t m_partitionRenders = 0;
};

// One open virtual MXF file.
class ClipReader : public GenericReaderWriter {
public:
    static std::shared_ptr<ClipReader> create(std::shared_ptr<FileStructureManager> parent, const std::wstring& rootPath,
                                              const std::wstring& fileName, std::shared_ptr<HEADER_INFO> headerInfo,
                                              const _SystemProf_Param& param);

    ~ClipReader() override;
    void Close() override;
    DODI_BOOL Read(void* buffer, uint32_t length, uint32_t* done) override;
    int64_t Seek(int64_t offset, int64_t* newPosition, _DODI_WHENCE whence) override;

    int64_t position() const { return m_position; }
    int64_t fileSize() const { return m_fileSize; }
    const std::wstring& fileName() const { return m_fileName; }
    const std::shared_ptr<HEADER_INFO>& headerInfo() const { return m_headerInfo; }
    bool countedForCache() const { return m_countedForCache == DODI_TRUE; }
    const std::shared_ptr<MXFBodyCache>& bodyCache() const { return m_bodyCache; }

private:
    ClipReader(std::shared_ptr<FileStructureManager> parent, const std::wstring& rootPath, const std::wstring& fileName,
               std::shared_ptr<HEADER_INFO> headerInfo, const _SystemProf_Param& param);
    void OnFirstRead();
    void releaseBodyCacheCount();

    std::shared_ptr<MXFHeaderCache> m_headerCache;
    std::shared_ptr<MXFBodyCache> m_bodyCache;
    std::shared_ptr<MXFFooterCache> m_footerCache;
    std::wstring m_rootPath;
    std::wstring m_fileName;
    std::wstring m_unused;
    int64_t m_position = 0;
    int64_t m_fileSize = 0;
    DODI_BOOL m_firstReadDone = DODI_FALSE;
    DODI_BOOL m_countedForCache = DODI_FALSE;
    std::shared_ptr<HEADER_INFO> m_headerInfo;
    _SystemProf_Param m_param;
};

} // namespace VFAMCORE
