// The device transport: the client's calls reach a device's entry points through its socket, one
// call each, with the entry points' results; open refusals, waiting reads, the agent's hang-up
// and the server's stop.
#include "qxagentdev.h"
#include "qxagentdev_server.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace ad = qx::agentdev;
using namespace std::chrono_literals;

namespace {

// Entry points that serve one queued byte string and record what they are given.
class ScriptedEntry : public ad::DeviceEntry {
public:
    int open(pid_t pid) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (opened)
            return EBUSY;
        opened = true;
        opener = pid;
        return 0;
    }
    int close() override
    {
        std::lock_guard<std::mutex> g(lock);
        opened = false;
        ++closes;
        return 0;
    }
    int read(void* buffer, size_t size, size_t* count) override
    {
        std::lock_guard<std::mutex> g(lock);
        *count = std::min(size, pending.size());
        std::memcpy(buffer, pending.data(), *count);
        return pending.empty() ? ENXIO : 0;
    }
    int write(const void* buffer, size_t size, size_t* count) override
    {
        std::lock_guard<std::mutex> g(lock);
        const auto* p = static_cast<const uint8_t*>(buffer);
        written.assign(p, p + size);
        *count = size / 2;
        return size == 3 ? EINVAL : 0;
    }
    // Takes a write from the writer's memory in uneven pieces.
    int writeFrom(const std::function<int(void*, size_t)>& pull, size_t size, size_t* count) override
    {
        std::vector<uint8_t> bytes(size);
        for (size_t at = 0; at < size;) {
            const size_t n = std::min<size_t>(size - at, 4093);
            if (int err = pull(bytes.data() + at, n))
                return err;
            at += n;
        }
        {
            std::lock_guard<std::mutex> g(lock);
            ++fromWriter;
        }
        return write(bytes.data(), bytes.size(), count);
    }
    bool select(std::function<void()> w) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (!pending.empty())
            return true;
        wake = std::move(w);
        ++waits;
        return false;
    }
    void queue(std::vector<uint8_t> bytes)
    {
        std::function<void()> w;
        {
            std::lock_guard<std::mutex> g(lock);
            pending = std::move(bytes);
            w.swap(wake);
        }
        if (w)
            w();
    }

    std::mutex lock;
    bool opened = false;
    pid_t opener = 0;
    int closes = 0;
    int fromWriter = 0; // writes taken from the writer's memory
    int waits = 0;      // reads that found nothing queued and wait for a request
    std::vector<uint8_t> pending, written;
    std::function<void()> wake;
};

class DeviceTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root + "/dev");
        ASSERT_EQ(server.start(root + "/dev/qxmem3"), 0);
    }
    void TearDown() override
    {
        server.stop();
    }
    int closes()
    {
        std::lock_guard<std::mutex> g(entry.lock);
        return entry.closes;
    }
    bool waitCloses(int n)
    {
        for (int i = 0; i < 500 && closes() < n; ++i)
            std::this_thread::sleep_for(10ms);
        return closes() == n;
    }
    // True once `n` reads in all have found nothing queued and wait on the device.
    bool waitForWaitingReads(int n)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> g(entry.lock);
                if (entry.waits >= n)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    qxtest::ScopedRoot scopedRoot{"qxagentdev"};
    const std::string root = scopedRoot.path();
    ScriptedEntry entry;
    ad::DeviceServer server{entry};
};

TEST_F(DeviceTransport, EachCallReachesItsEntryPoint)
{
    EXPECT_EQ(ad::socketPath("/dev/qxmem3"), root + "/dev/qxmem3");
    EXPECT_EQ(ad::socketPath(root + "/dev/qxmem3"), root + "/dev/qxmem3");
    struct stat st;
    ASSERT_EQ(stat((root + "/dev/qxmem3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(entry.opener, getpid());
    // A second opener gets the entry point's refusal.
    EXPECT_EQ(ad::open("/dev/qxmem3", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);

    entry.queue({1, 2, 3, 4, 5});
    uint8_t buf[8] = {};
    EXPECT_EQ(ad::read(fd, buf, 2), 2);
    EXPECT_EQ(buf[1], 2);
    EXPECT_EQ(ad::read(fd, buf, sizeof buf), 5);
    EXPECT_EQ(buf[4], 5);

    const uint8_t answer[6] = {9, 8, 7, 6, 5, 4};
    EXPECT_EQ(ad::write(fd, answer, sizeof answer), 3);
    EXPECT_EQ(entry.written, std::vector<uint8_t>(answer, answer + 6));
    EXPECT_EQ(ad::write(fd, answer, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    std::vector<uint8_t> huge((64u << 20) + 1);
    EXPECT_EQ(ad::write(fd, huge.data(), huge.size()), -1);
    EXPECT_EQ(errno, EINVAL);

    // The hang-up is the device's close.
    EXPECT_EQ(ad::close(fd), 0);
    EXPECT_TRUE(waitCloses(1));
}

TEST_F(DeviceTransport, AReadWaitsForARequestAndStopIsEndOfFile)
{
    const int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    std::thread later([this] {
        if (waitForWaitingReads(1))
            entry.queue({7});
    });
    uint8_t b = 0;
    EXPECT_EQ(ad::read(fd, &b, 1), 1);
    EXPECT_EQ(b, 7);
    later.join();

    entry.queue({});
    std::thread stopper([this] {
        waitForWaitingReads(2);
        server.stop();
    });
    errno = 0;
    EXPECT_EQ(ad::read(fd, &b, 1), 0) << std::strerror(errno); // waiting, then end of file
    stopper.join();
    EXPECT_EQ(closes(), 1);
    EXPECT_FALSE(std::filesystem::exists(root + "/dev/qxmem3"));
    ad::close(fd);
}

// Threads share the descriptor as they would the device's: one thread's waiting read holds back
// neither another's write nor another's read; the channels they need are one open, not several.
TEST_F(DeviceTransport, ThreadsCallSideBySideOnOneOpen)
{
    const int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<int> readResult{-2};
    uint8_t got = 0;
    std::thread reader([&] { readResult = static_cast<int>(ad::read(fd, &got, 1)); });
    ASSERT_TRUE(waitForWaitingReads(1)) << "the reader waits on the device";

    const uint8_t answer[4] = {1, 2, 3, 4};
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (int i = 0; i < 6; ++i)
        writers.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
                if (ad::write(fd, answer, sizeof answer) == 2)
                    ++written;
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(written, 120);
    EXPECT_EQ(readResult, -2); // still waiting
    {
        std::lock_guard<std::mutex> g(entry.lock);
        EXPECT_EQ(entry.opener, getpid());
        EXPECT_EQ(entry.closes, 0);
    }
    entry.queue({42});
    reader.join();
    EXPECT_EQ(readResult, 1);
    EXPECT_EQ(got, 42);

    // A second process-level open is still refused while the first lasts.
    EXPECT_EQ(ad::open("/dev/qxmem3", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);

    // Closing the descriptor closes the device once, channels and all; a new open is served.
    EXPECT_EQ(ad::close(fd), 0);
    EXPECT_TRUE(waitCloses(1));
    const int again = ad::open("/dev/qxmem3", O_RDWR);
    EXPECT_GE(again, 0);
    EXPECT_EQ(ad::close(again), 0);
    EXPECT_TRUE(waitCloses(2)) << "one close for each open, however many channels it had";
}

// The hang-up of the opening connection ends a channel that waits for a request on its behalf.
TEST_F(DeviceTransport, ClosingTheDeviceEndsAChannelWaitingForARequest)
{
    const int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<int> first{-2}, second{-2};
    uint8_t b1 = 0, b2 = 0;
    std::atomic<int> firstErrno{0}, secondErrno{0};
    std::thread r1([&] {
        first = static_cast<int>(ad::read(fd, &b1, 1));
        firstErrno = errno;
    });
    std::thread r2([&] {
        second = static_cast<int>(ad::read(fd, &b2, 1));
        secondErrno = errno;
    });
    // Both wait: one on the first connection, one on a channel.
    ASSERT_TRUE(waitForWaitingReads(2));
    EXPECT_EQ(first, -2);
    EXPECT_EQ(second, -2);
    ::shutdown(fd, SHUT_RDWR); // the agent's end of its first connection goes away
    r1.join();
    r2.join();
    // The device went away under both: end of file, not an error.
    EXPECT_EQ(first, 0) << std::strerror(firstErrno);
    EXPECT_EQ(second, 0) << std::strerror(secondErrno);
    EXPECT_TRUE(waitCloses(1));
    ad::close(fd);
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 12));
    return bytes;
}

// A write's bytes are copied from where the writer has them, whole, however the device takes them.
TEST_F(DeviceTransport, AWriteIsTakenFromTheWritersMemory)
{
    const int fd = ad::open("/dev/qxmem3", O_RDWR);
    ASSERT_GE(fd, 0);
    for (size_t size : {size_t(1), size_t(4093), size_t(300001), size_t(1) << 20}) {
        const std::vector<uint8_t> answer = pattern(size, static_cast<uint8_t>(size));
        EXPECT_EQ(ad::write(fd, answer.data(), answer.size()), static_cast<ssize_t>(size / 2)) << size;
        std::lock_guard<std::mutex> g(entry.lock);
        EXPECT_EQ(entry.written, answer) << size;
    }
    {
        std::lock_guard<std::mutex> g(entry.lock);
        EXPECT_EQ(entry.fromWriter, 4);
    }
    EXPECT_EQ(ad::close(fd), 0);
}

// Entry points that give back the last write.
class EchoEntry : public ad::DeviceEntry {
public:
    int open(pid_t) override { return 0; }
    int close() override { return 0; }
    int read(void* buffer, size_t size, size_t* count) override
    {
        std::lock_guard<std::mutex> g(lock);
        *count = std::min(size, last.size());
        std::memcpy(buffer, last.data(), *count);
        return 0;
    }
    int write(const void* buffer, size_t size, size_t* count) override
    {
        std::lock_guard<std::mutex> g(lock);
        last.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
        *count = size;
        return 0;
    }
    bool select(std::function<void()>) override { return true; }

    std::mutex lock;
    std::vector<uint8_t> last;
};

// A device that may not read the writer's memory (served by a process of another user, which the
// system does not let read it) is sent the bytes instead, from then on.
TEST_F(DeviceTransport, AWriteTheDeviceMayNotCopyIsSent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to serve as another user";
    server.stop(); // no thread of this process runs at the fork
    const std::string dir = root + "/other";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string path = dir + "/qxmem5";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        EchoEntry echo;
        ad::DeviceServer other(echo);
        if (other.start(path) != 0)
            ::_exit(3);
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
        char b;
        while (::read(done[0], &b, 1) > 0) {
        }
        other.stop();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    pollfd p = {ready[0], POLLIN, 0};
    char c = 0;
    const bool started = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1;
    int fd = -1;
    if (started) {
        fd = ad::open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
    } else {
        ADD_FAILURE() << "the other user's device did not start";
    }
    for (int round = 0; fd >= 0 && round < 2; ++round) {
        const std::vector<uint8_t> answer = pattern(300001, static_cast<uint8_t>(round));
        EXPECT_EQ(ad::write(fd, answer.data(), answer.size()), 300001) << round << " " << std::strerror(errno);
        std::vector<uint8_t> back(answer.size());
        EXPECT_EQ(ad::read(fd, back.data(), back.size()), 300001) << round;
        EXPECT_EQ(back, answer) << round;
    }
    if (fd >= 0)
        ad::close(fd);
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DeviceTransport, OpeningWhatNobodyServes)
{
    EXPECT_EQ(ad::open("/dev/qxmem9", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    server.stop();
    // A socket file left without a server.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (root + "/dev/qxmem4").c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
    EXPECT_EQ(ad::open("/dev/qxmem4", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
}

} // namespace
