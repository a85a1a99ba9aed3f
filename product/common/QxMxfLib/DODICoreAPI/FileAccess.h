// The engine's only door to the card: opening and reading the catalogue and the raw recordings
// through the volume's link path, asynchronous reads of raw segments with a synchronous
// fallback, the device-information control call and the volume's name.
#pragma once

#include <aio.h>
#include <cstdint>
#include <string>

#include "DODITypes.h"

namespace VFAMCORE {

typedef int FileAccessHandle;

// One read in progress, owned by its caller with the buffer it fills. Up to kQueue chunks of it
// are queued with the system at once, in file order, in a ring of control blocks.
struct FileAsyncObject_ {
    static constexpr size_t kQueue = 8;
    struct aiocb cbs[kQueue];
    size_t first = 0;      // ring index of the oldest queued chunk
    size_t queued = 0;     // chunks queued and not yet collected
    uint32_t queuedBytes = 0; // bytes they cover, from fileOffset + done on
    uint32_t total = 0;
    uint32_t done = 0;     // bytes read, from the start of the range
    int64_t fileOffset = 0;
    bool complete = false;
    bool inFlight = false; // some chunk is queued
    uint8_t* buffer = nullptr;
};
typedef FileAsyncObject_ FileAsyncObject;

// Per open raw file.
struct FileAccessAttribute_ {
    bool useAio = false;
    uint32_t aioFailures = 0;
};
typedef FileAccessAttribute_ FileAccessAttribute;

namespace FileAccess {

FileAccessHandle faOpenRead(const std::wstring& path);
FileAccessHandle faAsycOpenRead(const std::wstring& path, FileAccessAttribute_& attribute);
// A card file: `path` below the volume `root`, resolved without leaving it (no link or ".."
// leads outside); only a regular file of at most `maxSize` bytes is opened. Never blocks on a
// FIFO or device. Anything else is the open error.
FileAccessHandle faOpenRead(const std::wstring& root, const std::wstring& path, uint64_t maxSize = UINT64_MAX);
FileAccessHandle faAsycOpenRead(const std::wstring& root, const std::wstring& path, FileAccessAttribute_& attribute);
void faClose(FileAccessHandle fd);
int64_t faSeek(FileAccessHandle fd, int64_t offset);
int64_t faSoftRead(FileAccessHandle fd, int64_t size, uint8_t* buffer, int64_t* got);
void faRead(FileAccessHandle fd, int64_t size, uint8_t* buffer);

void faAsyncRead(FileAccessHandle fd, FileAsyncObject_* obj, FileAccessAttribute_& attribute, int64_t size,
                 int64_t offset, uint8_t* buffer, DODI_BOOL wait, uint32_t chunk);
void faWaitAsyncIO(FileAccessHandle fd, FileAsyncObject_* obj, FileAccessAttribute_& attribute, uint32_t chunk);
bool faAsyncReadContinue(FileAccessHandle fd, FileAsyncObject_* obj, DODI_BOOL wait, uint32_t chunk);
bool faSyncReadContinue(FileAccessHandle fd, FileAsyncObject_* obj, DODI_BOOL wait, uint32_t chunk);
// Cancels what it can of the queued chunks and collects them all: on return the system holds no
// request of obj, whose data is then incomplete unless the read had finished. Never throws.
void faQuiesce(FileAsyncObject_* obj) noexcept;
// Whether the system still works on a queued chunk of obj.
bool faBusy(FileAsyncObject_* obj) noexcept;

DODI_ERROR faFsctlOnce(const std::wstring& path, unsigned long operation, void* buffer, size_t size);
DODI_ERROR faGetVolumeLabel(const std::wstring& path, std::wstring& label);
DODI_ERROR faJoinExecutablePath(char* buffer, uint32_t size, const char* name);

} // namespace FileAccess
} // namespace VFAMCORE
