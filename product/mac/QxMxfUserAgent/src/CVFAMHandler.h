// The user agent's handlers: the engine's volume access functions behind the kernel's open, read,
// file-size and close requests, with the settings, the host information and the mount
// information at mount.
//
// The handle the kernel gets for an open file is a number of this agent's own table of open
// files (1, 2, ...), never an address; a handle that the table does not hold is treated as none.
#pragma once

#include "CVFAMObject.h"
#include "EngineApi.h"
#include "FileHandleWrapper.h"
#include "qxbsd_volctl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CVFAMHandler : public CVFAMObject {
public:
    explicit CVFAMHandler(const EngineApi& engine = RealEngine());
    ~CVFAMHandler() override;

    // Sends the host information on `path`; always 0.
    static int NofityHostInfo(const char* path);
    // Fills the mount information for an engine error and flags; true.
    static bool GetMountInformation(DODI_ERROR error, uint32_t flags, QXMEM_FILTER_MOUNT_INFORMATION* info);

    // The host information record as it would be sent now.
    static QXMEM_HOST_INFO HostInfoNow();

    DODI_HANDLE VolumeHandle() const { return m_volumeHandle; }
    size_t OpenFileCount() const { return m_openFiles.size(); }

    // The handlers (public for tests that drive them without a device).
    int OnMount() override;
    int OnUnmount() override;
    int OnOpen(const wchar_t* path, uint32_t mode, void** handle) override;
    int OnClose(void* handle) override;
    int OnRead(void* handle, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count) override;
    int OnGetFileSize(const wchar_t* path, uint64_t* size) override;

    class CNormalFileHandleWrapper;

private:
    static void DelayAcknowledgementForTests();
    // The wrapper the kernel's handle names, or null.
    CFileHandleWrapper* Find(void* handle) const;
    // A free number for a new open file; 0 when every number is taken.
    uint32_t NextHandle();

    const EngineApi& m_engine;
    DODI_HANDLE m_volumeHandle;
    std::mutex m_engineLock; // guards the engine's calls and the two below
    std::map<uint32_t, std::unique_ptr<CFileHandleWrapper>> m_openFiles;
    uint32_t m_lastHandle;
};

class CVFAMHandler::CNormalFileHandleWrapper : public CFileHandleWrapper {
public:
    CNormalFileHandleWrapper(const EngineApi& engine, const std::wstring& path, DODI_HANDLE handle, uint32_t mode);
    ~CNormalFileHandleWrapper() override;

    int CloseHandle() override;
    int Read(uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count) override;
    std::wstring GetPath() const override { return m_path; }
    int IsPartial() const override { return m_partialMode; }
    long GetHandle() const override { return m_handle; }
    long SetHandle(long handle) override;
    uint32_t GetMode() const override { return m_accessMode; }
    void SetPartialMode(int mode) override { m_partialMode = mode; }
    void SetPath(const std::wstring& path) override { m_path = path; }
    virtual int IsWriteCalled() const { return m_writeCalled; }
    virtual uint32_t GetAccessMode() const { return m_accessMode; }
    virtual uint32_t GetOpenMode() const { return m_openMode; }

private:
    const EngineApi& m_engine;
    std::wstring m_path;
    uint32_t m_accessMode;
    uint32_t m_openMode;
    DODI_HANDLE m_handle;
    int m_partialMode;
    int m_writeCalled;
};
