// The agent device double (support/AgentDeviceDouble.h) behind the platform's device server, as
// the agent sees it: header reads that peek, one opener, checked writes, hang-up and stop.
#include "qxagentdev.h"
#include "AgentDeviceDouble.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace ad = qx::agentdev;
using namespace std::chrono_literals;

namespace {

// Each test gets its own root, queue and running server, and plays both sides: the ad:: calls on a
// descriptor act as the agent, while the queue's methods act as the side that sends requests and
// collects answers. Member order matters: root is read from scopedRoot, and the server, built on
// the queue, is destroyed before it.
class AgentDeviceDouble : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root + "/dev");
        ASSERT_EQ(server.start(root + "/dev/qxmem3"), 0);
    }
    void TearDown() override
    {
        server.stop();
    }

    // Builds the bytes of one answer: a 24-byte header, then the payload. The header's size always
    // matches the payload here, so tests that need a mismatch alter the bytes afterwards.
    std::vector<uint8_t> Answer(uint32_t seq, uint32_t reqId, std::vector<uint8_t> payload, int err = 0)
    {
        dodi_ans_header_t h{seq, reqId, 0, static_cast<uint32_t>(payload.size()), err};
        std::vector<uint8_t> bytes(sizeof(h));
        std::memcpy(bytes.data(), &h, sizeof(h));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    qxtest::ScopedRoot scopedRoot{"qxagentdev"};
    const std::string root = scopedRoot.path();
    // How long an uncollected answer is kept; the orphan check below sleeps 250 ms to outlast
    // these 200 ms.
    ad::RequestQueue queue{std::chrono::milliseconds(200)};
    ad::DeviceServer server{queue};
};

TEST_F(AgentDeviceDouble, SocketLivesUnderTheRootWithOwnerOnlyAccess)
{
    EXPECT_EQ(ad::socketPath("/dev/qxmem3"), root + "/dev/qxmem3");
    EXPECT_EQ(ad::socketPath(root + "/dev/qxmem3"), root + "/dev/qxmem3"); // already below the root
    struct stat st;
    ASSERT_EQ(stat((root + "/dev/qxmem3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentDeviceDouble, HeaderReadPeeksAndWholeReadTakes)
{
    int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(queue.isOpen());
    EXPECT_EQ(queue.owner(), getpid());

    uint32_t seq = 99;
    const uint8_t body[4] = {1, 2, 3, 4};
    ASSERT_EQ(queue.send(DODI_REQ_CLOSE, body, 4, 1234, &seq), 0);
    EXPECT_EQ(seq, 0u); // the first request of the device

    // Twice the same header; the request stays queued.
    for (int i = 0; i < 2; ++i) {
        dodi_req_header_t h{};
        // The buffer holds exactly the 16 header bytes while the request has a 4-byte body, so
        // this read can't take the whole request and must leave it queued.
        ASSERT_EQ(ad::read(fd, &h, sizeof(h)), 16);
        EXPECT_EQ(h.seq_id, 0u);
        EXPECT_EQ(h.req_id, DODI_REQ_CLOSE);
        EXPECT_EQ(h.payload_size, 4u);
        EXPECT_EQ(h.pid, 1234);
        EXPECT_EQ(queue.queuedRequests(), 1u);
    }
    // A read of more than the whole request returns just the request and takes it.
    uint8_t buf[64] = {};
    ASSERT_EQ(ad::read(fd, buf, sizeof(buf)), 20);
    EXPECT_EQ(std::memcmp(buf + 16, body, 4), 0);
    EXPECT_EQ(queue.queuedRequests(), 0u);
    // Taking a request doesn't finish it: it moves from queued to waiting until an answer with its
    // sequence id is written.
    EXPECT_EQ(queue.waitingRequests(), 1u);

    // A request without body is taken by the header read; sequence ids count up.
    ASSERT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
    EXPECT_EQ(seq, 1u);
    ASSERT_EQ(ad::read(fd, buf, 16), 16);
    EXPECT_EQ(queue.queuedRequests(), 0u);

    // The answer is matched by sequence id, its waiting request released.
    const std::vector<uint8_t> answer = Answer(0, DODI_REQ_CLOSE, {0});
    // 24 header bytes plus 1 payload byte. The write itself releases the waiting request, so the
    // count below drops from 2 to 1 before anyone collects the answer.
    ASSERT_EQ(ad::write(fd, answer.data(), answer.size()), 25);
    EXPECT_EQ(queue.waitingRequests(), 1u); // the stop request, never answered
    ad::Answer got;
    ASSERT_EQ(queue.waitAnswer(0, 1s, &got), 0);
    EXPECT_EQ(got.header.payload_size, 1u);
    ASSERT_EQ(got.payload.size(), 1u);
    EXPECT_EQ(ad::close(fd), 0);
}

TEST_F(AgentDeviceDouble, ReadWaitsForARequest)
{
    int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    // A value read can't return (-1 is failure, 0 is end of file), so finding it unchanged shows
    // that the reader has not come back yet.
    std::atomic<ssize_t> got{-2};
    std::thread reader([&] {
        dodi_req_header_t h;
        got = ad::read(fd, &h, sizeof(h));
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(got, -2);
    uint32_t seq;
    ASSERT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
    reader.join();
    EXPECT_EQ(got, 16);
    ad::close(fd);
}

TEST_F(AgentDeviceDouble, OneOpenerAtATime)
{
    int first = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(first, 0);
    errno = 0;
    EXPECT_EQ(ad::open("/dev/qxmem3", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    ad::close(first);
    // The server notices the hang-up on its own thread, so the queue may stay open briefly after
    // close returns. Poll for up to 200 times 5 ms, about a second; opening again too early could
    // still give EBUSY.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200 && queue.isOpen(); ++i)
            std::this_thread::sleep_for(5ms);
        return !queue.isOpen();
    }());
    int again = ad::open("/dev/qxmem3", O_RDWR);
    EXPECT_GE(again, 0);
    ad::close(again);

    errno = 0;
    // The fixture starts a server for qxmem3 only, so this device has no socket to reach.
    EXPECT_EQ(ad::open("/dev/qxmem7", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(AgentDeviceDouble, WritesAreCheckedAndShortPayloadsZeroFilled)
{
    int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    // One byte less than the 24-byte answer header.
    uint8_t small[23] = {};
    errno = 0;
    EXPECT_EQ(ad::write(fd, small, sizeof(small)), -1);
    EXPECT_EQ(errno, EINVAL);

    std::vector<uint8_t> big = Answer(5, 7, {});
    const uint32_t tooBig = DODI_MAX_ANSWER_PAYLOAD + 1;
    // The payload size sits at offset 16 of the header. Only the announced size is raised past the
    // limit; no such payload follows, so the header alone must cause the refusal.
    std::memcpy(big.data() + 16, &tooBig, 4);
    errno = 0;
    EXPECT_EQ(ad::write(fd, big.data(), big.size()), -1);
    EXPECT_EQ(errno, EINVAL);

    // Announces 8 payload bytes, carries 3: the rest reads as zero. No request waits for seq 40:
    // the answer is still accepted.
    std::vector<uint8_t> shortOne = Answer(40, 19, {9, 9, 9, 9, 9, 9, 9, 9});
    shortOne.resize(24 + 3);
    EXPECT_EQ(ad::write(fd, shortOne.data(), shortOne.size()), 27);
    ad::Answer got;
    ASSERT_EQ(queue.waitAnswer(40, 1s, &got), 0);
    EXPECT_EQ(got.payload, (std::vector<uint8_t>{9, 9, 9, 0, 0, 0, 0, 0}));

    // An answer nobody collects is dropped once its life has passed.
    const std::vector<uint8_t> orphan = Answer(41, 3, {0});
    ASSERT_EQ(ad::write(fd, orphan.data(), orphan.size()), 25);
    EXPECT_EQ(queue.queuedAnswers(), 1u);
    std::this_thread::sleep_for(250ms);
    // Nobody answers sequence id 42, so a zero wait times out at once; by then the expired answer
    // 41 must be gone as well.
    EXPECT_EQ(queue.waitAnswer(42, 0ms, nullptr), ETIMEDOUT);
    EXPECT_EQ(queue.queuedAnswers(), 0u);
    ad::close(fd);
}

TEST_F(AgentDeviceDouble, AgentHangUpClosesTheDeviceAndWakesWaiters)
{
    std::atomic<int> closes{0};
    // Starts as the opposite of the expected value, so the check below passes only if the hook
    // really ran and stored false.
    std::atomic<bool> closingFlag{true};
    queue.setCloseHook([&](bool closing) {
        closingFlag = closing;
        // Counted after the flag is stored: once the polling loop below sees a nonzero count, the
        // flag is already valid.
        ++closes;
    });
    int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t taken, queued;
    ASSERT_EQ(queue.send(DODI_REQ_CLOSE, "\1\0\0\0", 4, -1, &taken), 0);
    uint8_t buf[20];
    ASSERT_EQ(ad::read(fd, buf, sizeof(buf)), 20);
    // One request is now taken and one still queued, so the hang-up has to clear both kinds.
    ASSERT_EQ(queue.send(DODI_REQ_CLOSE, "\2\0\0\0", 4, -1, &queued), 0);

    std::atomic<int> waitResult{-1};
    // The 10 s limit is far beyond the delay before the close, so ENXIO shows that the hang-up
    // ended the wait and not the timeout.
    std::thread waiter([&] { waitResult = queue.waitAnswer(taken, 10s, nullptr); });
    std::this_thread::sleep_for(50ms);
    ad::close(fd);
    waiter.join();
    EXPECT_EQ(waitResult, ENXIO);
    // The hook runs on the server's thread after the close woke the waiter.
    for (int i = 0; i < 1000 && closes == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(closingFlag); // closed without an unmount: abnormal end
    EXPECT_EQ(queue.queuedRequests(), 0u);
    EXPECT_EQ(queue.waitingRequests(), 0u);
    EXPECT_EQ(queue.state(), ad::RequestQueue::Allocated);
    uint32_t seq;
    EXPECT_EQ(queue.send(DODI_REQ_CLOSE, "\3\0\0\0", 4, -1, &seq), ENXIO);
}

TEST_F(AgentDeviceDouble, UnmountClosingAcceptsOnlyTheStopRequest)
{
    std::atomic<bool> closingFlag{false};
    queue.setCloseHook([&](bool closing) { closingFlag = closing; });
    uint32_t seq;
    EXPECT_EQ(queue.send(DODI_REQ_OPEN, nullptr, 0, -1, &seq), ENXIO); // nobody attached
    int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(queue.send(DODI_REQ_CLOSE, "\1\0\0\0", 4, -1, &seq), 0);
    EXPECT_EQ(queue.markWillFree(), EBUSY); // a request is still queued
    uint8_t buf[20];
    ASSERT_EQ(ad::read(fd, buf, sizeof(buf)), 20);
    // The request just read is still unanswered, yet this succeeds: only queued requests hold it
    // back. From here on new requests are refused except the stop request.
    ASSERT_EQ(queue.markWillFree(), 0);
    EXPECT_EQ(queue.send(DODI_REQ_CLOSE, "\1\0\0\0", 4, -1, &seq), ENXIO);
    EXPECT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
    ASSERT_EQ(ad::read(fd, buf, 16), 16);
    // The agent has taken the stop request but still holds the device open, so the short wait runs
    // out.
    EXPECT_EQ(queue.waitClose(10ms), EWOULDBLOCK);
    ad::close(fd);
    EXPECT_EQ(queue.waitClose(2s), 0);
    // Read without polling, so the test relies on the hook having run by the time waitClose
    // returns 0.
    EXPECT_TRUE(closingFlag);
    EXPECT_EQ(queue.state(), ad::RequestQueue::Allocated);
}

TEST_F(AgentDeviceDouble, ServerStopIsEndOfFileForTheAgent)
{
    int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<ssize_t> got{-2};
    std::thread reader([&] {
        uint8_t buf[16];
        got = ad::read(fd, buf, sizeof(buf));
    });
    std::this_thread::sleep_for(20ms);
    // Stops the server while the reader is blocked; the read must return 0, not an error. TearDown
    // stops it again, so a second stop has to be harmless.
    server.stop();
    reader.join();
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(queue.isOpen());
    EXPECT_FALSE(fs::exists(root + "/dev/qxmem3"));
    const std::vector<uint8_t> answer = Answer(0, 3, {0});
    errno = 0;
    EXPECT_EQ(ad::write(fd, answer.data(), answer.size()), -1); // no SIGPIPE
    ad::close(fd);
}

// Drives the queue directly, with no server or socket, to check the return codes and the select
// callbacks.
TEST(AgentDeviceDoubleEntry, ReadOfAClosedDeviceFails)
{
    ad::RequestQueue q;
    uint8_t buf[16];
    // Starts nonzero to show that a failed read still sets the count to 0.
    size_t count = 7;
    EXPECT_TRUE(q.select([] {})); // a read would not wait: it fails at once
    EXPECT_EQ(q.read(buf, sizeof(buf), &count), ENXIO);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(q.close(), ENXIO);
    ASSERT_EQ(q.open(10), 0);
    EXPECT_EQ(q.open(11), EBUSY);
    EXPECT_FALSE(q.select([] {}));
    std::atomic<int> woken{0};
    // False means a read would have to wait, and the callback is kept for the next request. The
    // counter is checked right after send without a pause, so the callback must have run before
    // send returns.
    EXPECT_FALSE(q.select([&] { ++woken; }));
    uint32_t seq;
    ASSERT_EQ(q.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(q.select([] {}));
    EXPECT_EQ(q.close(), 0);
}

} // namespace
