// The engine's only door to the card: opening and reading the catalogue and the raw recordings
// through the volume's link path, asynchronous reads of raw segments with a synchronous
// fallback, the device-information control call and the volume's name.
#pragma once

#include <aio.h>
#include <cstdint>
#include <memory>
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

// Reads exactly size bytes at offset into buffer, in the calling thread; DODI_ERROR_READ when the
// file ends first or the read fails.
void faReadAt(FileAccessHandle fd, uint8_t* buffer, uint64_t size, uint64_t offset);
// Asks the system to bring [offset, offset + size) into the page cache without waiting for it.
void faReadAhead(FileAccessHandle fd, uint64_t offset, uint64_t size) noexcept;
// Whether the page holding offset is in the page cache (true when it cannot be told).
bool faInPageCache(FileAccessHandle fd, uint64_t offset) noexcept;

// Tells the system the file is read from front to back (its own read-ahead then reads twice as
// far ahead) and returns how far that is, in bytes: twice the read-ahead of the file's device
// (/sys/class/bdi); 0 when it cannot be told.
uint64_t faSequentialReadAhead(FileAccessHandle fd) noexcept;

// A descriptor of its own for an open file's read-ahead, so that advice queued for the background
// thread never reaches a descriptor that was closed and reused meanwhile.
class ReadAheadFile {
public:
    explicit ReadAheadFile(FileAccessHandle fd);
    ~ReadAheadFile();
    ReadAheadFile(const ReadAheadFile&) = delete;
    ReadAheadFile& operator=(const ReadAheadFile&) = delete;
    bool valid() const { return m_fd >= 0; }
    FileAccessHandle fd() const { return m_fd; }

private:
    FileAccessHandle m_fd;
};
// faReadAhead by one process-wide background thread, so that the reader does not wait for the
// system to look up pages it already has. Advice beyond a small backlog is dropped: it is a hint.
void faReadAheadQueued(const std::shared_ptr<ReadAheadFile>& file, uint64_t offset, uint64_t size) noexcept;
// Drops the advice still queued for the file and waits for the one being given: the caller's
// reference is then the queue's last, and the descriptor closes with it (a volume is not kept
// busy by a clip that was closed).
void faReadAheadForget(const std::shared_ptr<ReadAheadFile>& file) noexcept;

DODI_ERROR faFsctlOnce(const std::wstring& path, unsigned long operation, void* buffer, size_t size);
DODI_ERROR faGetVolumeLabel(const std::wstring& path, std::wstring& label);
DODI_ERROR faJoinExecutablePath(char* buffer, uint32_t size, const char* name);

} // namespace FileAccess
} // namespace VFAMCORE
