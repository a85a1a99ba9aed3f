// The agent device: its slot, queues and answer pool as the agent sees them through the real
// device socket (<QX_ROOT>/dev/qxmemN served by the kernel host), with the file system's side
// called in process. Answer life and sleep slices are shortened by the test settings.
#include "FamfsTestVolume.h"

#include "qxagentdev.h"
#include "zkudfr_vfamdev.h"

#include "kern_thread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace famfs_test;

namespace {

using Clock = std::chrono::steady_clock;

class AgentDeviceTest : public FamfsTest {
protected:
    void SetUp() override
    {
        FamfsTest::SetUp();
        zkudfr_vfamdev_set_times(1500, 100);
        ASSERT_EQ(zkudfr_vfamdev_init(), 0);
        startHost({makeImage("card", "SER0001")});
        m_zmp = mountCard("SER0001");
        ASSERT_NE(m_zmp, nullptr);
        m_slot = zkudfr_vfamdev_alloc(m_zmp);
        ASSERT_NE(m_slot, nullptr);
        m_device = "/dev/qxmem" + std::to_string(zkudfr_vfamdev_index(m_slot));
    }
    void TearDown() override
    {
        if (m_agent >= 0)
            qx::agentdev::close(m_agent);
        if (m_slot)
            zkudfr_vfamdev_free(m_slot);
        zkudfr_vfamdev_term();
        zkudfr_vfamdev_set_times(0, 0);
        FamfsTest::TearDown();
    }

    void attach()
    {
        m_agent = qx::agentdev::open(m_device.c_str(), O_RDWR);
        ASSERT_GE(m_agent, 0) << strerror(errno);
        // The open is served on the kernel host's thread: wait until the slot shows it.
        for (int i = 0; i < 500 && !zkudfr_vfamdev_is_opened(m_slot); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(zkudfr_vfamdev_is_opened(m_slot), 1u);
    }
    void detach()
    {
        ASSERT_EQ(qx::agentdev::close(m_agent), 0);
        m_agent = -1;
        for (int i = 0; i < 500 && zkudfr_vfamdev_is_opened(m_slot); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Queues a request with `payload_size` body bytes of `fill`; its seq_id.
    uint32_t send(uint32_t req_id, uint32_t payload_size, uint8_t fill = 0xA5)
    {
        zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(m_slot, payload_size);
        EXPECT_NE(req, nullptr);
        req->header.req_id = req_id;
        memset(req->body, fill, payload_size);
        const uint32_t seq = req->header.seq_id;
        const int err = zkudfr_vfamdev_send_req(m_slot, req, nullptr);
        EXPECT_EQ(err, 0);
        if (err)
            zkudfr_vfamdev_free_req(req);
        return seq;
    }
    std::vector<uint8_t> agentRead(size_t size)
    {
        std::vector<uint8_t> buffer(size);
        const ssize_t n = qx::agentdev::read(m_agent, buffer.data(), buffer.size());
        EXPECT_GE(n, 0) << strerror(errno);
        buffer.resize(n > 0 ? size_t(n) : 0);
        return buffer;
    }
    ssize_t answer(uint32_t seq_id, uint32_t req_id, const std::vector<uint8_t>& payload, int32_t err = 0)
    {
        std::vector<uint8_t> bytes(sizeof(dodi_ans_header_t) + payload.size());
        dodi_ans_header_t h{};
        h.seq_id = seq_id;
        h.req_id = req_id;
        h.payload_size = static_cast<uint32_t>(payload.size());
        h.err = err;
        memcpy(bytes.data(), &h, sizeof(h));
        if (!payload.empty())
            memcpy(bytes.data() + sizeof(h), payload.data(), payload.size());
        return qx::agentdev::write(m_agent, bytes.data(), bytes.size());
    }

    zkudfr_mount* m_zmp = nullptr;
    zkudfr_vfamdev* m_slot = nullptr;
    std::string m_device;
    int m_agent = -1;
};

dodi_req_header_t headerOf(const std::vector<uint8_t>& bytes)
{
    dodi_req_header_t h{};
    if (bytes.size() >= sizeof(h))
        memcpy(&h, bytes.data(), sizeof(h));
    return h;
}

// The device's cases, each on a fresh slot with the agent attached.
TEST_F(AgentDeviceTest, DeviceCases)
{
    attach();
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, 0u);
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a second opener gets EBUSY",
         [&] {
             errno = 0;
             const int fd = qx::agentdev::open(m_device.c_str(), O_RDWR);
             EXPECT_EQ(fd, -1);
             EXPECT_EQ(errno, EBUSY);
             if (fd >= 0)
                 qx::agentdev::close(fd);
             EXPECT_EQ(zkudfr_vfamdev_get_owner(m_slot), getpid());
         }},
        {"a 16-byte read peeks and a whole read takes the request",
         [&] {
             const uint32_t seq = send(DODI_REQ_READ, 16, 0x5A);
             for (int i = 0; i < 2; ++i) {
                 const auto peek = agentRead(16);
                 ASSERT_EQ(peek.size(), 16u);
                 EXPECT_EQ(headerOf(peek).seq_id, seq);
                 EXPECT_EQ(headerOf(peek).payload_size, 16u);
                 EXPECT_EQ(headerOf(peek).pid, -1);
             }
             const auto whole = agentRead(4096);
             ASSERT_EQ(whole.size(), 32u);
             EXPECT_EQ(whole[31], 0x5A);
             // Taken whole: the queue is empty, so an unmount may begin.
             EXPECT_EQ(answer(seq, DODI_REQ_READ, {1, 2, 3}), 27);
             zkudfr_vfamdev_ans* ans = nullptr;
             ASSERT_EQ(zkudfr_vfamdev_wait_ans(m_slot, seq, &ans), 0);
             EXPECT_EQ(ans->header.payload_size, 3u);
             EXPECT_EQ(ans->payload[2], 3);
             zkudfr_vfamdev_free_ans(ans);
         }},
        {"queued requests make closing EBUSY",
         [&] {
             send(DODI_REQ_OPEN, 8);
             EXPECT_EQ(zkudfr_vfamdev_mark_will_free(m_slot), EBUSY);
             EXPECT_EQ(agentRead(4096).size(), 24u);
         }},
        {"an answer matching no request is dropped at once",
         [&] {
             EXPECT_EQ(answer(9999, DODI_REQ_READ, std::vector<uint8_t>(1000, 7)), 1024);
             EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
         }},
        {"an answer shorter than its header claims is zero-filled, not read past",
         [&] {
             const uint32_t seq = send(DODI_REQ_GET_FILE_SIZE, 4);
             agentRead(4096);
             std::vector<uint8_t> bytes(sizeof(dodi_ans_header_t) + 2, 0xEE);
             dodi_ans_header_t h{};
             h.seq_id = seq;
             h.payload_size = 8;
             memcpy(bytes.data(), &h, sizeof(h));
             EXPECT_EQ(qx::agentdev::write(m_agent, bytes.data(), bytes.size()), 26);
             zkudfr_vfamdev_ans* ans = nullptr;
             ASSERT_EQ(zkudfr_vfamdev_wait_ans(m_slot, seq, &ans), 0);
             const uint8_t expected[8] = {0xEE, 0xEE, 0, 0, 0, 0, 0, 0};
             EXPECT_EQ(memcmp(ans->payload, expected, 8), 0);
             zkudfr_vfamdev_free_ans(ans);
         }},
        {"an oversized answer and a short write are refused",
         [&] {
             dodi_ans_header_t h{};
             h.payload_size = DODI_MAX_ANSWER_PAYLOAD + 1;
             errno = 0;
             EXPECT_EQ(qx::agentdev::write(m_agent, &h, sizeof(h)), -1);
             EXPECT_EQ(errno, EINVAL);
             errno = 0;
             EXPECT_EQ(qx::agentdev::write(m_agent, &h, 23), -1);
             EXPECT_EQ(errno, EINVAL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
    }
}

// 33 answers of 1 MiB of data at once: 32 in the pool, the 33rd outside it, all delivered whole.
TEST_F(AgentDeviceTest, LargeAnswersPastThePool)
{
    // Writing 33 MiB of answers may take longer than the short test life on a loaded machine:
    // this case is about the pool, not about answers outliving their life.
    zkudfr_vfamdev_set_times(60000, 100);
    attach();
    constexpr int kAnswers = ZKUDFR_VFAMDEV_POOL_BLOCKS + 1;
    std::vector<uint32_t> seqs;
    for (int i = 0; i < kAnswers; ++i)
        seqs.push_back(send(DODI_REQ_READ, 16));
    for (int i = 0; i < kAnswers; ++i)
        ASSERT_EQ(agentRead(64).size(), 32u);
    for (int i = 0; i < kAnswers; ++i) {
        std::vector<uint8_t> payload(DODI_READ_ANSWER_HEAD + DODI_MAX_READ_DATA, uint8_t(i + 1));
        ASSERT_EQ(answer(seqs[i], DODI_REQ_READ, payload), ssize_t(sizeof(dodi_ans_header_t) + payload.size()));
    }
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), ZKUDFR_VFAMDEV_POOL_BLOCKS);
    for (int i = kAnswers - 1; i >= 0; --i) {
        zkudfr_vfamdev_ans* ans = nullptr;
        ASSERT_EQ(zkudfr_vfamdev_wait_ans(m_slot, seqs[i], &ans), 0);
        ASSERT_EQ(ans->header.payload_size, DODI_READ_ANSWER_HEAD + DODI_MAX_READ_DATA);
        EXPECT_EQ(ans->payload[0], uint8_t(i + 1));
        EXPECT_EQ(ans->payload[DODI_MAX_READ_DATA + 3], uint8_t(i + 1));
        zkudfr_vfamdev_free_ans(ans);
    }
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
}

// The agent's close wakes every waiting sender with ENXIO, frees what was queued and switches
// the virtual files off for good: a later open attaches without switching them on again.
TEST_F(AgentDeviceTest, AgentCloseEndsEveryWait)
{
    attach();
    constexpr int kWaiters = 50;
    std::vector<uint32_t> seqs;
    for (int i = 0; i < kWaiters; ++i)
        seqs.push_back(send(DODI_REQ_READ, 16));
    for (int i = 0; i < kWaiters / 2; ++i)
        agentRead(64);  // half waiting for their answer, half still queued
    std::vector<std::future<int>> waits;
    for (uint32_t seq : seqs)
        waits.push_back(std::async(std::launch::async, [this, seq] {
            zkudfr_vfamdev_ans* ans = nullptr;
            return zkudfr_vfamdev_wait_ans(m_slot, seq, &ans);
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto began = Clock::now();
    detach();
    for (auto& w : waits) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(6)), std::future_status::ready);
        EXPECT_EQ(w.get(), ENXIO);
    }
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, uint32_t(QXFAMFS_EXT_NOVFAM));

    attach();
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, uint32_t(QXFAMFS_EXT_NOVFAM));
    EXPECT_EQ(zkudfr_vfamdev_mark_will_free(m_slot), 0);  // nothing stayed queued
}

// A closed device refuses requests; a close during an unmount is not an abnormal end.
TEST_F(AgentDeviceTest, SendingAndClosingStates)
{
    zkudfr_vfamdev_req* req = zkudfr_vfamdev_alloc_req(m_slot, 0);
    EXPECT_EQ(zkudfr_vfamdev_send_req(m_slot, req, nullptr), ENXIO);
    zkudfr_vfamdev_free_req(req);

    attach();
    clearLogs();
    ASSERT_EQ(zkudfr_vfamdev_mark_will_free(m_slot), 0);
    req = zkudfr_vfamdev_alloc_req(m_slot, 0);
    req->header.req_id = DODI_REQ_OPEN;
    EXPECT_EQ(zkudfr_vfamdev_send_req(m_slot, req, nullptr), ENXIO);
    zkudfr_vfamdev_free_req(req);
    const uint32_t stop = send(DODI_REQ_UNMOUNT, 0);
    EXPECT_EQ(headerOf(agentRead(16)).seq_id, stop);
    EXPECT_EQ(zkudfr_vfamdev_wait_close(m_slot, 20), EWOULDBLOCK);
    detach();
    EXPECT_EQ(zkudfr_vfamdev_wait_close(m_slot, 1000), 0);
    EXPECT_EQ(systemLog().find("terminated abnormally"), std::string::npos);
}

// An interrupted waiter ends with EINTR at once, and its answer is dropped when it comes.
TEST_F(AgentDeviceTest, InterruptedWaitEndsAndItsAnswerIsDropped)
{
    attach();
    const uint32_t seq = send(DODI_REQ_READ, 16);
    agentRead(64);
    std::atomic<uint64_t> tid{0};
    auto wait = std::async(std::launch::async, [&] {
        kern_request_scope scope(kern_identity{});
        tid = static_cast<uint64_t>(syscall(SYS_gettid));
        zkudfr_vfamdev_ans* ans = nullptr;
        return zkudfr_vfamdev_wait_ans(m_slot, seq, &ans);
    });
    while (!tid)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(kern_thread_interrupt(tid, false), 0);
    ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    EXPECT_EQ(wait.get(), EINTR);
    EXPECT_EQ(answer(seq, DODI_REQ_READ, std::vector<uint8_t>(100, 1)), 124);
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
}

// No answer within its life: ENXIO, and the volume's virtual files go off. The answer that comes
// after is dropped at once, its pool block free again.
TEST_F(AgentDeviceTest, AnswerLifeEndsTheWait)
{
    attach();
    const uint32_t seq = send(DODI_REQ_READ, 16);
    agentRead(64);
    zkudfr_vfamdev_ans* ans = nullptr;
    const auto began = Clock::now();
    EXPECT_EQ(zkudfr_vfamdev_wait_ans(m_slot, seq, &ans), ENXIO);
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1400));
    EXPECT_EQ(m_zmp->ext_flags & QXFAMFS_EXT_NOVFAM, uint32_t(QXFAMFS_EXT_NOVFAM));
    EXPECT_NE(systemLog().find("answer is timeouted"), std::string::npos);
    EXPECT_EQ(answer(seq, DODI_REQ_READ, std::vector<uint8_t>(100, 1)), 124);
    EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
}

// Size requests and the agent's answers as one table: only a whole, error-free answer gives a
// size; an agent errno passes on, anything outside 1..511 or a short answer is EIO.
TEST_F(AgentDeviceTest, SizeAnswersAsOneTable)
{
    m_zmp->vfamdev = m_slot;
    attach();
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        int32_t agentErr;
        int expected;
    };
    const uint64_t size = 0x123456789ull;
    std::vector<uint8_t> whole(8);
    memcpy(whole.data(), &size, 8);
    const Case cases[] = {
        {"a whole answer", whole, 0, 0},
        {"an agent errno", {}, ENOENT, ENOENT},
        {"an err of 600", whole, 600, EIO},
        {"a negative err", whole, -1, EIO},
        {"an answer shorter than its value", {1, 2, 3, 4}, 0, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t got = 0;
        auto asked = std::async(std::launch::async, [&] { return zkudfr_dodi_getfilesize(m_zmp->root_node, &got, nullptr); });
        const auto request = agentRead(4096);
        ASSERT_EQ(request.size(), sizeof(dodi_req_header_t) + DODI_GETSIZE_BODY_SIZE);
        EXPECT_EQ(headerOf(request).req_id, DODI_REQ_GET_FILE_SIZE);
        EXPECT_EQ(request[sizeof(dodi_req_header_t)], '/');
        answer(headerOf(request).seq_id, DODI_REQ_GET_FILE_SIZE, c.payload, c.agentErr);
        ASSERT_EQ(asked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(asked.get(), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(got, size);
        }
        EXPECT_EQ(zkudfr_vfamdev_pool_in_use(), 0);
    }
    // The stop request still goes once the slot is closing, and is never answered.
    ASSERT_EQ(zkudfr_vfamdev_mark_will_free(m_slot), 0);
    EXPECT_EQ(zkudfr_dodi_unmount(m_zmp), 0);
    EXPECT_EQ(headerOf(agentRead(64)).req_id, DODI_REQ_UNMOUNT);
    m_zmp->vfamdev = nullptr;
}

// The scanners that never wait are named whole, in any ASCII case.
TEST_F(AgentDeviceTest, ScannerExemptionByWholeName)
{
    const struct {
        const char* name;
        int exempt;
    } cases[] = {{"fseventsd", 1}, {"FSEventsD", 1}, {"kav", 1}, {"kavx", 0}, {"fsevents", 0}, {"Finder", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_NAME, c.name);
            (void)!::write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char x;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);
        EXPECT_EQ(zkudfr_process_can_read_udf(m_zmp, child), c.exempt);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

}  // namespace
