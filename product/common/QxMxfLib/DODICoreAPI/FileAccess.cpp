#include "FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "SDKException.h"
#include "qxbsd_attrlist.h"
#include "qxbsd_fsctl.h"
#include "qxbsd_sysctl.h"
#include "xercesc_x/xstring.h"

namespace VFAMCORE {
namespace FileAccess {

namespace {

const int kMinAioThreads = 5;
const size_t kMaxVolumeName = 1024;

std::string quoted(const std::wstring& path)
{
    return "\"" + xercesc_x::w2c(path) + "\"";
}

// Linux has no F_NOCACHE: the data cache is always on, which is what the engine asks for.
int setNoCache(int fd, int on)
{
#ifdef F_NOCACHE
    return ::fcntl(fd, F_NOCACHE, on);
#else
    (void)on;
    return ::fcntl(fd, F_GETFD) == -1 ? -1 : 0;
#endif
}

struct aiocb* oldest(FileAsyncObject_* obj)
{
    return &obj->cbs[obj->first];
}

// Forgets the oldest queued chunk, which the system no longer holds.
void popOldest(FileAsyncObject_* obj)
{
    obj->queuedBytes -= static_cast<uint32_t>(oldest(obj)->aio_nbytes);
    obj->first = (obj->first + 1) % FileAsyncObject_::kQueue;
    --obj->queued;
    obj->inFlight = obj->queued > 0;
}

// Queues chunks after the ones already queued while the ring has room; false when the system
// refused one.
bool queueChunks(FileAccessHandle fd, FileAsyncObject_* obj, uint32_t step)
{
    while (obj->queued < FileAsyncObject_::kQueue && obj->done + obj->queuedBytes < obj->total) {
        const uint32_t at = obj->done + obj->queuedBytes;
        struct aiocb* cb = &obj->cbs[(obj->first + obj->queued) % FileAsyncObject_::kQueue];
        std::memset(cb, 0, sizeof *cb);
        cb->aio_fildes = fd;
        cb->aio_offset = static_cast<off_t>(obj->fileOffset + at);
        cb->aio_buf = obj->buffer + at;
        cb->aio_nbytes = std::min<uint32_t>(obj->total - at, step);
        cb->aio_sigevent.sigev_notify = SIGEV_NONE;
        if (::aio_read(cb) == -1)
            return false;
        ++obj->queued;
        obj->queuedBytes += static_cast<uint32_t>(cb->aio_nbytes);
        obj->inFlight = true;
    }
    return true;
}

// Takes the result of the oldest chunk, which has finished. Returns false on a failure or an end
// of file, after which nothing of obj stays queued; a short chunk drops the later ones, so that
// the read goes on from where it stopped.
bool collectOldest(FileAsyncObject_* obj)
{
    struct aiocb* cb = oldest(obj);
    const int err = ::aio_error(cb);
    const ssize_t count = ::aio_return(cb);
    const size_t asked = cb->aio_nbytes;
    popOldest(obj);
    if (err != 0 || count < 0) {
        DODI_LOG(LOG_WARNING, L"Failed to aio_return. err=%d, ret=%d\n", err, (int)count);
        faQuiesce(obj);
        return false;
    }
    // A file shorter than the request must not keep the read alive.
    if (count == 0) {
        faQuiesce(obj);
        return false;
    }
    obj->done += static_cast<uint32_t>(count);
    if (static_cast<size_t>(count) < asked)
        faQuiesce(obj);
    return true;
}

// Waits for the oldest chunk. False when it would not finish and could not be cancelled either
// (then nothing of obj stays queued).
bool waitOldest(FileAccessHandle fd, FileAsyncObject_* obj, bool& firstWait)
{
    struct aiocb* cb = oldest(obj);
    const struct aiocb* list[1] = {cb};
    struct timespec oneSecond = {1, 0};
    while (::aio_error(cb) == EINPROGRESS) {
        int r = ::aio_suspend(list, 1, firstWait ? &oneSecond : nullptr);
        firstWait = false;
        if (r == 0)
            break;
        int err = errno;
        if (err == EINTR)
            continue;
        DODI_LOG(LOG_WARNING, L"Failed to aio_suspend. err=%d\n", err);
        int c = ::aio_cancel(fd, cb);
        if (c == AIO_CANCELED || c == AIO_ALLDONE) {
            faQuiesce(obj);
            return false;
        }
    }
    return true;
}

} // namespace

void faQuiesce(FileAsyncObject_* obj) noexcept
{
    if (!obj)
        return;
    for (size_t i = 0; i < obj->queued; ++i) {
        struct aiocb* cb = &obj->cbs[(obj->first + i) % FileAsyncObject_::kQueue];
        if (::aio_error(cb) == EINPROGRESS)
            (void)::aio_cancel(cb->aio_fildes, cb);
    }
    while (obj->queued > 0) {
        struct aiocb* cb = oldest(obj);
        const struct aiocb* list[1] = {cb};
        // A cancelled request still has to be collected before its control block is reused.
        while (::aio_error(cb) == EINPROGRESS)
            (void)::aio_suspend(list, 1, nullptr);
        (void)::aio_return(cb);
        popOldest(obj);
    }
    obj->queuedBytes = 0;
    obj->inFlight = false;
}

bool faBusy(FileAsyncObject_* obj) noexcept
{
    for (size_t i = 0; obj && i < obj->queued; ++i)
        if (::aio_error(&obj->cbs[(obj->first + i) % FileAsyncObject_::kQueue]) == EINPROGRESS)
            return true;
    return false;
}

namespace {

// `relative` below the folder `dirFd`, never outside it. Without openat2 (kernels before 5.6, or
// filtered) the file is opened and then refused when its real path is not below the folder's.
int openBeneath(int dirFd, const std::string& relative, int flags)
{
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how));
    if (fd != -1 || (errno != ENOSYS && errno != EPERM))
        return fd;
    fd = ::openat(dirFd, relative.c_str(), flags);
    if (fd == -1)
        return -1;
    char dir[PATH_MAX], file[PATH_MAX];
    std::string dirLink = "/proc/self/fd/" + std::to_string(dirFd);
    std::string fileLink = "/proc/self/fd/" + std::to_string(fd);
    if (::realpath(dirLink.c_str(), dir) && ::realpath(fileLink.c_str(), file)) {
        std::string base = std::string(dir) == "/" ? "/" : std::string(dir) + "/";
        if (std::string(file).compare(0, base.size(), base) == 0)
            return fd;
    }
    ::close(fd);
    errno = EXDEV;
    return -1;
}

// The type, size and device of an open file as the system last learnt them. The lookup that
// opened it has just brought them: on a volume whose attributes are never kept (a mounted card),
// a plain fstat would ask its file system once more.
bool knownStat(int fd, struct stat& st)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &sx) != 0 ||
        (sx.stx_mask & (STATX_TYPE | STATX_SIZE)) != (STATX_TYPE | STATX_SIZE))
        return ::fstat(fd, &st) == 0;
    st = {};
    st.st_mode = sx.stx_mode;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return true;
}

// Opens without blocking (a FIFO would wait for a writer), then keeps only a regular file of at
// most maxSize bytes, in blocking mode again.
FileAccessHandle openCardFile(int dirFd, const std::string& relative, uint64_t maxSize, const std::wstring& shown)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = dirFd == AT_FDCWD ? ::open(relative.c_str(), flags) : openBeneath(dirFd, relative, flags);
    if (fd == -1)
        SDK_THROW(DODI_ERROR_OPEN, "file open error " + quoted(shown));
    struct stat st;
    if (!knownStat(fd, st) || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxSize ||
        ::fcntl(fd, F_SETFL, 0) == -1) {
        DODI_LOG(LOG_ERROR, L"not a regular file of at most %llu bytes: %ls\n", (unsigned long long)maxSize,
                 shown.c_str());
        ::close(fd);
        SDK_THROW(DODI_ERROR_OPEN, "file open error " + quoted(shown));
    }
    if (setNoCache(fd, 0) == -1) {
        ::close(fd);
        SDK_THROW(DODI_ERROR_OPEN, "cache control error on file " + quoted(shown));
    }
    return fd;
}

void useAioWhenThreads(FileAccessAttribute_& attribute)
{
    int threads = 0;
    size_t len = sizeof threads;
    if (sysctlbyname("kern.aiothreads", &threads, &len, nullptr, 0) == 0 && threads >= kMinAioThreads)
        attribute.useAio = true;
    else
        DODI_LOG(LOG_INFO, L"can not use aio_read\n");
}

} // namespace

FileAccessHandle faOpenRead(const std::wstring& path)
{
    return openCardFile(AT_FDCWD, xercesc_x::w2c(path), UINT64_MAX, path);
}

FileAccessHandle faOpenRead(const std::wstring& root, const std::wstring& path, uint64_t maxSize)
{
    int dirFd = ::open(xercesc_x::w2c(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd == -1)
        SDK_THROW(DODI_ERROR_OPEN, "file open error " + quoted(root + path));
    std::string relative = xercesc_x::w2c(path);
    relative.erase(0, relative.find_first_not_of('/'));
    try {
        FileAccessHandle fd = openCardFile(dirFd, relative.empty() ? "." : relative, maxSize, root + path);
        ::close(dirFd);
        return fd;
    } catch (...) {
        ::close(dirFd);
        throw;
    }
}

FileAccessHandle faAsycOpenRead(const std::wstring& root, const std::wstring& path, FileAccessAttribute_& attribute)
{
    useAioWhenThreads(attribute);
    return faOpenRead(root, path);
}

FileAccessHandle faAsycOpenRead(const std::wstring& path, FileAccessAttribute_& attribute)
{
    useAioWhenThreads(attribute);
    return faOpenRead(path);
}

void faClose(FileAccessHandle fd)
{
    ::aio_cancel(fd, nullptr);
    if (::close(fd) == -1)
        DODI_LOG(LOG_WARNING, L"ignore close with %d.\n", errno);
}

int64_t faSeek(FileAccessHandle fd, int64_t offset)
{
    off_t r = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    if (r < 0)
        SDK_THROW(DODI_ERROR_SEEK, "lseek failed");
    return r;
}

int64_t faSoftRead(FileAccessHandle fd, int64_t size, uint8_t* buffer, int64_t* got)
{
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (n == -1)
        SDK_THROW(DODI_ERROR_READ, "read data error");
    if (got)
        *got = n;
    return n;
}

void faRead(FileAccessHandle fd, int64_t size, uint8_t* buffer)
{
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (n != size)
        SDK_THROW(DODI_ERROR_READ, "read data error");
}

bool faAsyncReadContinue(FileAccessHandle fd, FileAsyncObject_* obj, DODI_BOOL wait, uint32_t chunk)
{
    if (obj->complete)
        return true;
    const uint32_t step = std::max<uint32_t>(chunk, 1);
    if (!wait) {
        // Read-ahead: queue the range, chunk by chunk, and collect what has already finished.
        if (!queueChunks(fd, obj, step) && obj->queued == 0)
            return false;
        while (obj->queued > 0 && ::aio_error(oldest(obj)) != EINPROGRESS)
            if (!collectOldest(obj))
                return false;
        if (obj->done >= obj->total && obj->queued == 0)
            obj->complete = true;
        return true;
    }
    bool firstWait = true;
    while (obj->queued > 0) {
        if (!waitOldest(fd, obj, firstWait) || !collectOldest(obj))
            return false;
    }
    // The caller waits anyway: what was not queued is read here, a chunk at a time, without a
    // round trip through the aio threads for each chunk.
    while (obj->done < obj->total) {
        const size_t want = std::min<uint32_t>(obj->total - obj->done, step);
        ssize_t n = ::pread(fd, obj->buffer + obj->done, want, static_cast<off_t>(obj->fileOffset + obj->done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            DODI_LOG(LOG_WARNING, L"Failed to read in place. err=%d, ret=%d\n", n == -1 ? errno : 0, (int)n);
            return false;
        }
        obj->done += static_cast<uint32_t>(n);
    }
    obj->complete = true;
    return true;
}

bool faSyncReadContinue(FileAccessHandle fd, FileAsyncObject_* obj, DODI_BOOL wait, uint32_t chunk)
{
    if (obj->complete || obj->inFlight || !wait)
        return true;
    uint32_t step = std::max<uint32_t>(chunk, 1);
    while (obj->done < obj->total) {
        faSeek(fd, obj->fileOffset + obj->done);
        size_t want = std::min<uint32_t>(step, obj->total - obj->done);
        ssize_t n = ::read(fd, obj->buffer + obj->done, want);
        if (n == -1) {
            DODI_LOG(LOG_ERROR, L"Failed to read with %d\n", errno);
            SDK_THROW(DODI_ERROR_READ, "read data error");
        }
        if (n == 0)
            SDK_THROW(DODI_ERROR_READ, "read data error");
        obj->done += static_cast<uint32_t>(n);
    }
    obj->complete = true;
    return true;
}

namespace {

void attempt(FileAccessHandle fd, FileAsyncObject_* obj, FileAccessAttribute_& attribute, DODI_BOOL wait,
             uint32_t chunk)
{
    if (attribute.useAio) {
        if (faAsyncReadContinue(fd, obj, wait, chunk))
            return;
        obj->inFlight = false;
        if (++attribute.aioFailures >= 2) {
            DODI_LOG(LOG_INFO, L"aio_read to read\n");
            attribute.useAio = false;
        }
    }
    faSyncReadContinue(fd, obj, wait, chunk);
}

} // namespace

void faAsyncRead(FileAccessHandle fd, FileAsyncObject_* obj, FileAccessAttribute_& attribute, int64_t size,
                 int64_t offset, uint8_t* buffer, DODI_BOOL wait, uint32_t chunk)
{
    SDK_CHECK_POINTER(obj, "obj");
    // A read still queued on the object would go on writing into the buffer it was given.
    faQuiesce(obj);
    obj->total = static_cast<uint32_t>(size);
    obj->done = 0;
    obj->fileOffset = offset;
    obj->buffer = buffer;
    obj->complete = false;
    obj->first = 0;
    obj->queued = 0;
    obj->queuedBytes = 0;
    obj->inFlight = false;
    attempt(fd, obj, attribute, wait, chunk);
}

void faWaitAsyncIO(FileAccessHandle fd, FileAsyncObject_* obj, FileAccessAttribute_& attribute, uint32_t chunk)
{
    SDK_CHECK_POINTER(obj, "obj");
    attempt(fd, obj, attribute, DODI_TRUE, chunk);
}

namespace {

// A copy whose destination runs 1 to 63 bytes ahead of its source within a page stalls on its
// loads (they look like they depend on the stores just made) and goes at a fifth of its speed or
// less; the system's copy out of the page cache is one. Such a read goes through a buffer of
// this thread's that lies half a page away from both, in pieces that stay in the processor's cache.
const uint64_t kPage = 4096;
const uint64_t kBouncePiece = 128 * 1024;

bool copyStalls(const uint8_t* to, uint64_t offset)
{
    const uint64_t ahead = (reinterpret_cast<uintptr_t>(to) - offset) & (kPage - 1);
    return ahead > 0 && ahead < 64;
}

uint8_t* bounceBuffer()
{
    struct Buffer {
        uint8_t* data = static_cast<uint8_t*>(std::aligned_alloc(kPage, kBouncePiece + kPage));
        ~Buffer() { std::free(data); }
    };
    thread_local Buffer buffer;
    return buffer.data;
}

// pread until size bytes are in, or a failure or the file's end (thrown).
void preadAll(FileAccessHandle fd, uint8_t* buffer, uint64_t size, uint64_t offset)
{
    while (size > 0) {
        ssize_t n = ::pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            DODI_LOG(LOG_ERROR, L"Failed to read with %d\n", n == -1 ? errno : 0);
            SDK_THROW(DODI_ERROR_READ, "read data error");
        }
        buffer += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

} // namespace

void faReadAt(FileAccessHandle fd, uint8_t* buffer, uint64_t size, uint64_t offset)
{
    uint8_t* bounce = size >= kPage && copyStalls(buffer, offset) ? bounceBuffer() : nullptr;
    if (!bounce) {
        preadAll(fd, buffer, size, offset);
        return;
    }
    while (size > 0) {
        uint8_t* at = bounce + ((offset + kPage / 2) & (kPage - 1));
        const uint64_t n = std::min(size, kBouncePiece);
        preadAll(fd, at, n, offset);
        std::memcpy(buffer, at, static_cast<size_t>(n));
        buffer += n;
        size -= n;
        offset += n;
    }
}

void faReadAhead(FileAccessHandle fd, uint64_t offset, uint64_t size) noexcept
{
    // The system reads at most its read-ahead size for one piece of advice and ignores the rest.
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    while (size > 0) {
        const uint64_t n = std::min(size, kPiece);
        (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(n), POSIX_FADV_WILLNEED);
        offset += n;
        size -= n;
    }
}

bool faInPageCache(FileAccessHandle fd, uint64_t offset) noexcept
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t page = pageSize > 0 ? uint64_t(pageSize) : kPage;
    void* map = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset - offset % page));
    if (map == MAP_FAILED)
        return true;
    unsigned char resident = 1;
    if (::mincore(map, page, &resident) != 0)
        resident = 1;
    ::munmap(map, page);
    return (resident & 1) != 0;
}

namespace {

// The read-ahead of a device, in KiB, from /sys/class/bdi; 0 when it cannot be read.
unsigned long deviceReadAheadKb(dev_t device)
{
    char path[64];
    std::snprintf(path, sizeof path, "/sys/class/bdi/%u:%u/read_ahead_kb", major(device), minor(device));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return 0;
    unsigned long kb = 0;
    if (std::fscanf(f, "%lu", &kb) != 1)
        kb = 0;
    std::fclose(f);
    return kb;
}

} // namespace

uint64_t faSequentialReadAhead(FileAccessHandle fd) noexcept
{
    struct stat st;
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL) != 0 || !knownStat(fd, st))
        return 0;
    // The last device asked about is remembered: every open of a clip on a volume asks again.
    static std::mutex mutex;
    static dev_t lastDevice = 0;
    static unsigned long lastKb = 0;
    std::unique_lock<std::mutex> lock(mutex);
    if (lastKb == 0 || lastDevice != st.st_dev) {
        lock.unlock();
        const unsigned long kb = deviceReadAheadKb(st.st_dev);
        lock.lock();
        lastDevice = st.st_dev;
        lastKb = kb;
    }
    return uint64_t(lastKb) * 1024 * 2;
}

ReadAheadFile::ReadAheadFile(FileAccessHandle fd) : m_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}

ReadAheadFile::~ReadAheadFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

struct ReadAheadQueue {
    static constexpr size_t kBacklog = 64;
    struct Request {
        std::shared_ptr<ReadAheadFile> file;
        uint64_t offset, size;
    };
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Request> requests;
    const ReadAheadFile* running = nullptr; // whose advice the thread gives now
    bool started = false;

    void run()
    {
        for (;;) {
            Request r;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return !requests.empty(); });
                r = std::move(requests.front());
                requests.pop_front();
                running = r.file.get();
            }
            faReadAhead(r.file->fd(), r.offset, r.size);
            r.file.reset();
            {
                std::lock_guard<std::mutex> lock(mutex);
                running = nullptr;
            }
            idle.notify_all();
        }
    }
};

// Never destroyed: its thread runs until the process ends.
ReadAheadQueue& readAheadQueue()
{
    static ReadAheadQueue* q = new ReadAheadQueue;
    return *q;
}

} // namespace

void faReadAheadQueued(const std::shared_ptr<ReadAheadFile>& file, uint64_t offset, uint64_t size) noexcept
{
    if (!file || !file->valid())
        return;
    ReadAheadQueue& q = readAheadQueue();
    try {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.started) {
            std::thread(&ReadAheadQueue::run, &q).detach();
            q.started = true;
        }
        if (q.requests.size() >= ReadAheadQueue::kBacklog)
            q.requests.pop_front();
        q.requests.push_back({file, offset, size});
    } catch (...) {
        // No thread or no memory: ask here.
        faReadAhead(file->fd(), offset, size);
        return;
    }
    q.wake.notify_one();
}

void faReadAheadForget(const std::shared_ptr<ReadAheadFile>& file) noexcept
{
    if (!file)
        return;
    ReadAheadQueue& q = readAheadQueue();
    std::unique_lock<std::mutex> lock(q.mutex);
    for (auto it = q.requests.begin(); it != q.requests.end();)
        it = it->file == file ? q.requests.erase(it) : it + 1;
    q.idle.wait(lock, [&] { return q.running != file.get(); });
}

DODI_ERROR faFsctlOnce(const std::wstring& path, unsigned long operation, void* buffer, size_t)
{
    std::string narrow;
    try {
        narrow = xercesc_x::w2c(path);
    } catch (const xercesc_x::transcode_error&) {
        narrow.clear();
    }
    if (narrow.empty() || fsctl(narrow.c_str(), operation, buffer, 0) == -1) {
        DODI_LOG(LOG_ERROR, L"failed to call fsctl with operation %x", (unsigned)operation);
        return DODI_ERROR_INVALID_PARAMETER;
    }
    return DODI_ERROR_NONE;
}

DODI_ERROR faGetVolumeLabel(const std::wstring& path, std::wstring& label)
{
    struct attrlist list;
    std::memset(&list, 0, sizeof list);
    list.bitmapcount = ATTR_BIT_MAP_COUNT;
    list.volattr = ATTR_VOL_INFO | ATTR_VOL_NAME;
    unsigned char buffer[1040];
    std::memset(buffer, 0, sizeof buffer);
    std::string narrow;
    int r;
    try {
        narrow = xercesc_x::w2c(path);
        r = getattrlist(narrow.c_str(), &list, buffer, sizeof buffer, 0);
    } catch (const xercesc_x::transcode_error&) {
        r = -1;
    }
    if (r != 0) {
        DODI_LOG(LOG_ERROR, L"Failed to get Volume Label with %d", r);
        label.clear();
        return DODI_ERROR_INVALID_PARAMETER;
    }
    attrreference_t ref;
    std::memcpy(&ref, buffer + sizeof(uint32_t), sizeof ref);
    size_t start = sizeof(uint32_t) + static_cast<size_t>(std::max<int32_t>(ref.attr_dataoffset, 0));
    size_t length = ref.attr_length;
    if (length > kMaxVolumeName) {
        DODI_LOG(LOG_WARNING, L"Volume Name length(%d) is over MAXPATHLEN(%d)", (int)length, (int)kMaxVolumeName);
        length = kMaxVolumeName;
    }
    // Never past the buffer, whatever the reference says.
    if (start >= sizeof buffer)
        length = 0;
    else
        length = std::min(length, sizeof buffer - start);
    std::string name(reinterpret_cast<const char*>(buffer + start), length);
    name = name.substr(0, name.find('\0'));
    try {
        label = xercesc_x::c2w(name.c_str());
    } catch (const xercesc_x::transcode_error&) {
        DODI_LOG(LOG_ERROR, L"Failed to get Volume Label(UTFDataFormatException)");
        label.clear();
        return DODI_ERROR_INVALID_PARAMETER;
    }
    return DODI_ERROR_NONE;
}

DODI_ERROR faJoinExecutablePath(char* buffer, uint32_t size, const char* name)
{
    if (!buffer || size == 0 || !name) {
        DODI_LOG(LOG_ERROR, L"Invalid parameter.");
        return DODI_ERROR_INVALID_PARAMETER;
    }
    char exe[1025];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        DODI_LOG(LOG_ERROR, L"ExecutablePath is size over.");
        return DODI_ERROR_INVALID_PARAMETER;
    }
    exe[n] = '\0';
    char* slash = std::strrchr(exe, '/');
    std::string folder = slash ? std::string(exe, slash) : std::string();
    if (size < folder.size() + std::strlen(name) + 2) {
        DODI_LOG(LOG_ERROR, L"ExecutablePath is size over.");
        return DODI_ERROR_INVALID_PARAMETER;
    }
    std::snprintf(buffer, size, "%s/%s", folder.c_str(), name);
    return DODI_ERROR_NONE;
}

} // namespace FileAccess
} // namespace VFAMCORE
