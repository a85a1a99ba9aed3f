// The protocol object against a device served by the device's own server library, end to end:
// client, socket, queues, request loop, handlers, answers.
#include "CVFAMObject.h"
#include "AgentDeviceDouble.h"
#include "qxbsd_mount.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using qx::agentdev::Answer;
using qx::agentdev::DeviceServer;
using qx::agentdev::RequestQueue;
using namespace std::chrono_literals;

namespace {

// The comma expression runs EnsureTestRoot while this file's globals are initialised, before a
// test body can use a path, and then stores true whatever the call does.
const bool kTestRoot = (EnsureTestRoot(), true);

// One handler call as the agent received it. Fields a handler has no use for keep their zero or
// empty defaults, so a close shows offset 0 and an empty path.
struct Call {
    explicit Call(std::string w) : what(std::move(w)) {}
    std::string what;
    std::wstring path;
    uint32_t mode = 0;
    uintptr_t handle = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
};

// An agent with scripted results that logs its open, close, read and size calls. The result fields
// are plain variables without a lock, so a test sets them before Launch or after the previous
// answer has arrived, when no handler is running. The log has a mutex because reads run on several
// threads at once.
class TestAgent : public CVFAMObject {
public:
    int mountResult = 0;
    int openResult = 0;
    int closeResult = 0;
    uint32_t readCount = UINT32_MAX; // UINT32_MAX: all asked
    std::function<void()> onMount;
    std::function<void()> onRead; // set before Launch: called on the reading thread

    // Returns a copy made under the lock, so a test can walk the list while handlers still add to
    // it.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Atomic because the agent's thread sets it while the test's thread polls it.
    std::atomic<bool> mounted{false};
    std::atomic<int> unmounts{0};

protected:
    int OnMount() override
    {
        // The hook runs before the flag is set, so a test can hold the agent inside its mount. The
        // flag then turns true even when mountResult is an error: it tells that OnMount was
        // reached, not that it succeeded.
        if (onMount)
            onMount();
        mounted = true;
        return mountResult;
    }
    int OnUnmount() override
    {
        ++unmounts;
        return 0;
    }
    // The handle is filled in even when openResult is an error, and the path is copied into the
    // log because the pointer belongs to the caller.
    int OnOpen(const wchar_t* path, uint32_t mode, void** handle) override
    {
        Call c{"open"};
        c.path = path;
        c.mode = mode;
        record(c);
        *handle = reinterpret_cast<void*>(uintptr_t{0xCAFE0001});
        return openResult;
    }
    int OnClose(void* handle) override
    {
        Call c{"close"};
        c.handle = reinterpret_cast<uintptr_t>(handle);
        record(c);
        return closeResult;
    }
    int OnRead(void* handle, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count) override
    {
        Call c{"read"};
        c.handle = reinterpret_cast<uintptr_t>(handle);
        c.offset = offset;
        c.length = length;
        // Called before record and outside m_mutex: reads held in the hook are not in the log yet,
        // and they do not block a test that calls calls().
        if (onRead)
            onRead();
        record(c);
        // A smaller readCount makes a short read: 600 against a length of 1000 writes 600 bytes
        // and leaves the rest of the buffer as it came. Each byte follows from its absolute
        // offset, so offsets 0, 1 and 2 give 1, 8 and 15, and bytes from another read's range
        // stand out.
        const uint32_t n = readCount == UINT32_MAX ? length : std::min(readCount, length);
        for (uint32_t i = 0; i < n; ++i)
            buffer[i] = static_cast<uint8_t>((offset + i) * 7 + 1);
        *count = n;
        return 0;
    }
    // The size needs 33 bits, so an answer cut to 32 bits would differ.
    int OnGetFileSize(const wchar_t* path, uint64_t* size) override
    {
        Call c{"size"};
        c.path = path;
        record(c);
        *size = 0x123456789ull;
        return 0;
    }

private:
    void record(const Call& c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(c);
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Places the path at the front of a zero-filled body, so the zeros after it end the string. A path
// as long as the body or longer is cut to fit and leaves no terminator.
std::vector<uint8_t> PathBody(const std::string& path, size_t size)
{
    std::vector<uint8_t> body(size, 0);
    std::memcpy(body.data(), path.data(), std::min(path.size(), size));
    return body;
}

std::vector<uint8_t> OpenBody(const std::string& path, uint16_t mode)
{
    // The mode is copied in after the path as two bytes in host order, so it would overwrite a
    // path that reached as far as its offset.
    std::vector<uint8_t> body = PathBody(path, DODI_OPEN_BODY_SIZE);
    std::memcpy(body.data() + DODI_OPEN_MODE_OFFSET, &mode, 2);
    return body;
}

// The fields are packed without padding: 4 + 8 + 4 = 16 bytes. The 64-bit offset therefore starts
// at byte 4, which is not aligned for its type, and memcpy is needed to write it.
std::vector<uint8_t> ReadBody(uint32_t handle, uint64_t offset, uint32_t length)
{
    std::vector<uint8_t> body(DODI_READ_BODY_SIZE);
    std::memcpy(body.data() + 0, &handle, 4);
    std::memcpy(body.data() + 4, &offset, 8);
    std::memcpy(body.data() + 12, &length, 4);
    return body;
}

std::vector<uint8_t> CloseBody(uint32_t handle)
{
    std::vector<uint8_t> body(4);
    std::memcpy(body.data(), &handle, 4);
    return body;
}

// Copies the value out so that the offset needs no alignment. There is no bounds check: the
// payload must hold offset + sizeof(T) bytes, which is why callers look at payload_size first.
template <typename T>
T PayloadAt(const Answer& a, size_t offset)
{
    T v{};
    std::memcpy(&v, a.payload.data() + offset, sizeof(T));
    return v;
}

// Polls for about 5 seconds, 500 rounds of 10 ms, and returns as soon as the condition holds. The
// check after the loop covers a change during the last sleep.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Runs both ends in one process. The test puts requests into queue, server offers them on the
// device, and the agent reads them in Start on agentThread; answers come back to the queue and are
// picked up by sequence number. Launch starts the agent, Ask makes one exchange, and Stop ends the
// session.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root + "/dev");
        fs::create_directories(root + "/Volumes/card");
        mountDir = root + "/Volumes/card";
        link = root + "/Volumes/.#card";
        // The device must exist before an agent opens it, so the server starts first.
        ASSERT_EQ(server.start(root + "/dev/qxmem0"), 0);
    }
    void TearDown() override
    {
        // Still joinable when a test ended early or did not call Stop. Destroying a joinable
        // std::thread terminates the process, so the agent is told to unmount and joined while the
        // server can still deliver that request.
        if (agentThread.joinable()) {
            uint32_t seq;
            queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq);
            agentThread.join();
        }
        server.stop();
    }

    // Runs Start on a thread and waits until the agent serves its device.
    void Launch(std::vector<std::string> args = {})
    {
        // Kept in a member because the agent's thread goes on using these strings after Launch has
        // returned.
        argStore = {"QxMxfUserAgent"};
        argStore.insert(argStore.end(), args.begin(), args.end());
        argStore.push_back(mountDir);
        argStore.push_back("/dev/qxmem0");
        agentThread = std::thread([this] {
            std::vector<char*> argv;
            for (std::string& s : argStore)
                argv.push_back(s.data());
            // argv ends with a null pointer that argc does not count, hence argStore.size() in the
            // call.
            argv.push_back(nullptr);
            startResult = agent.Start(static_cast<int>(argStore.size()), argv.data());
            finished = true;
        });
        // An agent that fails early sets finished, which ends the wait too, so a return from
        // Launch does not prove that the agent serves. A failed assertion here leaves Launch but
        // not the calling test.
        ASSERT_TRUE(WaitFor([this] { return (agent.mounted && queue.isOpen()) || finished; }));
    }

    // Ends the session with the stop request; Start's result.
    int Stop()
    {
        // No answer is awaited; the join is the proof that the agent has ended. After it
        // startResult is final, the call log no longer changes, and TearDown finds nothing left to
        // join.
        uint32_t seq;
        EXPECT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
        agentThread.join();
        return startResult;
    }

    // Sends one request and waits up to 5 seconds for the answer with the same sequence number. On
    // a timeout it records a failure and returns the answer as it stands, so callers assert
    // payload_size before they index the payload.
    Answer Ask(uint32_t reqId, const std::vector<uint8_t>& body, int32_t pid = 77)
    {
        uint32_t seq = 0;
        Answer a;
        EXPECT_EQ(queue.send(reqId, body.data(), static_cast<uint32_t>(body.size()), pid, &seq), 0);
        EXPECT_EQ(queue.waitAnswer(seq, 5s, &a), 0) << "request " << reqId;
        EXPECT_EQ(a.header.seq_id, seq);
        EXPECT_EQ(a.header.req_id, reqId);
        EXPECT_EQ(a.header.life, 0u);
        return a;
    }

    // Declared first and so destroyed last: the root outlasts the server and the agent, and root
    // below is initialised from it.
    qxtest::ScopedRoot scopedRoot{"qxproto"};
    std::string root{scopedRoot.path()}, mountDir, link;
    RequestQueue queue;
    // Holds a reference to queue, so it has to be declared after it and is destroyed before it.
    DeviceServer server{queue};
    TestAgent agent;
    std::vector<std::string> argStore;
    std::thread agentThread;
    std::atomic<int> startResult{-1};
    std::atomic<bool> finished{false};
};

TEST_F(Session, RequestsReachTheirHandlersDecodedAndAreAnsweredOnce)
{
    Launch({"-L", "3"});
    ASSERT_TRUE(agent.mounted);
    // The agent is a thread of this process, so the device's owner is the test's own pid.
    EXPECT_EQ(queue.owner(), getpid());

    // Open: the decomposed accent arrives composed; the 16-bit mode as sent.
    Answer a = Ask(DODI_REQ_OPEN, OpenBody("/Clip/Cafe\xCC\x81.mxf", 0x0A02));
    EXPECT_EQ(a.header.err, 0);
    ASSERT_EQ(a.header.payload_size, 4u);
    EXPECT_EQ(PayloadAt<uint32_t>(a, 0), 0xCAFE0001u);

    // Read: handle, unaligned 64-bit offset and length decoded; read_len and zeros past it.
    agent.readCount = 600;
    a = Ask(DODI_REQ_READ, ReadBody(0xCAFE0001, 0x100000001ull, 1000));
    EXPECT_EQ(a.header.err, 0);
    ASSERT_EQ(a.header.payload_size, 1004u);
    EXPECT_EQ(PayloadAt<uint32_t>(a, 0), 600u);
    // Both 0x100000001 and a cut offset of 1 give the byte 8 here. The recorded offset checked
    // after Stop is what proves that all 64 bits arrived.
    EXPECT_EQ(a.payload[4], static_cast<uint8_t>(0x100000001ull * 7 + 1));
    EXPECT_EQ(a.payload[4 + 599], static_cast<uint8_t>((0x100000001ull + 599) * 7 + 1));
    EXPECT_EQ(a.payload[4 + 600], 0);
    EXPECT_EQ(a.payload[4 + 999], 0);

    a = Ask(DODI_REQ_GET_FILE_SIZE, PathBody("/Clip/A0001.mxf", DODI_GETSIZE_BODY_SIZE));
    EXPECT_EQ(a.header.err, 0);
    ASSERT_EQ(a.header.payload_size, 8u);
    EXPECT_EQ(PayloadAt<uint64_t>(a, 0), 0x123456789ull);

    // Close: the handler's errno travels in err; the payload is one zero byte.
    agent.closeResult = EBADF;
    a = Ask(DODI_REQ_CLOSE, CloseBody(0xCAFE0001));
    EXPECT_EQ(a.header.err, EBADF);
    ASSERT_EQ(a.header.payload_size, 1u);
    EXPECT_EQ(a.payload[0], 0);

    // A failed open still carries its 4-byte payload.
    agent.openResult = ENOENT;
    a = Ask(DODI_REQ_OPEN, OpenBody("/Clip/none.mxf", 0));
    EXPECT_EQ(a.header.err, ENOENT);
    EXPECT_EQ(a.header.payload_size, 4u);

    // A path of exactly 1024 bytes fits its field.
    agent.openResult = 0;
    // One slash plus 1023 letters make 1024 bytes.
    const std::string longPath = "/" + std::string(1023, 'x');
    a = Ask(DODI_REQ_OPEN, OpenBody(longPath, 0));
    EXPECT_EQ(a.header.err, 0);

    EXPECT_EQ(Stop(), 0);
    // Read after Stop has joined the agent. The six entries are open, read, size, close, the
    // failed open at index 4 and the long path at index 5.
    const std::vector<Call> calls = agent.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].what, "open");
    EXPECT_EQ(calls[0].path, L"/Clip/Caf\u00E9.mxf");
    EXPECT_EQ(calls[0].mode, 0x0A02u);
    EXPECT_EQ(calls[1].what, "read");
    EXPECT_EQ(calls[1].handle, 0xCAFE0001u);
    EXPECT_EQ(calls[1].offset, 0x100000001ull);
    EXPECT_EQ(calls[1].length, 1000u);
    EXPECT_EQ(calls[2].what, "size");
    EXPECT_EQ(calls[2].path, L"/Clip/A0001.mxf");
    EXPECT_EQ(calls[3].what, "close");
    EXPECT_EQ(calls[3].handle, 0xCAFE0001u);
    EXPECT_EQ(calls[5].path.size(), 1024u);

    // Stop: unmount ran once, the device is closed, nothing is left queued, the link is gone.
    EXPECT_EQ(agent.unmounts, 1);
    // The server notices the close on its own time, so the state is polled and not read once.
    EXPECT_TRUE(WaitFor([this] { return !queue.isOpen(); }));
    EXPECT_EQ(queue.waitingRequests(), 0u);
    // symlink_status looks at the link itself. Following it would report a link with a missing
    // target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Asks for 4194304 bytes. The length is cut to 1048576 before OnRead sees it, as the recorded call
// shows, and the 4-byte count in front makes 1048580.
TEST_F(Session, FourMiBReadIsAnsweredWithOneMiBPlusFour)
{
    Launch();
    Answer a = Ask(DODI_REQ_READ, ReadBody(9, 0, 4u << 20));
    EXPECT_EQ(a.header.err, 0);
    EXPECT_EQ(a.header.payload_size, 1048580u);
    EXPECT_EQ(a.payload.size(), 1048580u);
    EXPECT_EQ(PayloadAt<uint32_t>(a, 0), 1048576u);
    EXPECT_EQ(agent.calls().at(0).length, 1048576u);
    EXPECT_EQ(Stop(), 0);
}

// Reads are served side by side, each answer with its own bytes; a request of another kind sent
// after them reaches its handler only once every one of them was answered.
TEST_F(Session, ReadsAreServedSideBySideAndOtherRequestsAlone)
{
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, most = 0;
    bool release = false;
    // Holds each read inside its handler until the test releases it. inside counts the reads held
    // now and most keeps the peak. The 5-second limit turns a missing release into a failed check
    // instead of a hang.
    agent.onRead = [&] {
        std::unique_lock<std::mutex> g(m);
        most = std::max(most, ++inside);
        cv.notify_all();
        cv.wait_for(g, 5s, [&] { return release; });
        --inside;
    };
    Launch();
    const uint32_t kReads = 6;
    std::vector<uint32_t> reads(kReads);
    // Six reads are sent although four run at a time, so two have to wait. The offsets are 1000003
    // apart, which gives the first three reads the distinct first bytes 1, 214 and 171: swapped
    // answers would show.
    for (uint32_t i = 0; i < kReads; ++i) {
        const std::vector<uint8_t> body = ReadBody(9, i * 1000003ull, 4096);
        ASSERT_EQ(queue.send(DODI_REQ_READ, body.data(), static_cast<uint32_t>(body.size()), 77, &reads[i]), 0);
    }
    uint32_t close = 0;
    const std::vector<uint8_t> closeBody = CloseBody(9);
    // Queued while the reads are still held, so an agent that did not wait for them would run it
    // now.
    ASSERT_EQ(queue.send(DODI_REQ_CLOSE, closeBody.data(), 4, 77, &close), 0);
    {
        std::unique_lock<std::mutex> g(m);
        EXPECT_TRUE(cv.wait_for(g, 5s, [&] { return most >= 4; }));
    }
    // Gives a close that ran too early time to show up in the log, and a fifth read time to raise
    // most above 4.
    std::this_thread::sleep_for(50ms);
    for (const Call& c : agent.calls())
        EXPECT_NE(c.what, "close"); // still behind the reads
    {
        std::lock_guard<std::mutex> g(m);
        // Set under the mutex so that a reader between testing release and going to sleep cannot
        // miss the wake-up.
        release = true;
    }
    cv.notify_all();
    for (uint32_t i = 0; i < kReads; ++i) {
        Answer a;
        // Answers may come in another order than the requests, so each is fetched by the sequence
        // number of its own read.
        ASSERT_EQ(queue.waitAnswer(reads[i], 5s, &a), 0);
        EXPECT_EQ(a.header.err, 0);
        ASSERT_EQ(a.header.payload_size, 4100u);
        EXPECT_EQ(PayloadAt<uint32_t>(a, 0), 4096u);
        for (uint32_t k : {0u, 4095u})
            EXPECT_EQ(a.payload[4 + k], static_cast<uint8_t>((i * 1000003ull + k) * 7 + 1)) << i;
    }
    Answer a;
    ASSERT_EQ(queue.waitAnswer(close, 5s, &a), 0);
    EXPECT_EQ(Stop(), 0);
    const std::vector<Call> calls = agent.calls();
    ASSERT_EQ(calls.size(), kReads + 1);
    EXPECT_EQ(calls.back().what, "close");
    // The peak over the whole run: four reads at once although six were waiting.
    EXPECT_EQ(most, 4);
}

// One unknown request has no body and one has eight bytes. The close after them is understood only
// if those eight bytes were consumed with their header; otherwise they would be taken for the
// start of the next record.
TEST_F(Session, UnknownRequestsGetNoAnswerAndTheLoopGoesOn)
{
    Launch();
    uint32_t unknown1, unknown2;
    ASSERT_EQ(queue.send(5, nullptr, 0, -1, &unknown1), 0);
    const std::vector<uint8_t> body(8, 0x55);
    ASSERT_EQ(queue.send(0xFFFFFFFF, body.data(), 8, -1, &unknown2), 0);
    Answer a = Ask(DODI_REQ_CLOSE, CloseBody(1));
    EXPECT_EQ(a.header.err, 0);
    // The agent serves in order: the unknown ones were read and passed over without an answer.
    EXPECT_EQ(queue.waitAnswer(unknown1, 0ms, nullptr), ETIMEDOUT);
    // A zero timeout only looks whether an answer is there. That is enough, because the answered
    // close came after both unknown requests.
    EXPECT_EQ(queue.waitAnswer(unknown2, 0ms, nullptr), ETIMEDOUT);
    EXPECT_EQ(queue.queuedAnswers(), 0u);
    EXPECT_EQ(agent.calls().size(), 1u);
    EXPECT_EQ(Stop(), 0);
}

// Builds a record whose header may announce another size than the body it carries, which Ask
// cannot do. The header is copied over the first fill bytes, and the pid is -1.
std::vector<uint8_t> RawRecord(uint32_t seq, uint32_t reqId, uint32_t payloadSize, size_t bodyBytes, uint8_t fill)
{
    std::vector<uint8_t> r(sizeof(dodi_req_header_t) + bodyBytes, fill);
    const dodi_req_header_t h{seq, reqId, payloadSize, -1};
    std::memcpy(r.data(), &h, sizeof(h));
    return r;
}

// A refused request still gets an answer of its kind's size, filled with zeros: 4 bytes for open,
// 8 for size, 1 for close. A refused read returns the 4-byte count alone, without data.
TEST_F(Session, MalformedRequestsAreRefusedWithoutReachingHandlers)
{
    Launch();
    struct Case {
        const char* what;
        uint32_t reqId;
        std::vector<uint8_t> body;
        uint32_t answerPayload;
    };
    // No zero byte anywhere, neither in the path nor in the two mode bytes, while the length is
    // right: the missing terminator is the one reason to refuse it.
    std::vector<uint8_t> unterminated(DODI_OPEN_BODY_SIZE, 'a');
    const Case cases[] = {
        {"open without its mode", DODI_REQ_OPEN, PathBody("/a.mxf", 1025), 4},
        {"open with a longer body", DODI_REQ_OPEN, PathBody("/a.mxf", 1100), 4},
        {"open path not terminated in its field", DODI_REQ_OPEN, unterminated, 4},
        {"size path not terminated", DODI_REQ_GET_FILE_SIZE, std::vector<uint8_t>(1025, 'b'), 8},
        {"size with an open body", DODI_REQ_GET_FILE_SIZE, OpenBody("/a.mxf", 0), 8},
        {"size without body", DODI_REQ_GET_FILE_SIZE, {}, 8},
        {"close short", DODI_REQ_CLOSE, {1, 2}, 1},
        {"close without body", DODI_REQ_CLOSE, {}, 1},
        {"read short", DODI_REQ_READ, std::vector<uint8_t>(8, 0xFF), 4},
        {"read long", DODI_REQ_READ, std::vector<uint8_t>(20, 0xFF), 4},
    };
    for (const Case& c : cases) {
        Answer a = Ask(c.reqId, c.body);
        EXPECT_EQ(a.header.err, EINVAL) << c.what;
        EXPECT_EQ(a.header.payload_size, c.answerPayload) << c.what;
        for (uint8_t b : a.payload)
            EXPECT_EQ(b, 0) << c.what;
    }

    // A record shorter than a header is dropped whole; one that carries fewer bytes than its
    // header announces is refused.
    ASSERT_EQ(queue.sendRaw(std::vector<uint8_t>(8, 0x11)), 0);
    // Announces 32 bytes and carries 16. The sequence number is chosen here because sendRaw hands
    // out none, and the answer to it also shows that the loop survived the 8-byte record before
    // it.
    ASSERT_EQ(queue.sendRaw(RawRecord(1000, DODI_REQ_READ, 32, 16, 0)), 0);
    Answer a;
    ASSERT_EQ(queue.waitAnswer(1000, 5s, &a), 0);
    EXPECT_EQ(a.header.err, EINVAL);

    // The loop still serves well-formed requests; no handler saw a malformed one.
    a = Ask(DODI_REQ_CLOSE, CloseBody(3));
    EXPECT_EQ(a.header.err, 0);
    ASSERT_EQ(agent.calls().size(), 1u);
    EXPECT_EQ(agent.calls()[0].what, "close");
    EXPECT_EQ(Stop(), 0);
}

// Unlike a malformed request, one too large for the agent's limit ends its loop. The last case
// announces the limit minus 15, which with the 16-byte header is exactly one byte too many.
TEST_F(Session, OversizedRequestEndsTheLoopCleanly)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    };
    // 0xFFFFFFF0 plus the 16-byte header wraps to 0 in 32 bits.
    const Case cases[] = {
        {"size wrapping 32 bits", RawRecord(0, DODI_REQ_READ, 0xFFFFFFF0u, 0, 0)},
        {"2 MiB body", RawRecord(0, DODI_REQ_OPEN, 2u << 20, 2u << 20, 'x')},
        {"one byte over the limit", RawRecord(0, DODI_REQ_OPEN, DODI_MAX_REQUEST_SIZE - 15, 0, 0)},
    };
    for (const Case& c : cases) {
        // Each record ends its session, so each case needs a new agent. They share the device and
        // the link name, and the checks at the end of a round make sure both are free for the next
        // one.
        TestAgent fresh;
        std::string m = mountDir, d = "/dev/qxmem0";
        char* argv[] = {const_cast<char*>("agent"), m.data(), d.data(), nullptr};
        int result = -1;
        std::thread t([&] { result = fresh.Start(3, argv); });
        ASSERT_TRUE(WaitFor([&] { return fresh.mounted && queue.isOpen(); })) << c.what;
        ASSERT_EQ(queue.sendRaw(c.record), 0);
        // No unmount request is sent: the join returns because the record itself ended the loop.
        t.join();
        EXPECT_EQ(result, 0) << c.what; // the loop's failure is not Start's
        EXPECT_EQ(fresh.unmounts, 1) << c.what;
        EXPECT_TRUE(fresh.calls().empty()) << c.what;
        EXPECT_TRUE(WaitFor([this] { return !queue.isOpen(); })) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << c.what;
    }
}

TEST_F(Session, EndOfFileOnTheDeviceEndsTheLoopLikeStop)
{
    Launch();
    server.stop(); // the device goes away under the agent
    // Returns without an unmount request. The thread is then no longer joinable, so TearDown sends
    // none either and merely stops the server a second time.
    agentThread.join();
    EXPECT_EQ(startResult, 0);
    EXPECT_EQ(agent.unmounts, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(Session, ReadFailureEndsTheLoopAndStillUnmounts)
{
    // A device already closing for an unmount lets the agent open it without attaching it: the
    // first read fails.
    ASSERT_EQ(queue.markWillFree(), 0);
    Launch();
    agentThread.join();
    EXPECT_EQ(startResult, 0); // the loop's failure is not Start's
    EXPECT_EQ(agent.unmounts, 1);
    EXPECT_TRUE(agent.calls().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(Session, MountFailureCleansUpWithoutServing)
{
    agent.mountResult = EIO;
    Launch({"-L", "1"});
    agentThread.join();
    EXPECT_EQ(startResult, EIO);
    // A mount that failed is not undone by OnUnmount, although the device is closed and the link
    // removed as after a normal stop.
    EXPECT_EQ(agent.unmounts, 0);
    EXPECT_TRUE(WaitFor([this] { return !queue.isOpen(); }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(Session, StartFailuresReturnTheirErrno)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int err;
    } cases[] = {
        {"one operand", {"agent", "-S", mountDir}, EINVAL},
        {"no operands", {"agent"}, EINVAL},
        {"missing mount directory", {"agent", root + "/Volumes/none", "/dev/qxmem0"}, ENOENT},
        {"missing device", {"agent", mountDir, "/dev/qxmem9"}, ENOENT},
    };
    // Start runs on the test's own thread because each of these cases must return before serving.
    // In the first one -S is an option, which leaves a single operand. OnMount must not be
    // reached, and no link may stay behind.
    for (Case& c : cases) {
        std::vector<char*> argv;
        for (std::string& s : c.args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        TestAgent fresh;
        EXPECT_EQ(fresh.Start(static_cast<int>(c.args.size()), argv.data()), c.err) << c.what;
        EXPECT_FALSE(fresh.mounted) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << c.what;
    }
}

TEST_F(Session, SecondAgentOnTheSameDeviceIsRefused)
{
    Launch();
    TestAgent second;
    std::string m = mountDir, d = "/dev/qxmem0";
    char* argv[] = {const_cast<char*>("agent"), m.data(), d.data(), nullptr};
    // Called without a thread: the device is already held, so Start has to return at once, before
    // OnMount.
    EXPECT_EQ(second.Start(3, argv), EBUSY);
    EXPECT_FALSE(second.mounted);
    // The first agent's link is untouched.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Stop(), 0);
}

// A tmpfs mounted from `source` on `dir` for the object's lifetime.
struct ScopedMount {
    ScopedMount(const std::string& source, const std::string& dir) : dir(dir)
    {
        fs::create_directories(dir);
        // A failure is kept in ok and not thrown, so the test can assert it and print errno.
        ok = ::mount(source.c_str(), dir.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~ScopedMount() { unmount(); }
    // Clearing ok makes a second call do nothing. The destructor thus leaves the directory alone
    // after an explicit unmount, even if something else has been mounted there since. MNT_DETACH
    // lets the unmount succeed while the directory is in use.
    void unmount()
    {
        if (ok)
            ::umount2(dir.c_str(), MNT_DETACH);
        ok = false;
    }
    std::string dir;
    bool ok = false;
};

TEST_F(Session, RemovedLinkIsMadeAgainToThisRootsMountOfTheDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounts need root";
    // Another root's volume of the same device name, mounted first.
    const std::string device = "qxtest-card-" + std::to_string(getpid());
    // Mounted before this root's volume, so a search that took the first mount of that device name
    // would find the wrong folder.
    qxtest::TempDir otherRoot("qxproto-other");
    ScopedMount other(device, otherRoot.path + "/Volumes/card");
    ScopedMount own(device, mountDir);
    ASSERT_TRUE(other.ok && own.ok) << std::strerror(errno);

    Launch();
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), mountDir);
    EXPECT_EQ(agent.GetMountPoint(), link);
    // The two lookups are each other's inverse within this root: folder to device, and device back
    // to folder.
    ASSERT_EQ(CVFAMObject::GetMountedDevice(mountDir), device);
    EXPECT_EQ(CVFAMObject::GetPathMountOn(device), mountDir);

    // Removed, it is made again by the next request, to this root's volume.
    ASSERT_TRUE(fs::remove(link));
    // Any request will do. Its answer has to arrive after the repair, since the link is checked
    // without waiting.
    Ask(DODI_REQ_CLOSE, CloseBody(1));
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), mountDir);

    // While only the other root has the device mounted there is nothing to point at.
    own.unmount();
    ASSERT_TRUE(fs::remove(link));
    EXPECT_EQ(CVFAMObject::GetPathMountOn(device), "");
    // With no volume in this root the call returns an empty string and must not create a link.
    EXPECT_EQ(agent.GetMountPoint(), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // GetMountPoint repairs the link as well, once the volume is back.
    ScopedMount again(device, mountDir);
    ASSERT_TRUE(again.ok) << std::strerror(errno);
    EXPECT_EQ(agent.GetMountPoint(), link);
    EXPECT_EQ(fs::read_symlink(link), mountDir);
    EXPECT_EQ(Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// ---------------------------------------------------------------------------------------------
// The mount-point link's name.

class LinkName : public ::testing::Test {
protected:
    // The folder card is the one to link to; other serves as the target of a link that belongs to
    // something else. The agent is not started in this fixture.
    void SetUp() override
    {
        fs::create_directories(dir + "/card");
        fs::create_directories(dir + "/other");
    }
    qxtest::TempDir tmp{"qxproto-link"};
    std::string dir{tmp.path};
    TestAgent agent;
};

// Names are tried in the order .#card, .#card1, .#card2. A name counts as free if nothing is there
// or if it is a link that leads to this same folder; a file, a folder, a dangling link or a link
// elsewhere is left alone and the next name is tried.
TEST_F(LinkName, TakesTheFirstNameNotTakenBySomethingElse)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        const char* expected;
    } cases[] = {
        {"free name", [](const std::string&) {}, ".#card"},
        {"a folder of that name", [](const std::string& d) { fs::create_directory(d + "/.#card"); }, ".#card1"},
        {"a file of that name",
         [](const std::string& d) { fs::create_directory(d + "/.#card"); /* taken */ 
                                    std::FILE* f = std::fopen((d + "/.#card1").c_str(), "w"); std::fclose(f); },
         ".#card2"},
        {"a link to another folder", [](const std::string& d) { fs::create_symlink(d + "/other", d + "/.#card"); },
         ".#card1"},
        {"a dangling link", [](const std::string& d) { fs::create_symlink(d + "/gone", d + "/.#card"); }, ".#card1"},
        {"a stale link to this folder", [](const std::string& d) { fs::create_symlink(d + "/card", d + "/.#card"); },
         ".#card"},
        {"a stale link through a relative target",
         [](const std::string& d) { fs::create_symlink("card", d + "/.#card"); }, ".#card"},
    };
    for (const Case& c : cases) {
        // remove_all deletes a link and not its target, so card and other survive from case to
        // case.
        for (const char* n : {".#card", ".#card1", ".#card2"})
            fs::remove_all(dir + "/" + n);
        c.prepare(dir);
        const std::string made = agent.CreateMountSymLink(dir + "/card/");
        EXPECT_EQ(made, dir + "/" + c.expected) << c.what;
        EXPECT_TRUE(fs::is_symlink(made)) << c.what;
        // The target is absolute and has lost the trailing slash passed in. For the stale link
        // with the relative target "card" this shows that the link was written anew and not just
        // kept.
        EXPECT_EQ(fs::read_symlink(made), dir + "/card") << c.what;
    }
    // Nothing can be made where the parent folder is not writable.
    fs::remove_all(dir + "/.#card");
    // Root may write despite the mode bits, so the check would mean nothing there. The mode is set
    // back afterwards so that the folder can be cleaned up.
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0555);
        EXPECT_EQ(agent.CreateMountSymLink(dir + "/card"), "");
        chmod(dir.c_str(), 0755);
    }
}

// ---------------------------------------------------------------------------------------------
// The ready signal, in child processes (the signal goes to the parent).

std::atomic<int> g_hangups{0};

// Runs in signal context, where little is allowed, so it does no more than step the atomic
// counter.
void OnHangup(int)
{
    ++g_hangups;
}

// The ready signal goes to the agent's parent process, so here the agent runs in a forked child
// and this process counts the SIGHUPs. The server stays in this process, because fork copies no
// other thread.
class ReadySignal : public Session {
protected:
    void SetUp() override
    {
        Session::SetUp();
        // The counter is global and would otherwise carry over from the previous test. The handler
        // is in place before a test forks, as an unhandled SIGHUP would end the test process.
        g_hangups = 0;
        struct sigaction sa {};
        sa.sa_handler = OnHangup;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGHUP, &sa, &m_old);
    }
    void TearDown() override
    {
        sigaction(SIGHUP, &m_old, nullptr);
        Session::TearDown();
    }

    // Runs the agent in a child process: Start's result as its exit status.
    [[noreturn]] void RunAgentChild(TestAgent& a, bool signal)
    {
        std::string m = mountDir, d = "/dev/qxmem0", s = "-S";
        std::vector<char*> argv{const_cast<char*>("agent")};
        if (signal)
            argv.push_back(s.data());
        argv.push_back(m.data());
        argv.push_back(d.data());
        argv.push_back(nullptr);
        // _exit skips the exit handlers and destructors copied from the test process, which must
        // not run twice. The argument count leaves out the closing null pointer.
        _exit(a.Start(static_cast<int>(argv.size()) - 1, argv.data()));
    }

    // Returns -1 for a child that was killed or could not be waited for, which no real exit status
    // (0 to 255) can equal.
    int WaitExit(pid_t pid)
    {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    struct sigaction m_old {};
};

TEST_F(ReadySignal, GoesToTheParentOnceMounted)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // dies with this test process
        TestAgent a;
        RunAgentChild(a, true);
    }
    ASSERT_TRUE(WaitFor([] { return g_hangups > 0; }));
    ASSERT_TRUE(WaitFor([this] { return queue.isOpen(); }));
    EXPECT_EQ(queue.owner(), child);
    uint32_t seq;
    ASSERT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
    EXPECT_EQ(WaitExit(child), 0);
    // Checked after the child has exited, so a second signal sent late would be counted as well.
    EXPECT_EQ(g_hangups, 1);
}

TEST_F(ReadySignal, NotSentWhenMountFailsOrWithoutTheOption)
{
    // The first pass has -S but a failing mount and ends by itself. The second mounts without -S
    // and serves until the unmount request.
    for (bool signal : {true, false}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // dies with this test process
            TestAgent a;
            a.mountResult = signal ? EINVAL : 0; // without -S it serves until stopped
            RunAgentChild(a, signal);
        }
        if (!signal) {
            ASSERT_TRUE(WaitFor([this] { return queue.isOpen(); }));
            uint32_t seq;
            ASSERT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
        }
        EXPECT_EQ(WaitExit(child), signal ? EINVAL : 0);
        // The next agent would be refused while the device still counts as open.
        ASSERT_TRUE(WaitFor([this] { return !queue.isOpen(); }));
    }
    EXPECT_EQ(g_hangups, 0);
}

// The chain is test, middle, agent. The agent starts while middle is its parent, middle exits
// during the mount, and the test process inherits the agent. The signal must then be left out,
// because the parent is no longer the one the agent started under.
TEST_F(ReadySignal, NeverGoesToAProcessThatAdoptedTheAgent)
{
    // This process adopts orphans of its descendants, as process 1 would.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // inMount tells middle that the agent has reached its mount; go keeps the agent there until
    // the test lets it continue.
    int inMount[2], go[2];
    ASSERT_EQ(pipe(inMount), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        pid_t agentPid = fork();
        if (agentPid == 0) {
            TestAgent a;
            a.onMount = [&] {
                char c = 1;
                (void)!write(inMount[1], &c, 1);
                (void)!read(go[0], &c, 1); // until the recorded parent is gone
            };
            RunAgentChild(a, true);
        }
        char c;
        (void)!read(inMount[0], &c, 1); // the agent has recorded this process as its parent
        _exit(0);
    }
    // Once middle has been reaped, its child has already been handed over to this process.
    EXPECT_EQ(WaitExit(middle), 0);
    // The agent is now this process's child; let it finish its mount.
    char c = 1;
    ASSERT_EQ(write(go[1], &c, 1), 1);
    ASSERT_TRUE(WaitFor([this] { return queue.isOpen(); }));
    const pid_t agentPid = queue.owner();
    uint32_t seq;
    // Retried until the queue accepts the request. The four zero bytes are a close of handle 0,
    // and its answer proves that the mount is over, which is the point after which a signal would
    // have been sent.
    ASSERT_TRUE(WaitFor([&] { return queue.send(DODI_REQ_CLOSE, "\0\0\0\0", 4, -1, &seq) == 0; }));
    EXPECT_EQ(queue.waitAnswer(seq, 5s, nullptr), 0); // mounted and serving
    ASSERT_EQ(queue.send(DODI_REQ_UNMOUNT, nullptr, 0, -1, &seq), 0);
    // Works although this process did not fork the agent: as its adoptive parent it can wait for
    // it.
    EXPECT_EQ(WaitExit(agentPid), 0);
    EXPECT_EQ(g_hangups, 0);
    // The setting belongs to the whole process and would change how later tests inherit orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (int fd : {inMount[0], inMount[1], go[0], go[1]})
        close(fd);
}

} // namespace
