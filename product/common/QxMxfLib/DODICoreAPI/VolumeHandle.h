// The volume object behind the volume access functions: one per process, owning what lives for
// one mounted volume, turning every failure into a result and the process-wide last error.
#pragma once

#include <memory>
#include <string>

#include "DODITypes.h"
#include "FileStructureManager.h"
#include "HandleControl.h"
#include "VFAMCOREAPI_LOG.h"
#include "VolumeParam.h"
#include "qxbsd_fsctl.h"

class SetVolumeStatusIf {
public:
    virtual ~SetVolumeStatusIf() = default;
    virtual void setVolumeStatus() = 0;
};

class ClearDODILastErrorIf {
public:
    virtual ~ClearDODILastErrorIf() = default;
    virtual void clearDODILastError() = 0;
};

class VolumeHandle : public SetVolumeStatusIf, public ClearDODILastErrorIf {
public:
    VolumeHandle() = default;
    ~VolumeHandle() override;
    // The object owns m_handles and m_openFiles as raw pointers; a copy would delete them a second
    // time.
    VolumeHandle(const VolumeHandle&) = delete;
    VolumeHandle& operator=(const VolumeHandle&) = delete;

    // Takes a snapshot, so later errors from reads or closes do not change the volume status.
    void setVolumeStatus() override { m_volumeStatus = m_lastError; }
    // createVolume does not clear the last error itself, so calling this beforehand keeps an old
    // error out of the status of a successful creation.
    void clearDODILastError() override { setLastErrorWithMessage(0); }

    DODI_HANDLE createVolume(const wchar_t* rootPath, const Volume_Param* volumeParam);
    DODI_BOOL closeVolume(DODI_HANDLE volume);
    // The void pointer and the creationDisposition are accepted but ignored.
    DODI_HANDLE createFile(DODI_HANDLE volume, std::wstring path, uint32_t desiredAccess, uint32_t shareMode,
                           void* securityAttributes, uint32_t creationDisposition,
                           const VFAMCOREAPI_LOG::OpenTypeForLog& openType);
    DODI_BOOL readFile(DODI_HANDLE file, void* buffer, uint32_t length, uint32_t* count, int64_t offset,
                       std::wstring& name);
    DODI_BOOL getFileSize(DODI_HANDLE volume, std::wstring fileName, uint64_t* fileSize);
    DODI_BOOL closeHandle(DODI_HANDLE file, VFAMCOREAPI_LOG::OpenTypeForLog& openType);

    static DODI_ERROR getLastError() { return m_lastError; }
    static DODI_ERROR getLastErrorWithMessage(wchar_t* buffer, unsigned length, unsigned* needed);
    static DODI_ERROR getLastErrorWithMessage(std::wstring& message);
    static void setLastErrorWithMessage(long code, const std::wstring& message);
    static void setLastErrorWithMessage(long code);
    static const wchar_t* getDodiErrorMessage(long code);

    static void SetINI(const Volume_Param* param, Ini_Param_& ini);
    std::wstring getFullPath(const wchar_t* path) const;

    // What the volume learnt at creation.
    const std::wstring& mediaUniqueId() const { return m_mediaUniqueId; }
    const std::wstring& volumeLabel() const { return m_volumeLabel; }
    DODI_ERROR volumeStatus() const { return m_volumeStatus; }

private:
    DODI_BOOL RealClose(HandleStruct* handle);
    void closeInnerHandle(HandleStruct* handle);
    DODI_BOOL CloseReader();
    void postCloseError(const std::wstring& path);

    // While true, m_handles, m_openFiles and m_manager are set; the methods test this flag before
    // they use them.
    bool m_created = false;
    HandleControl* m_handles = nullptr;
    OpenFileControl* m_openFiles = nullptr;
    uint32_t m_maxOpenClips = 0;
    // Keeps this starting value until setVolumeStatus first runs, which tells a volume never tried
    // from one created with status 0. closeVolume leaves the status as it is.
    DODI_ERROR m_volumeStatus = -9999;
    // May outlive m_created when closing the manager failed.
    std::shared_ptr<VFAMCORE::FileStructureManager> m_manager;
    std::wstring m_rootPath;
    QXMEM_DEVICE_INFORMATION m_deviceInformation = {};
    std::wstring m_volumeLabel;
    std::wstring m_mediaUniqueId;

    // Static, so the error can be read without an object and is shared by all instances. Code and
    // message are written together by setLastErrorWithMessage.
    static DODI_ERROR m_lastError;
    static wchar_t m_lastErrorMessage[256];
};
