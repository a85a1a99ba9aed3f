// Virtual files through the agent: a card volume mounted through kern_vfs with an agent device,
// and a scripted agent on the real device socket (<QX_ROOT>/dev/qxmemN) answering requests as the
// test says. Answer life, sleep slices and the acknowledgement wait are shortened by the test
// settings. Ordinary callers run with a process id of their own (kern_request_scope); the agent
// is this process, or a forked child where it must die.
#include "FamfsTestVolume.h"

#include "qxagentdev.h"
#include "zkudfr_mntinfo.h"
#include "zkudfr_vfamdev.h"

#include "kern_thread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace famfs_test;
using qx::drive::Fault;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr pid_t kUser = 4000001;     // an ordinary process
constexpr pid_t kMounter = 4000002;  // the process that mounted the volume

// One answer of the scripted agent. `claimed`: the header's payload size when it differs from
// what is written.
struct Reply {
    bool send = true;
    int32_t err = 0;
    std::vector<uint8_t> payload;
    int64_t claimed = -1;
};

std::vector<uint8_t> bytesOf(uint64_t value, size_t n)
{
    std::vector<uint8_t> b(n);
    std::memcpy(b.data(), &value, n);
    return b;
}

uint8_t patternAt(uint64_t offset)
{
    return uint8_t(offset * 7 + 3);
}

// What a good agent answers: sizes of 1000 plus the path length, handle 0x1234, data of the
// pattern, closes.
Reply goodReply(const dodi_req_header_t& h, const uint8_t* body)
{
    Reply r;
    switch (h.req_id) {
    case DODI_REQ_GET_FILE_SIZE:
        r.payload = bytesOf(1000 + strnlen(reinterpret_cast<const char*>(body), DODI_PATH_FIELD_SIZE), 8);
        break;
    case DODI_REQ_OPEN:
        r.payload = bytesOf(0x1234, 4);
        break;
    case DODI_REQ_READ: {
        uint64_t offset = 0;
        uint32_t length = 0;
        std::memcpy(&offset, body + DODI_READ_OFFSET_OFFSET, 8);
        std::memcpy(&length, body + DODI_READ_LENGTH_OFFSET, 4);
        r.payload = bytesOf(length, 4);
        for (uint32_t i = 0; i < length; ++i)
            r.payload.push_back(patternAt(offset + i));
        break;
    }
    case DODI_REQ_CLOSE:
        r.payload = {0};
        break;
    default:
        r.send = false;
    }
    return r;
}

// The agent's loop on an open device: reads each request whole and answers it by the script,
// until the stop request or the end of the device.
class ScriptedAgent {
public:
    using Script = std::function<Reply(const dodi_req_header_t&, const uint8_t* body)>;

    explicit ScriptedAgent(int fd) : m_fd(fd) {}
    ~ScriptedAgent() { join(); }

    void setScript(Script script)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(script);
    }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int count(uint32_t req_id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts[req_id];
    }
    void resetCounts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counts.clear();
    }

private:
    void run()
    {
        std::vector<uint8_t> buffer(DODI_REQUEST_BUFFER_SIZE);
        for (;;) {
            const ssize_t n = qx::agentdev::read(m_fd, buffer.data(), buffer.size());
            if (n < ssize_t(sizeof(dodi_req_header_t)))
                break;
            dodi_req_header_t h;
            std::memcpy(&h, buffer.data(), sizeof h);
            Script script;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_counts[h.req_id];
                script = m_script;
            }
            if (h.req_id == DODI_REQ_UNMOUNT)
                break;
            const Reply r = script ? script(h, buffer.data() + sizeof h) : goodReply(h, buffer.data() + sizeof h);
            if (!r.send)
                continue;
            dodi_ans_header_t a{};
            a.seq_id = h.seq_id;
            a.req_id = h.req_id;
            a.err = r.err;
            a.payload_size = r.claimed >= 0 ? uint32_t(r.claimed) : uint32_t(r.payload.size());
            std::vector<uint8_t> out(sizeof a + r.payload.size());
            std::memcpy(out.data(), &a, sizeof a);
            if (!r.payload.empty())
                std::memcpy(out.data() + sizeof a, r.payload.data(), r.payload.size());
            qx::agentdev::write(m_fd, out.data(), out.size());
        }
        qx::agentdev::close(m_fd);
    }

    int m_fd;
    std::thread m_thread;
    std::mutex m_mutex;
    Script m_script;
    std::map<uint32_t, int> m_counts;
};

// A thread's CPU time.
std::chrono::nanoseconds threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class VirtualFilesTest : public FamfsTest {
protected:
    void SetUp() override
    {
        FamfsTest::SetUp();
        zkudfr_vfamdev_set_times(1500, 100);
        zkudfr_dodi_set_wait(50, 200);  // 10 s before the wait gives up
        ASSERT_EQ(zkudfr_vfamdev_init(), 0);
    }
    void TearDown() override
    {
        unmountAll();  // sends the stop request: the agent's loop ends
        m_agent.reset();
        zkudfr_vfamdev_term();
        zkudfr_vfamdev_set_times(0, 0);
        zkudfr_dodi_set_wait(0, 0);
        FamfsTest::TearDown();
    }

    // A card with raw clips (each gets a twin), a card file, a folder; `more` adds files.
    void mountClips(const std::map<std::string, size_t>& more = {}, MountOptions options = {})
    {
        const std::string dir = makeImage("card", "SER0001");
        std::map<std::string, size_t> files = {
            {"CLIP0001.s8r", 64}, {"CLIP0002.stp", 64}, {"notes.txt", 5}, {"SUB/CLIP0003.s8r", 64}};
        files.insert(more.begin(), more.end());
        for (const auto& f : files)
            writeFile(dir + "/files/" + f.first, patternBytes(f.second, 1));
        startHost({dir});
        options.agentSlot = true;
        options.mountingPid = kMounter;
        m_zmp = mountCard("SER0001", options);
        ASSERT_TRUE(m_zmp && m_zmp->root_node && m_zmp->vfamdev);
        m_slot = static_cast<zkudfr_vfamdev*>(m_zmp->vfamdev);
        m_device = "/dev/qxmem" + std::to_string(zkudfr_vfamdev_index(m_slot));
    }

    // Attaches this process as the agent, answering by `script` (null: a good agent).
    void attachAgent(ScriptedAgent::Script script = nullptr)
    {
        const int fd = qx::agentdev::open(m_device.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
        waitOpened(true);
        m_agent = std::make_unique<ScriptedAgent>(fd);
        m_agent->setScript(std::move(script));
        m_agent->start();
    }
    // Makes the agent leave its loop and close the device (not an unmount).
    void detachAgent()
    {
        zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(m_slot, 0);
        ASSERT_NE(req, nullptr);
        req->header.req_id = DODI_REQ_UNMOUNT;
        ASSERT_EQ(zkudfr_vfamdev_send_req(m_slot, req, nullptr), 0);
        m_agent->join();
        waitOpened(false);
    }
    void waitOpened(bool opened)
    {
        for (int i = 0; i < 1000 && bool(zkudfr_vfamdev_is_opened(m_slot)) != opened; ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(bool(zkudfr_vfamdev_is_opened(m_slot)), opened);
    }

    // A control call on the root as process `pid`.
    int control(pid_t pid, unsigned long command, void* data)
    {
        kern_request_scope scope(kern_identity{pid, 501, 20});
        return zkudfr_zkfsctrl(m_zmp, command, static_cast<char*>(data), vfs_context_current());
    }
    int acknowledge(uint32_t status = 0)
    {
        QXMEM_FILTER_MOUNT_INFORMATION record{status, 0};
        return control(zkudfr_vfamdev_get_owner(m_slot), QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, &record);
    }
    // The mount information the driver holds.
    QXMEM_MOUNT_INFORMATION driverMountInfo()
    {
        QXMEM_MOUNT_INFORMATION mi{};
        EXPECT_EQ(zkudfr_zkfsctrl_get_volume_mount_information(m_zmp, &mi, vfs_context_current()), 0);
        return mi;
    }

    // An ordinary process's acknowledgement wait, begun 100 ms ago.
    std::future<int> waitInBackground()
    {
        auto waiting = std::async(std::launch::async, [this] {
            kern_request_scope scope(kern_identity{kUser, 501, 20});
            return zkudfr_wait_dodi_mounted(m_zmp, nullptr, vfs_context_current());
        });
        std::this_thread::sleep_for(100ms);
        return waiting;
    }

    // A lookup in `dir` as process `pid`.
    vnode_t lookupAs(pid_t pid, zkudfr_cache_node* dir, const std::string& name)
    {
        kern_request_scope scope(kern_identity{pid, 501, 20});
        return lookup(m_zmp, dir, name);
    }
    zkudfr_cache_node* root() { return m_zmp->root_node; }
    size_t occurrences(const std::string& text)
    {
        const std::string log = systemLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    zkudfr_mount* m_zmp = nullptr;
    zkudfr_vfamdev* m_slot = nullptr;
    std::string m_device;
    std::unique_ptr<ScriptedAgent> m_agent;
};

// Reads `length` bytes at `offset` of a virtual vnode with the shared handle; the bytes copied.
std::vector<uint8_t> readVirtual(vnode_t vp, uint32_t handle, uint64_t offset, uint32_t length, int* err)
{
    std::vector<uint8_t> buf(length, 0xCC);
    uio_t uio = uio_create(1, off_t(offset), UIO_SYSSPACE, UIO_READ);
    uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), length);
    uint32_t got = 0;
    zkudfr_cache_node* node = zkudfr_cache_get_node(vp);  // locked, as the read operation holds it
    *err = zkudfr_dodi_read(node, handle, offset, length, uio, &got, vp);
    zkudfr_cache_unlock_node(node);
    EXPECT_EQ(uio_resid(uio), user_ssize_t(length - got));
    uio_free(uio);
    buf.resize(got);
    return buf;
}

// Two opens of one vnode and a read between them: one open, one read and, after both closes, one
// close reach the agent. The first lookup fetched every twin's size once.
TEST_F(VirtualFilesTest, OneHandleIsSharedByTheOpensOfAVnode)
{
    mountClips();
    attachAgent();
    ASSERT_EQ(acknowledge(), 0);
    vnode_t vp = lookupAs(kUser, root(), "CLIP0001.mxf");
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(m_agent->count(DODI_REQ_GET_FILE_SIZE), 3);
    EXPECT_EQ(zkudfr_cache_get_file_size(child(m_zmp, root(), "CLIP0001.mxf")), 1000u + strlen("/CLIP0001.mxf"));
    zkudfr_cache_node* sub = child(m_zmp, root(), "SUB");
    EXPECT_EQ(zkudfr_cache_get_file_size(child(m_zmp, sub, "CLIP0003.mxf")), 1000u + strlen("/SUB/CLIP0003.mxf"));

    kern_request_scope scope(kern_identity{kUser, 501, 20});
    zkudfr_cache_node* node = zkudfr_cache_get_node(vp);
    uint32_t h1 = 0, h2 = 0;
    int opened1 = -1, opened2 = -1;
    EXPECT_EQ(zkudfr_dodi_get_handle(node, FREAD, &h1, &opened1, vp), 0);
    EXPECT_EQ(zkudfr_dodi_get_handle(node, FREAD, &h2, &opened2, vp), 0);
    zkudfr_cache_unlock_node(node);
    EXPECT_EQ(h1, 0x1234u);
    EXPECT_EQ(h2, 0x1234u);
    EXPECT_EQ(opened1, 1);
    EXPECT_EQ(opened2, 0);
    int err = -1;
    const auto data = readVirtual(vp, h1, 100, 300, &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(data.size(), 300u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], patternAt(100 + i)) << i;

    node = zkudfr_cache_get_node(vp);
    EXPECT_EQ(zkudfr_dodi_return_handle(node, FREAD, vp), 0);
    EXPECT_EQ(m_agent->count(DODI_REQ_CLOSE), 0);
    EXPECT_EQ(zkudfr_dodi_return_handle(node, FREAD, vp), 0);
    zkudfr_cache_unlock_node(node);
    EXPECT_EQ(m_agent->count(DODI_REQ_OPEN), 1);
    EXPECT_EQ(m_agent->count(DODI_REQ_READ), 1);
    EXPECT_EQ(m_agent->count(DODI_REQ_CLOSE), 1);
    vnode_put(vp);
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
    // Waits for answers come with every request: at the mount's default level they log nothing.
    EXPECT_EQ(occurrences("lck_mtx_sleep_deadline"), 0u);
}

// A close that fails while the agent lives keeps the handle: the vnode's reclaim closes it again,
// so the agent is never left holding a file. (A repeated close of a handle the agent no longer
// knows is harmless.)
TEST_F(VirtualFilesTest, FailedCloseKeepsTheHandleForTheReclaim)
{
    mountClips();
    std::atomic<int32_t> closeErr{0};
    attachAgent([&](const dodi_req_header_t& h, const uint8_t* body) {
        Reply r = goodReply(h, body);
        if (h.req_id == DODI_REQ_CLOSE)
            r.err = closeErr.exchange(0);
        return r;
    });
    ASSERT_EQ(acknowledge(), 0);
    for (int32_t failure : {EINTR, ENXIO, EIO, EBADF}) {
        SCOPED_TRACE(failure);
        m_agent->resetCounts();
        vnode_t vp = lookupAs(kUser, root(), "CLIP0001.mxf");
        ASSERT_NE(vp, nullptr);
        kern_request_scope scope(kern_identity{kUser, 501, 20});
        zkudfr_cache_node* node = zkudfr_cache_get_node(vp);
        uint32_t handle = 0;
        int opened = 0;
        ASSERT_EQ(zkudfr_dodi_get_handle(node, FREAD, &handle, &opened, vp), 0);
        closeErr = failure;
        EXPECT_EQ(zkudfr_dodi_return_handle(node, FREAD, vp), failure);
        zkudfr_cache_unlock_node(node);
        EXPECT_EQ(m_agent->count(DODI_REQ_CLOSE), 1);
        vnode_recycle(vp);
        vnode_put(vp);
        for (int i = 0; i < 500 && m_agent->count(DODI_REQ_CLOSE) < 2; ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(m_agent->count(DODI_REQ_CLOSE), 2);
    }
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
}

// A vnode whose last reference goes with its read's answer is reclaimed by the reader, which
// then closes the vnode's handle through the same device (the reference is dropped after the
// device's locks are released).
TEST_F(VirtualFilesTest, LastReferenceGoingWithAnAnswerClosesTheHandle)
{
    mountClips();
    std::promise<void> readTaken;
    std::atomic<bool> holdRead{true};
    attachAgent([&](const dodi_req_header_t& h, const uint8_t* body) {
        if (h.req_id == DODI_REQ_READ && holdRead.exchange(false)) {
            readTaken.set_value();
            std::this_thread::sleep_for(200ms);  // meanwhile the vnode loses its other references
        }
        return goodReply(h, body);
    });
    ASSERT_EQ(acknowledge(), 0);
    vnode_t vp = lookupAs(kUser, root(), "CLIP0002.mxf");
    ASSERT_NE(vp, nullptr);
    kern_request_scope scope(kern_identity{kUser, 501, 20});
    zkudfr_cache_node* node = zkudfr_cache_get_node(vp);
    uint32_t handle = 0;
    int opened = 0;
    ASSERT_EQ(zkudfr_dodi_get_handle(node, FREAD, &handle, &opened, vp), 0);
    zkudfr_cache_unlock_node(node);
    auto reader = std::async(std::launch::async, [&] {
        kern_request_scope inner(kern_identity{kUser, 501, 20});
        int err = -1;
        readVirtual(vp, handle, 0, 32, &err);
        return err;
    });
    readTaken.get_future().wait();
    vnode_recycle(vp);
    vnode_put(vp);  // the request's reference is the last one now
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_EQ(m_agent->count(DODI_REQ_CLOSE), 1);
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
}

// An unmount that begins while processes wait for the acknowledgement ends their wait: the agent's
// slot closing here; a forced unmount through the file system's own unmount is in
// VolumeOps.UnmountEndsTheAcknowledgementWait.
TEST_F(VirtualFilesTest, SlotClosingEndsTheAcknowledgementWait)
{
    mountClips();
    attachAgent();
    auto waiting = waitInBackground();
    ASSERT_EQ(zkudfr_vfamdev_mark_will_free(m_slot), 0);
    ASSERT_EQ(waiting.wait_for(500ms), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ENXIO);
}

// Malformed answers as one table: nothing is read past an answer, and an error the reader would
// hang on never passes.
TEST_F(VirtualFilesTest, BadAnswersAsOneTable)
{
    mountClips();
    std::atomic<int> mode{0};
    enum { kGood, kReadOneTooLong, kReadPastPayload, kReadShortWrite, kReadErr600, kOpenShort, kOpenErr600 };
    attachAgent([&](const dodi_req_header_t& h, const uint8_t* body) {
        Reply r = goodReply(h, body);
        const int m = mode;
        if (h.req_id == DODI_REQ_READ && m == kReadOneTooLong) {
            uint32_t length = 0;
            std::memcpy(&length, body + DODI_READ_LENGTH_OFFSET, 4);
            r.payload = bytesOf(length + 1, 4);
            r.payload.resize(4 + length + 1, 0x77);
        } else if (h.req_id == DODI_REQ_READ && m == kReadPastPayload) {
            r.payload.resize(r.payload.size() - 10);  // read_len says 10 more than it carries
        } else if (h.req_id == DODI_REQ_READ && m == kReadShortWrite) {
            r.claimed = int64_t(r.payload.size());
            r.payload.resize(r.payload.size() / 2);  // zero-filled by the device
        } else if ((h.req_id == DODI_REQ_READ && m == kReadErr600) || (h.req_id == DODI_REQ_OPEN && m == kOpenErr600)) {
            r.err = 600;
        } else if (h.req_id == DODI_REQ_OPEN && m == kOpenShort) {
            r.payload.resize(2);
        }
        return r;
    });
    ASSERT_EQ(acknowledge(), 0);
    vnode_t vp = lookupAs(kUser, root(), "CLIP0001.mxf");
    ASSERT_NE(vp, nullptr);
    kern_request_scope scope(kern_identity{kUser, 501, 20});

    const struct {
        const char* what;
        int mode;
        int expected;
    } reads[] = {
        {"read_len one above the length asked", kReadOneTooLong, ENOBUFS},
        {"read_len above the data carried", kReadPastPayload, EIO},
        {"an answer shorter than its header", kReadShortWrite, EIO},
        {"an err of 600", kReadErr600, EIO},
        {"a good answer", kGood, 0},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.what);
        mode = c.mode;
        int err = -1;
        const auto data = readVirtual(vp, 0x1234, 0, 64, &err);
        EXPECT_EQ(err, c.expected);
        EXPECT_EQ(data.size(), c.expected ? 0u : 64u);  // nothing copied on failure
        EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
    }

    const struct {
        const char* what;
        int mode;
    } opens[] = {{"an open answer shorter than its handle", kOpenShort}, {"an open err of 600", kOpenErr600}};
    for (const auto& c : opens) {
        SCOPED_TRACE(c.what);
        mode = c.mode;
        zkudfr_cache_node* node = zkudfr_cache_get_node(vp);
        uint32_t handle = 0;
        int opened = -1;
        EXPECT_EQ(zkudfr_dodi_get_handle(node, FREAD, &handle, &opened, vp), EIO);
        EXPECT_EQ(opened, 0);
        zkudfr_cache_unlock_node(node);
    }
    // A failed open leaves nothing counted: the next opener asks again.
    mode = kGood;
    zkudfr_cache_node* node = zkudfr_cache_get_node(vp);
    uint32_t handle = 0;
    int opened = -1;
    EXPECT_EQ(zkudfr_dodi_get_handle(node, FREAD, &handle, &opened, vp), 0);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(zkudfr_dodi_return_handle(node, FREAD, vp), 0);
    zkudfr_cache_unlock_node(node);
    vnode_put(vp);
}

// The agent killed while 50 readers wait: each gets ENXIO at once, the nodes go, the
// driver is told 0x80000001 and the user line is written once.
TEST_F(VirtualFilesTest, AgentKilledWithReadersWaiting)
{
    mountClips();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t agent = fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) {
        // The child: answers sizes and opens, never a read.
        const int fd = qx::agentdev::open(m_device.c_str(), O_RDWR);
        (void)!::write(ready[1], "x", 1);
        static uint8_t buffer[DODI_REQUEST_BUFFER_SIZE];
        for (;;) {
            const ssize_t n = qx::agentdev::read(fd, buffer, sizeof buffer);
            if (n < 16)
                _exit(0);
            dodi_req_header_t h;
            std::memcpy(&h, buffer, sizeof h);
            if (h.req_id != DODI_REQ_GET_FILE_SIZE && h.req_id != DODI_REQ_OPEN)
                continue;
            uint8_t out[sizeof(dodi_ans_header_t) + 8] = {};
            dodi_ans_header_t a{h.seq_id, h.req_id, 0, 8, 0};
            std::memcpy(out, &a, sizeof a);
            out[sizeof a] = 0x40;
            qx::agentdev::write(fd, out, sizeof out);
        }
    }
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    waitOpened(true);
    EXPECT_EQ(zkudfr_vfamdev_get_owner(m_slot), agent);
    ASSERT_EQ(acknowledge(), 0);
    vnode_t vp = lookupAs(kUser, root(), "CLIP0001.mxf");
    ASSERT_NE(vp, nullptr);
    zkudfr_cache_node* twin = zkudfr_cache_get_node(vp);
    zkudfr_cache_unlock_node(twin);
    EXPECT_EQ(twin->file_size, 0x40u);
    clearLogs();

    constexpr int kReaders = 50;
    std::vector<std::future<int>> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.push_back(std::async(std::launch::async, [&, i] {
            kern_request_scope scope(kern_identity{kUser, 501, 20});
            std::vector<uint8_t> buf(64);
            uio_t uio = uio_create(1, 0, UIO_SYSSPACE, UIO_READ);
            uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), buf.size());
            uint32_t got = 0;
            const int err = zkudfr_dodi_read(twin, 0x40, uint64_t(i) * 64, 64, uio, &got, vp);
            uio_free(uio);
            return err;
        }));
    std::this_thread::sleep_for(300ms);
    const auto began = Clock::now();
    ASSERT_EQ(kill(agent, SIGKILL), 0);
    ASSERT_EQ(waitpid(agent, nullptr, 0), agent);
    for (auto& r : readers) {
        ASSERT_EQ(r.wait_until(began + 6s), std::future_status::ready);
        EXPECT_EQ(r.get(), ENXIO);
    }
    waitOpened(false);
    EXPECT_EQ(twin->status, uint32_t(ZKUDFR_NODE_STATUS_INACTIVE));
    // Switching off takes the virtual files only: the card's own files and folders stay.
    EXPECT_EQ(lookupAs(kUser, root(), "CLIP0002.mxf"), nullptr);
    for (const char* kept : {"notes.txt", "SUB"}) {
        vnode_t card = lookupAs(kUser, root(), kept);
        EXPECT_NE(card, nullptr) << kept;
        if (card)
            vnode_put(card);
    }
    EXPECT_EQ(listedNames(list(root())), (std::set<std::string>{"notes.txt", "SUB"}));
    EXPECT_EQ(zkudfr_get_mntinfo(m_zmp).MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR);
    EXPECT_EQ(zkudfr_get_mntinfo(m_zmp).AccessMode, QXMEM_ACCESS_MODE_NOT_ACCESSIBLE);
    EXPECT_EQ(driverMountInfo().MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR);
    EXPECT_EQ(occurrences("DODI User Agent stopped unexpectedly"), 1u);
    EXPECT_EQ(m_zmp->acknowledged, 0u);
    vnode_put(vp);
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
}

// A normal stop (stop request, the agent closes) is neither a failure nor a user line.
TEST_F(VirtualFilesTest, NormalStopIsNoFailure)
{
    mountClips();
    attachAgent();
    ASSERT_EQ(acknowledge(), 0);
    ASSERT_EQ(zkudfr_vfamdev_mark_will_free(m_slot), 0);
    ASSERT_EQ(zkudfr_dodi_unmount(m_zmp), 0);
    EXPECT_EQ(zkudfr_vfamdev_wait_close(m_slot, 5000), 0);
    m_agent->join();
    EXPECT_EQ(m_agent->count(DODI_REQ_UNMOUNT), 1);
    EXPECT_EQ(zkudfr_get_mntinfo(m_zmp).MountStatus, QXMEM_MOUNT_STATUS_GOOD);
    EXPECT_EQ(driverMountInfo().MountStatus, QXMEM_MOUNT_STATUS_GOOD);
    EXPECT_EQ(occurrences("stopped unexpectedly"), 0u);
}

// A reader whose caller gives up ends with EINTR at once, having slept (no CPU) until then.
TEST_F(VirtualFilesTest, InterruptedReaderEndsAtOnceWithoutSpinning)
{
    mountClips();
    attachAgent([](const dodi_req_header_t& h, const uint8_t* body) {
        Reply r = goodReply(h, body);
        r.send = h.req_id != DODI_REQ_READ;
        return r;
    });
    ASSERT_EQ(acknowledge(), 0);
    vnode_t vp = lookupAs(kUser, root(), "CLIP0001.mxf");
    ASSERT_NE(vp, nullptr);
    zkudfr_cache_node* twin = zkudfr_cache_get_node(vp);
    zkudfr_cache_unlock_node(twin);
    std::atomic<uint64_t> tid{0};
    struct Outcome {
        int err;
        std::chrono::nanoseconds cpu;
    };
    auto reader = std::async(std::launch::async, [&] {
        kern_request_scope scope(kern_identity{kUser, 501, 20});
        tid = uint64_t(syscall(SYS_gettid));
        const auto cpu = threadCpu();
        std::vector<uint8_t> buf(64);
        uio_t uio = uio_create(1, 0, UIO_SYSSPACE, UIO_READ);
        uio_addiov(uio, CAST_USER_ADDR_T(buf.data()), buf.size());
        uint32_t got = 0;
        const int err = zkudfr_dodi_read(twin, 0x1234, 0, 64, uio, &got, vp);
        uio_free(uio);
        return Outcome{err, threadCpu() - cpu};
    });
    while (!tid)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(kern_thread_interrupt(tid, false), 0);
    ASSERT_EQ(reader.wait_for(200ms), std::future_status::ready);
    const Outcome o = reader.get();
    EXPECT_EQ(o.err, EINTR);
    EXPECT_LT(o.cpu, 100ms);
    vnode_put(vp);
}

// Who waits for the acknowledgement and how a wait ends.
TEST_F(VirtualFilesTest, AcknowledgementWaits)
{
    mountClips();
    attachAgent();
    const pid_t agent = zkudfr_vfamdev_get_owner(m_slot);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t scanner = fork();
    ASSERT_GE(scanner, 0);
    if (scanner == 0) {
        prctl(PR_SET_NAME, "FSEventsd");
        (void)!::write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char x;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    auto waitAs = [&](pid_t pid) {
        kern_request_scope scope(kern_identity{pid, 501, 20});
        return zkudfr_wait_dodi_mounted(m_zmp, nullptr, vfs_context_current());
    };
    const struct {
        const char* what;
        pid_t pid;
    } neverWait[] = {{"the scanner", scanner}, {"the mounter", kMounter}, {"the agent", agent}, {"the kernel", 0}};
    for (const auto& c : neverWait) {
        SCOPED_TRACE(c.what);
        const auto began = Clock::now();
        EXPECT_EQ(waitAs(c.pid), 0);
        EXPECT_LT(Clock::now() - began, 40ms);
    }
    kill(scanner, SIGKILL);
    waitpid(scanner, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // A signal ends an ordinary wait.
    std::atomic<uint64_t> tid{0};
    auto waiting = std::async(std::launch::async, [&] {
        tid = uint64_t(syscall(SYS_gettid));
        return waitAs(kUser);
    });
    while (!tid)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    ASSERT_EQ(kern_thread_interrupt(tid, false), 0);
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::ready);
    EXPECT_EQ(waiting.get(), EINTR);

    // A waiting twin lookup holds up no card file's lookup beside it; the acknowledgement ends it.
    auto twinLookup = std::async(std::launch::async, [&] { return lookupAs(kUser, root(), "CLIP0001.mxf"); });
    std::this_thread::sleep_for(150ms);
    const auto began = Clock::now();
    vnode_t card = lookupAs(kUser, root(), "notes.txt");
    EXPECT_LT(Clock::now() - began, 100ms);
    ASSERT_NE(card, nullptr);
    vnode_put(card);
    EXPECT_EQ(twinLookup.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(acknowledge(), 0);
    ASSERT_EQ(twinLookup.wait_for(2s), std::future_status::ready);
    vnode_t twin = twinLookup.get();
    ASSERT_NE(twin, nullptr);
    vnode_put(twin);
}

// No acknowledgement: the wait gives up, the volume turns read-only without virtual files, and a
// device opened again brings no new wait.
TEST_F(VirtualFilesTest, AcknowledgementTimeOut)
{
    MountOptions options;
    options.mountFlags = 0;
    mountClips({}, options);
    zkudfr_dodi_set_wait(20, 10);
    attachAgent();
    EXPECT_EQ(vfs_flags(m_zmp->mount) & MNT_RDONLY, 0u);
    {
        kern_request_scope scope(kern_identity{kUser, 501, 20});
        const auto began = Clock::now();
        EXPECT_EQ(zkudfr_wait_dodi_mounted(m_zmp, root(), vfs_context_current()), 0);
        EXPECT_GE(Clock::now() - began, 190ms);
    }
    EXPECT_EQ(vfs_flags(m_zmp->mount) & MNT_RDONLY, uint64_t(MNT_RDONLY));
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, uint32_t(QXFAMFS_EXT_NOVFAM));
    EXPECT_EQ(child(m_zmp, root(), "CLIP0001.mxf"), nullptr);
    EXPECT_TRUE(listedNames(list(root())).empty());
    EXPECT_EQ(zkudfr_get_mntinfo(m_zmp).MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR);
    EXPECT_EQ(driverMountInfo().MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR);
    EXPECT_EQ(occurrences("Can't get acknowledgement from UserAgent"), 1u);

    // The agent goes and comes back: virtual files stay off, nobody waits.
    detachAgent();
    attachAgent();
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, uint32_t(QXFAMFS_EXT_NOVFAM));
    {
        kern_request_scope scope(kern_identity{kUser, 501, 20});
        const auto began = Clock::now();
        EXPECT_EQ(zkudfr_wait_dodi_mounted(m_zmp, nullptr, vfs_context_current()), 0);
        EXPECT_LT(Clock::now() - began, 15ms);
    }
    EXPECT_EQ(occurrences("Can't get acknowledgement from UserAgent"), 1u);
    EXPECT_EQ(occurrences("stopped unexpectedly"), 0u);
}

// The agent reports a failed start: virtual files go off for good, the driver is told, and the
// threads waiting for the acknowledgement go on at once.
TEST_F(VirtualFilesTest, FailedAcknowledgementSwitchesOff)
{
    mountClips();
    attachAgent();
    auto waiting = waitInBackground();
    ASSERT_EQ(acknowledge(7), 0);
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(m_zmp->acknowledged, 0u);
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, uint32_t(QXFAMFS_EXT_NOVFAM));
    EXPECT_EQ(child(m_zmp, root(), "CLIP0001.mxf"), nullptr);
    ASSERT_EQ(acknowledge(0), 0);  // too late: the status is fixed
    EXPECT_EQ(m_zmp->acknowledged, 0u);
    EXPECT_EQ(zkudfr_get_mntinfo(m_zmp).MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR);
    EXPECT_EQ(driverMountInfo().MountStatus, QXMEM_MOUNT_STATUS_DRIVER_ERROR);
}

// Size refresh under load: lookups, attribute queries (which release their node first) and
// listings of 200 threads while the agent answers sizes slowly; all finish, each size once.
TEST_F(VirtualFilesTest, ManyThreadsDuringARefreshAllFinish)
{
    std::map<std::string, size_t> clips;
    for (int i = 0; i < 30; ++i)
        clips["MANY" + std::to_string(100 + i) + ".s8r"] = 16;
    mountClips(clips);
    attachAgent([](const dodi_req_header_t& h, const uint8_t* body) {
        if (h.req_id == DODI_REQ_GET_FILE_SIZE)
            std::this_thread::sleep_for(5ms);
        return goodReply(h, body);
    });
    ASSERT_EQ(acknowledge(), 0);
    constexpr int kThreads = 200;
    std::vector<std::future<bool>> work;
    for (int i = 0; i < kThreads; ++i)
        work.push_back(std::async(std::launch::async, [&, i] {
            kern_request_scope scope(kern_identity{kUser + i % 3, 501, 20});
            const std::string name = "MANY" + std::to_string(100 + i % 30) + ".mxf";
            switch (i % 3) {
            case 0: {
                vnode_t vp = lookup(m_zmp, root(), name);
                if (vp)
                    vnode_put(vp);
                return vp != nullptr;
            }
            case 1: {
                zkudfr_cache_node* node = zkudfr_cache_get_node_by_name(m_zmp, root(), name.c_str());
                if (!node)
                    return false;
                const int err = zkudfr_cache_refresh_released(node, vfs_context_current());
                const bool sized = node->file_size == 1000 + name.size() + 1;
                zkudfr_cache_unlock_node(node);
                return err == 0 && sized;
            }
            default:
                return listedNames(list(root())).count(name) == 1;
            }
        }));
    for (auto& w : work) {
        ASSERT_EQ(w.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(w.get());
    }
    EXPECT_EQ(m_agent->count(DODI_REQ_GET_FILE_SIZE), 33);
}

// A thread waiting for another's refresh gives up on a signal at once; the refresh goes on.
TEST_F(VirtualFilesTest, RefreshWaiterEndsOnASignal)
{
    mountClips();
    attachAgent([](const dodi_req_header_t& h, const uint8_t* body) {
        if (h.req_id == DODI_REQ_GET_FILE_SIZE)
            std::this_thread::sleep_for(300ms);
        return goodReply(h, body);
    });
    ASSERT_EQ(acknowledge(), 0);
    auto refresh = [&] {
        kern_request_scope scope(kern_identity{kUser, 501, 20});
        return zkudfr_cache_refresh_virtual_node(root(), vfs_context_current());
    };
    auto working = std::async(std::launch::async, refresh);
    std::this_thread::sleep_for(100ms);
    std::atomic<uint64_t> tid{0};
    auto waiting = std::async(std::launch::async, [&] {
        tid = uint64_t(syscall(SYS_gettid));
        return refresh();
    });
    while (!tid)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(kern_thread_interrupt(tid, false), 0);
    ASSERT_EQ(waiting.wait_for(100ms), std::future_status::ready);
    EXPECT_EQ(waiting.get(), EINTR);
    ASSERT_EQ(working.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(working.get(), 0);
    EXPECT_EQ(m_agent->count(DODI_REQ_GET_FILE_SIZE), 3);
}

// Control calls: who may send them, their lengths, the drive's identity, and "VADEZUDA.xml".
TEST_F(VirtualFilesTest, ControlCalls)
{
    mountClips({{"A.txt", 3}, {"VADEZUDA.xml", 10}});
    attachAgent();
    const pid_t agent = zkudfr_vfamdev_get_owner(m_slot);
    QXMEM_FILTER_MOUNT_INFORMATION ack{0, 0};
    QXMEM_HOST_INFO host{9, {1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(control(kUser, QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, &ack), EPERM);
    EXPECT_EQ(control(kUser, QXMEMCTL_NOTIFY_HOST_INFO, &host), EPERM);
    EXPECT_EQ(m_zmp->acknowledged, 0u);
    EXPECT_FALSE(drive(0)->hostState().hostInfoSet);

    // Lengths: only the masked code decides, but the record must fit.
    uint8_t big[64] = {};
    const struct {
        const char* what;
        unsigned long command;
        int expected;
    } lengths[] = {
        {"a 4-byte acknowledgement", 0x80047308UL, EINVAL},
        {"a 6-byte host information", 0x800673C0UL, EINVAL},
        {"a 57-byte device information", 0x40397313UL, EINVAL},
        {"an 8-byte mount information", 0x40087314UL, EINVAL},
        {"an unknown code", 0x40107315UL, EINVAL},
        {"a 16-byte acknowledgement", 0x80107308UL, 0},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(control(agent, c.command, big), c.expected);
    }
    EXPECT_EQ(m_zmp->acknowledged, 1u);

    QXMEM_DEVICE_INFORMATION di;
    std::memset(&di, 0xFF, sizeof di);
    ASSERT_EQ(control(kUser, QXMEMCTL_GET_DEVICE_INFORMATION, &di), 0);
    const qx::CardImage card = qx::CardImage::load(drive(0)->cardDir());
    auto field = [](const char* at, size_t n) { return std::string(at, strnlen(at, n)); };
    EXPECT_EQ(field(di.vendorIdentification, 8), card.vendor);
    EXPECT_EQ(field(di.productIdentification, 16), card.product);
    EXPECT_EQ(field(di.productRevision, 4), card.revision);
    EXPECT_EQ(field(di.serialNumber, 16), card.serialNumber);
    EXPECT_EQ(field(di.mediumUniqueId, 14), card.mediumUniqueId);

    // Host information: the size comes from the entry of exactly that name, even when a longer
    // name beginning with it is listed first.
    zkudfr_cache_node* vadezuda = child(m_zmp, root(), "VADEZUDA.xml");
    ASSERT_NE(vadezuda, nullptr);
    EXPECT_EQ(vadezuda->file_size, 10u);
    writeFile(card.filesDir() + "/VADEZUDA.xml", patternBytes(25, 2));
    Fault longer;
    longer.opcode = QXMEM_OPC_LIST_READ;
    longer.kind = Fault::Kind::ListEntry;
    longer.entryName = "VADEZUDA.xml.bak";
    longer.entrySize = 99;
    ASSERT_TRUE(drive(0)->addFault(longer));
    EXPECT_EQ(control(agent, QXMEMCTL_NOTIFY_HOST_INFO, &host), 0);
    EXPECT_TRUE(drive(0)->hostState().hostInfoSet);
    EXPECT_EQ(drive(0)->hostState().timeZoneCode, 9);
    EXPECT_EQ(vadezuda->file_size, 25u);
}

// A card without "VADEZUDA.xml" when it was mounted: the drive writes one, which the tree does not
// know; the call succeeds and changes nothing.
TEST_F(VirtualFilesTest, HostInformationWithoutVadezuda)
{
    mountClips();
    attachAgent();
    QXMEM_HOST_INFO host{3, {1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(control(zkudfr_vfamdev_get_owner(m_slot), QXMEMCTL_NOTIFY_HOST_INFO, &host), 0);
    EXPECT_TRUE(fs::exists(drive(0)->cardDir() + "/files/VADEZUDA.xml"));
    EXPECT_EQ(child(m_zmp, root(), "VADEZUDA.xml"), nullptr);
    EXPECT_EQ(occurrences("zkudfr_cache_get_node_by_name failed"), 1u);
}

// The mount status as one table: each row starts a fresh volume record and applies its steps.
using MountStatus = FamfsTest;
TEST_F(MountStatus, StatusCasesAsOneTable)
{
    using Step = std::function<void(zkudfr_mount*)>;
    auto status = [](uint32_t s, bool changeable) {
        return Step([=](zkudfr_mount* z) { zkudfr_update_mntinfo_mntstatus(z, s, changeable); });
    };
    auto withError = [](int e) { return Step([=](zkudfr_mount* z) { zkudfr_update_mntinfo_with_error(z, e); }); };
    auto wrprot = [](uint32_t r, bool merge) {
        return Step([=](zkudfr_mount* z) { zkudfr_set_mntinfo_wrprot_reason(z, r, merge); });
    };
    auto ack = [](uint32_t s) {
        return Step([=](zkudfr_mount* z) {
            QXMEM_FILTER_MOUNT_INFORMATION r{s, 0};
            EXPECT_EQ(zkudfr_zkfsctrl_notify_filter_mount_information(z, &r, nullptr), 0);
        });
    };
    const uint32_t kAll = 0xFFFFFFFFu;
    const struct {
        const char* what;
        std::vector<Step> steps;
        uint32_t status, wprf, accessMode;
        bool acknowledged;
    } cases[] = {
        {"a new volume", {}, 0, 0x200, 0, false},
        {"the acknowledgement of a good card", {ack(0)}, 0, 0x200, 0, true},
        {"a blank card stays blank after the acknowledgement",
         {status(QXMEM_MOUNT_STATUS_BLANK, false), ack(0)}, QXMEM_MOUNT_STATUS_BLANK, 0x200, 2, true},
        {"EIO is a device error", {withError(EIO)}, QXMEM_MOUNT_STATUS_DEVICE_ERROR, 0x200, 2, false},
        {"a changeable error is replaced", {withError(ENOENT), withError(EIO)}, QXMEM_MOUNT_STATUS_DEVICE_ERROR,
         0x200, 2, false},
        {"a fixed error stays", {status(QXMEM_MOUNT_STATUS_CORRUPTED, false), withError(EIO)},
         QXMEM_MOUNT_STATUS_CORRUPTED, 0x200, 2, false},
        {"a new 0 does not clear an error", {withError(ENOENT), withError(0)}, QXMEM_MOUNT_STATUS_DRIVER_ERROR,
         0x200, 2, false},
        {"EFBIG changes nothing", {withError(EFBIG)}, 0, 0x200, 0, false},
        {"reasons merge", {wrprot(0x4, true)}, 0, 0x204, 0, false},
        {"reasons replace", {wrprot(0x4, false)}, 0, 0x4, 0, false},
        {"an unset value is replaced by a merge", {wrprot(kAll, false), wrprot(0x8, true)}, 0, 0x8, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zkudfr_mount* z = zkudfr_mount_create(nullptr, nullptr);
        ASSERT_NE(z, nullptr);
        zkudfr_init_mntinfo(z);
        for (const Step& s : c.steps)
            s(z);
        const QXMEM_MOUNT_INFORMATION mi = zkudfr_get_mntinfo(z);
        EXPECT_EQ(mi.MountStatus, c.status);
        EXPECT_EQ(mi.WriteProtectReasonFlags, c.wprf);
        EXPECT_EQ(mi.AccessMode, c.accessMode);
        EXPECT_EQ(mi.InformationVersion, 1);
        EXPECT_EQ(zkudfr_mntinfo_is_mountable(z), c.accessMode == 0);
        EXPECT_EQ(z->acknowledged != 0, c.acknowledged);
        zkudfr_mount_destroy(z);
    }
}

}  // namespace

namespace {

// The user's result lines of mount and unmount, by access mode and outcome.
TEST_F(MountStatus, ResultLines)
{
    zkudfr_mount* z = zkudfr_mount_create(nullptr, nullptr);
    ASSERT_NE(z, nullptr);
    zkudfr_init_mntinfo(z);
    std::strcpy(z->drive_serial, "SER0042");
    std::strcpy(z->medium_text, "MQA7K1S6400001");
    zkudfr_log_mount_result(z);
    zkudfr_log_unmount_result(z, true);
    zkudfr_log_unmount_result(z, false);
    zkudfr_update_mntinfo_with_error(z, ENOSPC);
    zkudfr_log_mount_result(z);
    zkudfr_mount_destroy(z);
    const std::string log = systemLog();
    const char* const lines[] = {
        "] Mounting the memory card finished. Drive Serial No.: SER0042 Media Type: MQA7K1S6400001\n",
        "] Unmounting the memory card finished. Drive Serial No.: SER0042\n",
        "] Unmounting the memory card failed. Drive Serial No.: SER0042\n",
        "unrecognised error (28), defaulting to 'unknown volume'",
        ("] Mounting the memory card failed. It is impossible to access the memory card. Drive Serial No.: SER0042 "
         "Media Type: MQA7K1S6400001\n"),
    };
    for (const char* line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("{QXFAM_LOG}[1]{"), std::string::npos);
    EXPECT_NE(log.find("{QXFAM_LOG}[3]{"), std::string::npos);
}

}  // namespace
