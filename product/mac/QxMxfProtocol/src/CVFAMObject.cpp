/*
 * Runs one agent session: it checks the mounted volume, opens the device, makes the link, then
 * loops over device records until a stop, end of file or a failure, and cleans up. The loop's
 * thread takes each request; well-formed reads go to worker threads with their own answer buffers,
 * while other requests use the two buffers of the object and wait until the workers are idle. Each
 * decoder unpacks a body, calls the subclass and leaves an answer that one common routine stamps
 * with the request's numbers and writes. Failures inside a session travel as a thrown errno, so
 * the clean-up at the end of Start runs on success and failure alike.
 */
#include "CVFAMObject.h"

#include "DODILogger.h"
#include "ProtocolSysctl.h"
#include "ReadySignal.h"
#include "dodi_conv.h"
#include "qxagentdev.h"
#include "qxbsd_mount.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

// A macro rather than a function, so that __FUNCTION__ and __LINE__ name the calling place. The
// level is given bare, as in LOG_ERROR, and gets its DODILogger:: prefix here.
#define VFAM_LOG(level, ...)                                                                                     \
    DODILogger::WriteLog(1, DODILogger::level, DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, __LINE__,      \
                         __VA_ARGS__)

namespace {

// An internal failure: carries the errno that ends Start or MainLoop.
struct ErrnoFailure {
    int err;
};

// A zero becomes EIO: Start returns the carried value, and 0 there would read as a normal stop.
[[noreturn]] void Fail(int err)
{
    throw ErrnoFailure{err != 0 ? err : EIO};
}

// errno, or `fallback` when a failed call left it 0 (a failure must never read as success).
int ErrnoOr(int fallback)
{
    // Meaningful only right after the failed call. Callers whose call may leave errno alone set it
    // to 0 first, so that an old value is not taken for the cause.
    return errno != 0 ? errno : fallback;
}

// The thread's number, not the process's, so log lines of the read workers can be told apart.
unsigned Tid()
{
    return static_cast<unsigned>(syscall(SYS_gettid));
}

// GetMountPoint returns a reference, so its empty result needs a string that outlives the call.
const std::string s_Empty;

constexpr size_t kHeader = sizeof(dodi_req_header_t);

// Threads that serve reads: one read's engine work, the sending of another's answer and the
// pickup of the next request overlap.
constexpr unsigned kReadWorkers = 4;

// True when the body holds exactly `size` bytes, all of which were read.
bool BodyIs(const dodi_req_header_t* request, size_t received, size_t size)
{
    // Both tests are needed: the first checks what the header announces, the second what really
    // arrived. A read request has payload_size 16 and received 32; with received 24 it is refused,
    // although its header looks right.
    return request->payload_size == size && received == kHeader + size;
}

} // namespace

// Read requests taken off the device and not yet answered, served by a few threads, each with an
// answer buffer of its own.
class CVFAMObject::ReadWorkers {
public:
    ReadWorkers(CVFAMObject& owner, unsigned count) : m_owner(owner), m_count(count) {}
    // The flag is set under the lock, so a worker that has just found nothing to do cannot miss
    // the wake-up. Workers leave only when the queue is empty, so jobs still queued are served
    // before the joins return, and the areas are freed after that.
    ~ReadWorkers()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stopping = true;
        }
        m_queued.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    ReadWorkers(const ReadWorkers&) = delete;
    ReadWorkers& operator=(const ReadWorkers&) = delete;

    // Queues a well-formed read request; false when there is no thread to serve it (the caller
    // serves it itself).
    bool Take(const dodi_req_header_t* request)
    {
        // Start is tried once, even if it makes no thread; later calls then return false at once
        // and the request loop serves the reads itself.
        if (!m_started)
            Start();
        if (m_threads.empty())
            return false;
        Job job;
        // The job gets its own copy of the 32 bytes, because the request loop overwrites its
        // buffer with the next request as soon as this returns.
        std::memcpy(job.record, request, sizeof job.record);
        {
            // The count rises under the same lock as the push. Otherwise a worker could finish the
            // job and lower the count before it was raised.
            std::lock_guard<std::mutex> g(m_lock);
            m_jobs.push_back(job);
            ++m_unanswered;
        }
        m_queued.notify_one();
        return true;
    }
    // Waits until every queued read has been answered.
    void WaitIdle()
    {
        // Only the request loop's thread adds jobs, and it is the one waiting here, so once the
        // count is 0 it stays 0 until this thread calls Take again.
        std::unique_lock<std::mutex> g(m_lock);
        m_answered.wait(g, [this] { return m_unanswered == 0; });
    }

private:
    struct Job {
        // Header and read body, 16 + 16 = 32 bytes. The header type is packed and so has alignment
        // 1, which lets Serve view this byte array as a header.
        uint8_t record[kHeader + DODI_READ_BODY_SIZE];
    };
    struct FreeArea {
        // Memory from aligned_alloc must go back through free, not delete.
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using Area = std::unique_ptr<uint8_t, FreeArea>;

    // An answer area in one huge page where the system gives one: the device copies each answer
    // out of it whole, and one huge page spares that copy the walk over 256 small ones.
    static Area NewArea()
    {
        // 2 MiB, used both as alignment and as size: a huge page can back the area only if it
        // starts on such a boundary. An answer needs at most 1,048,636 bytes of it.
        constexpr size_t kHugePage = size_t(2) << 20;
        static_assert(DODI_ANSWER_BUFFER_SIZE <= kHugePage, "an answer fits one huge page");
        Area area(static_cast<uint8_t*>(std::aligned_alloc(kHugePage, kHugePage)));
        // Only a hint: if it is refused the area works just the same on small pages, so the result
        // is ignored.
        if (area)
            (void)::madvise(area.get(), kHugePage, MADV_HUGEPAGE);
        return area;
    }

    // The threads start with the first read: a session that reads nothing makes none.
    void Start()
    {
        m_started = true;
        // Failing to get an area or a thread ends the loop but keeps the workers made so far;
        // fewer threads still serve all the jobs.
        for (unsigned i = 0; i < m_count; ++i) {
            Area area = NewArea();
            if (!area)
                break;
            try {
                // The thread gets the raw buffer address, not a reference to the owning pointer:
                // that pointer moves into m_areas below, while the buffer itself stays where it
                // is.
                m_threads.emplace_back([this, a = area.get()] { Serve(a); });
            } catch (const std::system_error&) {
                break;
            }
            m_areas.push_back(std::move(area));
        }
    }

    void Serve(uint8_t* area)
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_queued.wait(g, [this] { return m_stopping || !m_jobs.empty(); });
                // Tested instead of m_stopping: after a stop with jobs left, the worker goes on
                // until the queue is empty.
                if (m_jobs.empty())
                    return; // stopping with nothing left
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            const auto* request = reinterpret_cast<const dodi_req_header_t*>(job.record);
            dodi_ans_header_t* answer = nullptr;
            int result = 0;
            try {
                result = m_owner.ServeRead(request, area, &answer);
            } catch (...) {
                // The waiter is told rather than left waiting for an answer that never comes.
                VFAM_LOG(LOG_ERROR, L"(tid=%08x)Exception!! reqid=%d seqid=%d\n", Tid(), request->req_id,
                         request->seq_id);
                // Starts the answer afresh, since the handler may have failed halfway. The payload
                // is four zero bytes, a read length of 0.
                answer = BeginAnswerIn(area, DODI_READ_ANSWER_HEAD);
                result = EIO;
            }
            // Sent before the count goes down, so when WaitIdle returns the writes of all queued
            // reads have been made, not just their handlers finished.
            m_owner.SendAnswer(*request, answer, result);
            bool idle;
            {
                std::lock_guard<std::mutex> g(m_lock);
                // Lowered and tested under one lock, so of several workers finishing together just
                // the one that reaches 0 wakes the waiter.
                idle = --m_unanswered == 0;
            }
            if (idle)
                m_answered.notify_all();
        }
    }

    CVFAMObject& m_owner;
    const unsigned m_count;
    bool m_started = false; // the request loop's thread only
    std::vector<Area> m_areas;
    std::vector<std::thread> m_threads;
    std::mutex m_lock; // guards the rest
    std::condition_variable m_queued;   // a job, or the stop
    std::condition_variable m_answered; // nothing left unanswered
    std::deque<Job> m_jobs;
    // Jobs queued plus jobs being served. The length of m_jobs would not do, as a job leaves the
    // queue before its read begins.
    size_t m_unanswered = 0;
    bool m_stopping = false;
};

// The search stops at the null decoder, not at the code beside it, so new rows must go before the
// last one. The unmount code has no row because MainLoop acts on it before the search.
const CVFAMObject::HandlerRow CVFAMObject::m_HandlerTbl[] = {
    {DODI_REQ_OPEN, &CVFAMObject::OnRequestOpen},
    {DODI_REQ_CLOSE, &CVFAMObject::OnRequestClose},
    {DODI_REQ_READ, &CVFAMObject::OnRequestRead},
    {DODI_REQ_GET_FILE_SIZE, &CVFAMObject::OnRequestGetFileSize},
    {0xFFFFFFFF, nullptr},
};

// The buffers are allocated without throwing; a failure leaves a null pointer, which Start and
// MainLoop turn into ENOMEM.
CVFAMObject::CVFAMObject()
    : m_DODIDevFDesc(-1), m_MountParentFd(-1), m_LinkIsPrivate(false), m_RequestPid(0),
      m_pRequest(new (std::nothrow) uint8_t[DODI_REQUEST_BUFFER_SIZE]),
      m_pAnswer(new (std::nothrow) uint8_t[DODI_ANSWER_BUFFER_SIZE]), m_ParentPid(0), m_ParentPidFd(-1)
{
}

// Releases what lasts as long as the object. The device descriptor and the link belong to one
// session and are given up at the end of Start.
CVFAMObject::~CVFAMObject()
{
    if (m_ParentPidFd >= 0)
        close(m_ParentPidFd);
    if (m_MountParentFd >= 0)
        close(m_MountParentFd);
    delete[] m_pRequest;
    delete[] m_pAnswer;
}

// The order matters: the device name is needed to check the held folder, and the held path and the
// link must exist before OnMount, which may ask for the mount point. Any failure on the way jumps
// to the common clean-up at the end.
int CVFAMObject::Start(int argc, char** argv)
{
    // The parent is recorded before anything else: the ready signal goes to this process only.
    m_ParentPid = getppid();
#ifdef SYS_pidfd_open
    // A parent number of 1 or less means there is no launching process left to hold on to. If the
    // call fails the field is negative and SignalReady uses the process number instead.
    if (m_ParentPidFd < 0 && m_ParentPid > 1)
        m_ParentPidFd = static_cast<int>(syscall(SYS_pidfd_open, m_ParentPid, 0));
#endif

    int result = 0;
    try {
        if (!m_pRequest || !m_pAnswer) {
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "m_pRequest && m_pAnswer");
            Fail(ENOMEM);
        }

        bool signalParent = false;
        optind = 0; // a fresh scan, also when Start runs more than once in a process
        int c;
        while ((c = getopt(argc, argv, "L:S")) != -1) {
            if (c == 'S')
                signalParent = true;
            else if (c == 'L')
                (void)strtol(optarg, nullptr, 10); // accepted, not used
        }
        // Two operands must be left after the options. For "agent -S -L 3 DIR DEV", argc is 6 and
        // optind ends at 4, which leaves exactly two.
        if (argc - optind < 2)
            Fail(EINVAL);
        const std::string mountDir = argv[optind];
        const std::string devicePath = argv[optind + 1];

        // Set before HoldMountFolder, which compares the held folder's volume with it, and kept so
        // that UpdateMountSymLink can find the volume again by its device.
        m_MountedDev = GetMountedDevice(mountDir);
        if (m_MountedDev.empty()) {
            const int e = ErrnoOr(ENOENT); // before logging, which may change errno
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "!m_MountedDev.empty()");
            Fail(e);
        }

        errno = 0;
        m_DODIDevFDesc = qx::agentdev::open(devicePath.c_str(), O_RDWR);
        if (m_DODIDevFDesc < 0) {
            const int e = ErrnoOr(ENXIO);
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "m_DODIDevFDesc >= 0");
            Fail(e);
        }
        m_DODIDevPath = devicePath;

        m_HeldPath = HoldMountFolder(mountDir);
        if (m_HeldPath.empty()) {
            const int e = ErrnoOr(ENOENT);
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "!m_HeldPath.empty()");
            Fail(e);
        }

        errno = 0;
        m_MountSymLink = CreateMountSymLink(mountDir);
        if (m_MountSymLink.empty()) {
            const int e = ErrnoOr(EIO);
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "!m_MountSymLink.empty()");
            Fail(e);
        }
        // Only the folder is tested: the link itself was made a moment ago by this process.
        m_LinkIsPrivate = IsPrivatePath(std::filesystem::path(m_MountSymLink).parent_path().string());
        if (!m_LinkIsPrivate)
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s can be changed by another user: not followed, the volume is "
                                L"reached through %s\n",
                     Tid(), m_MountSymLink.c_str(), m_HeldPath.c_str());

        int r = OnMount();
        if (r != 0) {
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)err=%d\n", Tid(), r);
            Fail(r);
        }

        // Comes after OnMount, so a parent that gets the signal knows the subclass has accepted
        // the volume; a failed OnMount has already left this block.
        if (signalParent)
            SignalReady();

        // Only the success of the call counts; the figures it fills in are not used.
        struct statfs st;
        if (statfs(mountDir.c_str(), &st) != 0) {
            const int e = ErrnoOr(EIO);
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)err=%d\n", Tid(), -1);
            Fail(e);
        }

        int threads = 0;
        size_t len = sizeof(threads);
        errno = 0;
        // Asks for the present value and raises it to 16 if it is lower. Both calls may fail
        // without ending the session; the failure is just logged.
        r = ProtocolSysctlByName("kern.aiothreads", &threads, &len, nullptr, 0);
        if (r != 0) {
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)sysctl(kern.aiothreads) failed. ret=%d,err=%d\n", Tid(), r, errno);
        } else if (threads < 16) {
            const int wanted = 16;
            errno = 0;
            r = ProtocolSysctlByName("kern.aiothreads", nullptr, nullptr, &wanted, sizeof(wanted));
            if (r != 0)
                VFAM_LOG(LOG_INFO, L"(tid=%08x)sysctl(kern.aiothreads=%d) failed. ret=%d,err=%d\n", Tid(), wanted, r,
                         errno);
        }

        (void)MainLoop();

        // No OnRead can still be running here: the workers are local to MainLoop, and their
        // threads are joined before it returns.
        r = OnUnmount();
        VFAM_LOG(LOG_INFO, L"(tid=%08x)Unmount process completed\n", Tid());
        if (r != 0) {
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)err=%d\n", Tid(), r);
            Fail(r);
        }
    } catch (const ErrnoFailure& failure) {
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)exception catch err = %d\n", Tid(), failure.err);
        result = failure.err;
    } catch (...) {
        // A handler that throws still gets the clean-up.
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)exception catch err = %d\n", Tid(), EIO);
        result = EIO;
    }

    // Reached from the normal path and from both handlers above. Each item is tested and then
    // reset, so a session that failed early releases only what it got, and a later Start begins
    // without old values.
    if (m_DODIDevFDesc != -1) {
        qx::agentdev::close(m_DODIDevFDesc);
        m_DODIDevFDesc = -1;
        VFAM_LOG(LOG_INFO, L"(tid=%08x)Close DODI device\n", Tid());
    }
    if (!m_MountSymLink.empty()) {
        RemoveOwnLink(m_MountSymLink);
        m_MountSymLink.clear();
        VFAM_LOG(LOG_INFO, L"(tid=%08x)remove Symbolic link\n", Tid());
    }
    return result;
}

// The parent is looked up again because a process whose parent has ended is handed to another one,
// which must not get a SIGHUP meant for the launcher.
void CVFAMObject::SignalReady()
{
    const pid_t parent = getppid();
    if (!ReadySignalAllowed(m_ParentPid, parent)) {
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)parent %d is gone (parent now %d): no ready signal\n", Tid(),
                 static_cast<int>(m_ParentPid), static_cast<int>(parent));
        return;
    }
#ifdef SYS_pidfd_send_signal
    // With a handle the matter ends here, even if sending fails. Falling back to the number could
    // reach a process that has since been given the same one.
    if (m_ParentPidFd >= 0) {
        // Through the handle taken at start: never a process that reused the parent's number.
        if (syscall(SYS_pidfd_send_signal, m_ParentPidFd, SIGHUP, nullptr, 0) != 0)
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)ready signal failed. err=%d\n", Tid(), errno);
        return;
    }
#endif
    if (kill(m_ParentPid, SIGHUP) != 0)
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)ready signal failed. err=%d\n", Tid(), errno);
}

int CVFAMObject::MainLoop()
{
    int result = 0;
    if (!m_pRequest || !m_pAnswer)
        return ENOMEM;
    // Stopped (after the reads it holds are answered) on every way out of the loop.
    ReadWorkers workers(*this, kReadWorkers);
    try {
        for (;;) {
            dodi_ans_header_t* answer = nullptr;

            errno = 0;
            // Asks for the header alone to learn the size. When a body is announced, the second
            // read below asks for header and body together, so it begins with these same 16 bytes
            // again.
            const ssize_t peeked = qx::agentdev::read(m_DODIDevFDesc, m_pRequest, kHeader);
            if (peeked == 0)
                break; // end of file: the device went away
            if (peeked < 0) {
                const int e = ErrnoOr(EIO);
                VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "ReadSize == sizeof( dodi_req_header_t )");
                Fail(e);
            }
            if (static_cast<size_t>(peeked) != kHeader) {
                // Nothing of a partial header is trusted; the device took the short record whole.
                VFAM_LOG(LOG_ERROR, L"(tid=%08x)short request header (%d bytes) dropped\n", Tid(),
                         static_cast<int>(peeked));
                continue;
            }
            // A copy, because the second read overwrites the buffer. The answer's numbers come
            // from this copy, whatever that read brings.
            dodi_req_header_t header;
            std::memcpy(&header, m_pRequest, kHeader);
            VFAM_LOG(LOG_DEBUG, L"(tid=%08x)Requested reqid=%d seqid=%d payload=%d\n", Tid(), header.req_id,
                     header.seq_id, header.payload_size);

            // Leaves without an answer. Reads still with the workers are finished as the loop's
            // function returns.
            if (header.req_id == DODI_REQ_UNMOUNT) {
                result = 0;
                break;
            }

            // access follows the link, so this also catches a link that exists but whose directory
            // has moved or gone. A failed repair is ignored here, so the request is still served.
            if (!m_MountSymLink.empty() && access(m_MountSymLink.c_str(), F_OK) != 0)
                (void)UpdateMountSymLink();

            size_t received = kHeader;
            if (header.payload_size != 0) {
                // Added in 64 bits: a payload_size of 0xFFFFFFFF plus 16 would wrap to 15 in 32
                // bits and pass the size check.
                const uint64_t total = kHeader + static_cast<uint64_t>(header.payload_size);
                // The limit is 1,048,612 bytes with the header, so the largest body is 1,048,596.
                // It also keeps the read below within m_pRequest, which is 16 bytes larger.
                if (total > DODI_MAX_REQUEST_SIZE) {
                    // Too big to take off the queue: the loop cannot go past it.
                    VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "pRequest");
                    Fail(ENOMEM);
                }
                // After a short read, the rest of the buffer then holds zeros and not bytes of an
                // earlier request.
                std::memset(m_pRequest, 0, static_cast<size_t>(total));
                errno = 0;
                const ssize_t got = qx::agentdev::read(m_DODIDevFDesc, m_pRequest, static_cast<size_t>(total));
                if (got < 0) {
                    const int e = ErrnoOr(EIO);
                    VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "ReadSize != ( uint32_t )-1");
                    Fail(e);
                }
                received = static_cast<size_t>(got);
                // Also covers a read of 0 bytes. With received set back to the header alone,
                // BodyIs fails for the announced body, so a decoder answers EINVAL and the process
                // behind the first header is not left without a reply.
                if (received < kHeader || std::memcmp(m_pRequest, &header, kHeader) != 0) {
                    // Not the request peeked at: answer for the one that was announced.
                    std::memcpy(m_pRequest, &header, kHeader);
                    received = kHeader;
                }
            }

            const dodi_req_header_t* request = reinterpret_cast<const dodi_req_header_t*>(m_pRequest);
            m_RequestPid = header.pid;
            // Read requests with a wrong body, or with no worker to take them, go on to the table
            // below, where OnRequestRead refuses or serves them on this thread.
            if (header.req_id == DODI_REQ_READ && BodyIs(request, received, DODI_READ_BODY_SIZE) &&
                workers.Take(request)) {
                continue;
            }
            // Any other request runs alone, after every read taken before it was answered.
            workers.WaitIdle();

            // A code without a row leaves answer null, and SendAnswer then writes nothing.
            for (const HandlerRow* row = m_HandlerTbl; row->decoder; ++row) {
                if (row->reqId == header.req_id) {
                    result = (this->*(row->decoder))(request, received, &answer);
                    break;
                }
            }
            SendAnswer(header, answer, result);
        }
    } catch (const ErrnoFailure& failure) {
        std::printf("err = %d\n", failure.err);
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)Exception (errno=%d)\n", Tid(), failure.err);
        return failure.err;
    } catch (...) {
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)Exception!!\n", Tid());
    }
    return result;
}

// Called from the request loop and from the workers at once. It works on the caller's own answer
// and otherwise only reads the device descriptor, so it takes no lock.
void CVFAMObject::SendAnswer(const dodi_req_header_t& header, dodi_ans_header_t* answer, int result)
{
    // Null means that no decoder built an answer, which is the case for an unknown request code.
    if (!answer) {
        VFAM_LOG(LOG_DEBUG, L"(tid=%08x)NULL Answer\n", Tid());
        return;
    }
    answer->seq_id = header.seq_id;
    answer->req_id = header.req_id;
    answer->life = 0;
    // The errno travels beside the payload, so a failed request still sends a payload of its usual
    // size.
    answer->err = result;
    VFAM_LOG(LOG_DEBUG, L"(tid=%08x)Answered reqid=%d seqid=%d payload=%d err=%d\n", Tid(), answer->req_id,
             answer->seq_id, answer->payload_size, answer->err);
    (void)qx::agentdev::write(m_DODIDevFDesc, answer, sizeof(dodi_ans_header_t) + answer->payload_size);
}

dodi_ans_header_t* CVFAMObject::BeginAnswer(uint32_t payloadSize, uint32_t clearSize)
{
    // Uses the object's single buffer, so each call overwrites the answer before it. That is
    // enough because the decoders run one at a time on the request loop's thread.
    return BeginAnswerIn(m_pAnswer, payloadSize, clearSize);
}

dodi_ans_header_t* CVFAMObject::BeginAnswerIn(uint8_t* area, uint32_t payloadSize, uint32_t clearSize)
{
    // A full read has a payload of 4 + 1,048,576 bytes but a clearSize of 4, so just 24 + 4 = 28
    // bytes are cleared rather than a megabyte that the read is about to fill. The default
    // clearSize clears the whole payload.
    std::memset(area, 0, sizeof(dodi_ans_header_t) + std::min(payloadSize, clearSize));
    dodi_ans_header_t* answer = reinterpret_cast<dodi_ans_header_t*>(area);
    answer->payload_size = payloadSize;
    return answer;
}

// The answer has the size of a normal one for that request, filled with zeros, so the error comes
// in the layout the request calls for.
int CVFAMObject::MalformedRequest(const dodi_req_header_t* request, uint32_t payloadSize, dodi_ans_header_t** answer)
{
    VFAM_LOG(LOG_ERROR, L"(tid=%08x)malformed request reqid=%d seqid=%d payload=%d\n", Tid(), request->req_id,
             request->seq_id, request->payload_size);
    *answer = BeginAnswer(payloadSize);
    return EINVAL;
}

namespace {

// The path field's text, or null when it is not terminated inside its field.
const char* PathField(const uint8_t* field)
{
    // The search stays within the field's 1025 bytes, which BodyIs must have confirmed first.
    // Without a zero in there, the conversion to a wide string would run on past the field.
    return std::memchr(field, 0, DODI_PATH_FIELD_SIZE) ? reinterpret_cast<const char*>(field) : nullptr;
}

const uint8_t* Body(const dodi_req_header_t* request)
{
    return reinterpret_cast<const uint8_t*>(request) + kHeader;
}

} // namespace

int CVFAMObject::OnRequestOpen(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer)
{
    // BodyIs comes first, so the path is not looked at unless the whole body has arrived.
    const char* path = BodyIs(request, received, DODI_OPEN_BODY_SIZE) ? PathField(Body(request)) : nullptr;
    if (!path)
        return MalformedRequest(request, DODI_OPEN_ANSWER_SIZE, answer);
    uint16_t mode;
    // Copied byte by byte because the field starts at odd offset 1025, where a direct 16-bit load
    // would be unaligned.
    std::memcpy(&mode, Body(request) + DODI_OPEN_MODE_OFFSET, sizeof(mode));
    const std::wstring widePath = dodi_conv::to_utf32(path);

    void* handle = nullptr;
    const int result = OnOpen(widePath.c_str(), mode, &handle);
    dodi_ans_header_t* ans = BeginAnswer(DODI_OPEN_ANSWER_SIZE);
    // Keeps the low 32 bits only; this is why handle values must fit in them. If the handler set
    // none, 0 is sent.
    const uint32_t wireHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    std::memcpy(ans + 1, &wireHandle, sizeof(wireHandle));
    *answer = ans;
    return result;
}

int CVFAMObject::OnRequestClose(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer)
{
    if (!BodyIs(request, received, DODI_CLOSE_BODY_SIZE))
        return MalformedRequest(request, DODI_CLOSE_ANSWER_SIZE, answer);
    uint32_t handle;
    std::memcpy(&handle, Body(request) + DODI_CLOSE_HANDLE_OFFSET, sizeof(handle));
    // Widened with zeros, which gives back the very value OnOpen returned as long as that fitted
    // in 32 bits.
    const int result = OnClose(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    *answer = BeginAnswer(DODI_CLOSE_ANSWER_SIZE);
    return result;
}

int CVFAMObject::OnRequestRead(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer)
{
    if (!BodyIs(request, received, DODI_READ_BODY_SIZE))
        return MalformedRequest(request, DODI_READ_ANSWER_HEAD, answer);
    // The object's answer buffer is free here: the workers write into their own areas.
    return ServeRead(request, m_pAnswer, answer);
}

// Runs on several threads at once, so it keeps to its arguments and local variables; the only
// shared thing it reaches is the subclass, through OnRead.
int CVFAMObject::ServeRead(const dodi_req_header_t* request, uint8_t* area, dodi_ans_header_t** answer)
{
    uint32_t handle, length;
    uint64_t offset;
    std::memcpy(&handle, Body(request) + DODI_READ_HANDLE_OFFSET, sizeof(handle));
    std::memcpy(&offset, Body(request) + DODI_READ_OFFSET_OFFSET, sizeof(offset));
    std::memcpy(&length, Body(request) + DODI_READ_LENGTH_OFFSET, sizeof(length));
    // A request for 3 MiB is served as 1 MiB. This bounds the answer to 24 + 4 + 1,048,576 bytes,
    // which fits the area.
    const uint32_t clamped = length < DODI_MAX_READ_DATA ? length : DODI_MAX_READ_DATA;

    // The data is written by the read; only what it leaves is cleared, after it.
    dodi_ans_header_t* ans = BeginAnswerIn(area, DODI_READ_ANSWER_HEAD + clamped, DODI_READ_ANSWER_HEAD);
    uint8_t* payload = reinterpret_cast<uint8_t*>(ans + 1);
    uint32_t count = clamped;
    const int result =
        OnRead(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), offset, clamped, payload + 4, &count);
    // Limited to the room given, so that the subtraction below cannot wrap if the handler reports
    // more.
    const uint32_t filled = std::min(count, clamped);
    // With 4096 bytes asked for and 1000 read, this clears the 3096 bytes after the data. The
    // payload size stays 4 + 4096, and the count in front tells how much of it is data.
    std::memset(payload + DODI_READ_ANSWER_HEAD + filled, 0, clamped - filled);
    std::memcpy(payload, &count, sizeof(count));
    *answer = ans;
    return result;
}

int CVFAMObject::OnRequestGetFileSize(const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer)
{
    if (!request || !answer) {
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)OnRequestGetFileSize Error", Tid());
        return EINVAL;
    }
    const char* path = BodyIs(request, received, DODI_GETSIZE_BODY_SIZE) ? PathField(Body(request)) : nullptr;
    if (!path)
        return MalformedRequest(request, DODI_GETSIZE_ANSWER_SIZE, answer);
    const std::wstring widePath = dodi_conv::to_utf32(path);
    dodi_ans_header_t* ans = BeginAnswer(DODI_GETSIZE_ANSWER_SIZE);
    // Starts at 0, so a handler that fails without setting a size sends 0 along with its error.
    uint64_t size = 0;
    const int result = OnGetFileSize(widePath.c_str(), &size);
    std::memcpy(ans + 1, &size, sizeof(size));
    *answer = ans;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Mount-point link

const std::string& CVFAMObject::GetMountPoint()
{
    // The case before Start has made the link and again after its clean-up.
    if (m_MountSymLink.empty())
        return s_Empty;
    // This path goes through the open folder and not through the link, so it needs neither the
    // test nor the repair below.
    if (!m_LinkIsPrivate)
        return m_HeldPath;
    if (access(m_MountSymLink.c_str(), F_OK) != 0 && UpdateMountSymLink() != 0)
        return s_Empty;
    return m_MountSymLink;
}

std::wstring CVFAMObject::GetMountPointW()
{
    return dodi_conv::to_utf32(GetMountPoint().c_str());
}

std::wstring CVFAMObject::GetDODIDeviceW() const
{
    return dodi_conv::to_utf32(m_DODIDevPath.c_str());
}

std::string CVFAMObject::GetMountedDevice(const std::string& dir)
{
    qx::bsd::MountEntry entry;
    if (!qx::bsd::mountOf(dir, &entry)) {
        // Logging may change errno, and Start takes its exit code from it, so the value is kept
        // across the log call.
        const int e = errno;
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)err=%d\n", Tid(), -1);
        errno = e;
        return {};
    }
    return entry.from;
}

std::string CVFAMObject::GetPathMountOn(const std::string& device)
{
    std::vector<qx::bsd::MountEntry> table;
    if (!qx::bsd::systemMountTable(&table) || table.empty()) {
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "num_fs > 0");
        return {};
    }
    // The comparison ignores case, and the first match in table order is returned.
    for (const qx::bsd::MountEntry& e : table)
        if (strcasecmp(e.from.c_str(), device.c_str()) == 0)
            return e.on;
    return {};
}

std::string CVFAMObject::CreateMountSymLink(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Made absolute by its text alone: links in the path are not resolved, so the new link lands
    // beside the directory as the caller named it.
    std::string mount = fs::absolute(fs::path(dir), ec).lexically_normal().string();
    if (ec || mount.empty()) {
        errno = ec ? ec.value() : EINVAL;
        return {};
    }
    // With a slash at the end the last part of the path would be empty: "/Volumes/CARD/" must
    // become "/Volumes/CARD" to give the name CARD.
    while (mount.size() > 1 && mount.back() == '/')
        mount.pop_back();
    const fs::path mountPath(mount);
    const std::string name = mountPath.filename().string();
    std::string parent = mountPath.parent_path().string();
    if (name.empty()) {
        errno = EINVAL; // the root folder has no place beside it
        return {};
    }
    if (parent != "/")
        parent += "/";
    char realMount[PATH_MAX];
    // Resolved as well because the directory may be reached through a link, in which case its real
    // path differs from its text. The flag guards the buffer, which holds nothing usable after a
    // failure.
    const bool haveRealMount = realpath(mount.c_str(), realMount) != nullptr;

    // On failure the errno of symlink is left for Start, which reports it.
    auto makeLink = [&](const std::string& candidate) -> std::string {
        if (symlink(mount.c_str(), candidate.c_str()) != 0)
            return {};
        return candidate;
    };

    for (unsigned long counter = 0;; ++counter) {
        // For "/Volumes/CARD" the names tried are "/Volumes/.#CARD", "/Volumes/.#CARD1",
        // "/Volumes/.#CARD2" and so on.
        const std::string candidate = parent + ".#" + name + (counter > 0 ? std::to_string(counter) : "");
        struct stat st;
        // lstat looks at the entry itself, so a dangling link counts as present. If the name gets
        // taken after this test, symlink fails rather than replacing what is there.
        if (lstat(candidate.c_str(), &st) != 0) {
            VFAM_LOG(LOG_INFO, L"(tid=%08x)%s doesn't exist\n", Tid(), candidate.c_str());
            return makeLink(candidate);
        }
        if (S_ISLNK(st.st_mode) && st.st_uid != geteuid()) {
            VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s is a link of another user (uid %u): refused\n", Tid(),
                     candidate.c_str(), static_cast<unsigned>(st.st_uid));
            continue;
        }
        char real[PATH_MAX];
        if (!realpath(candidate.c_str(), real))
            continue; // a dangling link is never reused
        // A plain file or folder of that name resolves to itself, not to the mount directory, and
        // so is passed over here too.
        if (mount != real && !(haveRealMount && std::strcmp(realMount, real) == 0))
            continue; // taken by something else
        if (unlink(candidate.c_str()) != 0)
            continue;
        VFAM_LOG(LOG_INFO, L"(tid=%08x)%s is removed\n", Tid(), candidate.c_str());
        return makeLink(candidate);
    }
}

bool CVFAMObject::IsPrivatePath(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec)
        return false;
    // Judges one entry without following it; one that cannot be examined counts as not private. A
    // folder of root with mode 1777 passes because of its sticky bit, one with mode 0775 does not.
    // Write bits are looked at for folders only, since a link's own mode does not control who may
    // change it.
    auto privateEntry = [](const fs::path& p) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            return false;
        if (st.st_uid != 0 && st.st_uid != geteuid())
            return false;
        // Other users may change a folder they can write, unless it is sticky.
        return !S_ISDIR(st.st_mode) || !(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX);
    };
    // The folders as named, and as they really are (a link on the way is followed).
    char real[PATH_MAX];
    std::vector<fs::path> chains = {absolute};
    // If the path cannot be resolved, only the folders as named are checked.
    if (realpath(absolute.c_str(), real))
        chains.emplace_back(real);
    for (const fs::path& chain : chains)
        for (fs::path p = chain;; p = p.parent_path()) {
            if (!privateEntry(p))
                return false;
            // The root is checked before the walk stops. The test is what ends the loop, because
            // the parent of "/" is "/" again.
            if (p == p.root_path() || p.empty())
                break;
        }
    return true;
}

std::string CVFAMObject::HoldMountFolder(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path mount = fs::absolute(fs::path(dir), ec).lexically_normal();
    // The name is appended to the held folder's path below, so it must name an entry in that
    // folder; "." and ".." would lead elsewhere.
    const std::string name = mount.filename().string();
    if (ec || name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return {};
    }
    // The folder, not the volume: an open file of the volume would make every unmount busy. A
    // mount point can be neither renamed nor removed, so NAME in the held folder stays the volume.
    const int fd = open(mount.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Gives for instance "/proc/812/fd/5/CARD". It carries the process number because "/proc/self"
    // would mean a different process to anyone else using the path. It works only while the
    // descriptor stays open.
    const std::string held = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd) + "/" + name;
    // Checked through the held path itself, so what is compared is what will be used later, even
    // if the folder's name has come to mean something else.
    if (GetMountedDevice(held) != m_MountedDev) {
        // The folder was changed after the mount: NAME is some other folder now.
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s is not the mounted volume: refused\n", Tid(), mount.c_str());
        close(fd);
        // Set last, because logging and close may change errno.
        errno = ENOENT;
        return {};
    }
    // The descriptor of an earlier session is closed only once the new folder has passed the
    // check.
    if (m_MountParentFd >= 0)
        close(m_MountParentFd);
    m_MountParentFd = fd;
    return held;
}

// Does nothing when the name is missing, or has become a file, a folder or another user's link, so
// whatever took the link's place is left alone.
void CVFAMObject::RemoveOwnLink(const std::string& link)
{
    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == geteuid())
        unlink(link.c_str());
}

int CVFAMObject::UpdateMountSymLink()
{
    // Looked up by device, because the directory the volume is mounted on may have changed since
    // the link was made.
    const std::string now = GetPathMountOn(m_MountedDev);
    if (now.empty()) {
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)%s\n", Tid(), "!NewMountPath.empty()");
        return ENOENT;
    }
    // symlink does not replace an existing name, so the old link must go first. If the name now
    // belongs to something else it stays, and the call below fails with an error for the caller.
    RemoveOwnLink(m_MountSymLink);
    errno = 0;
    if (symlink(now.c_str(), m_MountSymLink.c_str()) != 0 && errno != 0) {
        const int e = errno;
        VFAM_LOG(LOG_ERROR, L"(tid=%08x)err=%d\n", Tid(), e);
        return e;
    }
    return 0;
}
