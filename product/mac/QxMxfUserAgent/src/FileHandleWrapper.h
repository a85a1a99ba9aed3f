// One file opened on the kernel's behalf.
#pragma once

#include <cstdint>
#include <string>

class CFileHandleWrapper {
public:
    CFileHandleWrapper();
    virtual ~CFileHandleWrapper();
    CFileHandleWrapper(const CFileHandleWrapper&) = delete;
    CFileHandleWrapper& operator=(const CFileHandleWrapper&) = delete;

    virtual int CloseHandle() = 0;
    virtual int Read(uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count) = 0;
    virtual std::wstring GetPath() const = 0;
    virtual int IsPartial() const = 0;
    virtual long GetHandle() const = 0;
    virtual long SetHandle(long handle) = 0; // returns the old handle
    virtual uint32_t GetMode() const = 0;
    virtual void SetPartialMode(int mode) = 0;
    virtual void SetPath(const std::wstring& path) = 0;

    int Id() const { return m_id; }

protected:
    static int incrementId();

private:
    int m_id; // process-wide serial number, for the log
};
