// The per-volume file table: owns the clip catalogue, answers sizes by name, opens virtual MXF
// files as clip readers and closes them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "HeaderInfoProvider.h"
#include "VolumeParam.h"
#include "object.h"

namespace VFAMCORE {

class FileStructureManager : public object {
public:
    static std::shared_ptr<FileStructureManager> create(const std::wstring& rootPath, const _SystemProf_Param& param);

    std::mutex& mutex() const override { return m_managerMutex; }
    virtual void Close() {}
    virtual std::shared_ptr<GenericReaderWriter> createFile(const std::wstring& name);
    virtual void CloseHandle(std::shared_ptr<GenericReaderWriter> reader);
    virtual void GetFileSize(const std::wstring& name, uint64_t* size);

    const std::shared_ptr<HeaderInfoProvider>& catalogue() const { return m_provider; }

private:
    FileStructureManager(const std::wstring& rootPath, const _SystemProf_Param& param);
    // The clip's description, or the not-found / not-supported failure.
    std::shared_ptr<HEADER_INFO> supportedHeaderInfo(const std::wstring& name) const;

    std::wstring m_rootPath;
    std::shared_ptr<HeaderInfoProvider> m_provider;
    _SystemProf_Param m_param;
    mutable std::mutex m_managerMutex;
};

// One open virtual MXF file.
class ClipReader : public GenericReaderWriter {
public:
    static std::shared_ptr<ClipReader> create(std::shared_ptr<FileStructureManager> parent, const std::wstring& rootPath,
                                              const std::wstring& fileName, std::shared_ptr<HEADER_INFO> headerInfo,
                                              const _SystemProf_Param& param);

    void Close() override;
    int64_t Seek(int64_t offset, int64_t* newPosition, _DODI_WHENCE whence) override;

    int64_t position() const { return m_position; }
    int64_t fileSize() const { return m_fileSize; }
    const std::wstring& fileName() const { return m_fileName; }
    const std::shared_ptr<HEADER_INFO>& headerInfo() const { return m_headerInfo; }

private:
    ClipReader(std::shared_ptr<FileStructureManager> parent, const std::wstring& rootPath, const std::wstring& fileName,
               std::shared_ptr<HEADER_INFO> headerInfo, const _SystemProf_Param& param);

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
