// Needs root and /dev/fuse. qxkernd over a qxcard card under load for a bounded time: readers of
// virtual and card files through the FUSE mount, and meanwhile card pulls and insertions, forced
// and unforced unmounts, and agents killed. qxkernd must stay up throughout and end cleanly.
//
// QX_STRESS_SECONDS (default 60) sets the time under load, QX_STRESS_READERS (default 128) the
// reader threads. The test prints its figures: reads, pulls, unmounts, agents killed, duration, and
// qxkernd's threads, open descriptors and resident memory before, during (the most seen) and after.
#include "IOKitUser.h"
#include "qxfamfs_mount_args.h"
#include "qxkernd_protocol.h"
#include "qxkernd_test_peer.h"
#include "qxtest.h"
#include "qxtest_kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::atomic<int> g_hangups{0};

void onHangup(int)
{
    ++g_hangups;
}

int envNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// A process's threads, open descriptors and resident memory (KiB).
struct Usage {
    long threads = 0;
    long fds = 0;
    long rssKiB = 0;
};

Usage usageOf(pid_t pid)
{
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            u.threads = std::atol(line.c_str() + 8);
        else if (line.rfind("VmRSS:", 0) == 0)
            u.rssKiB = std::atol(line.c_str() + 6);
    }
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++u.fds;
    return u;
}

std::string describe(const Usage& u)
{
    return std::to_string(u.threads) + " threads, " + std::to_string(u.fds) + " descriptors, " +
           std::to_string(u.rssKiB / 1024) + " MiB resident";
}

class KernelStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/fuse";
        signal(SIGHUP, onHangup);
        qxtest::MakeCard(root + "/card", "--pictures pattern");
        for (const auto& e : fs::recursive_directory_iterator(root + "/card/files")) {
            if (!e.is_regular_file())
                continue;
            std::string rel = fs::relative(e.path(), root + "/card/files").string();
            const std::string ext = e.path().extension().string();
            if (ext == ".s8r" || ext == ".stp")
                rel = fs::path(rel).replace_extension(".mxf").string();
            files.push_back(rel);
        }
        ASSERT_TRUE(host.start({"--card", root + "/card", "--poll-ms", "100"}));
        fs::create_directories(mountDir);
    }
    void TearDown() override
    {
        stopAgent();
        if (host.pid() > 0)
            host.stop();
        ::umount2(mountDir.c_str(), MNT_DETACH);
        signal(SIGHUP, SIG_DFL);
    }

    std::string bsdName()
    {
        qxkernd_disconnect();
        io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
        const OSValue name = IORegistryEntryCreateCFProperty(media, "BSD Name");
        return name.getString() ? *name.getString() : "";
    }
    // The mount call of the helper (`extFlags` 0x2: without virtual files); the agent device name
    // written back.
    int32_t mount(const std::string& bsd, uint32_t extFlags, std::string* device)
    {
        qxfamfs_mount_args args = {};
        args.magic = QXFAMFS_MOUNT_MAGIC;
        args.ext_flags = extFlags;
        std::vector<uint8_t> record(sizeof args);
        std::memcpy(record.data(), &args, sizeof args);
        qx::control::Writer w;
        w.str("qxfamfs");
        w.str("/dev/" + bsd);
        w.str(mountDir);
        w.u32(0x1);  // MNT_RDONLY
        w.blob(record);
        qxkernd_test::RawPeer peer;
        std::vector<uint8_t> body;
        const auto result = peer.call(qx::control::kOpMount, w, &body);
        if (!result)
            return -1;
        qx::control::Reader r(body);
        const auto back = r.blob();
        if (back.size() == sizeof args) {
            std::memcpy(&args, back.data(), sizeof args);
            args.vfamdev_name[sizeof args.vfamdev_name - 1] = '\0';
            *device = args.vfamdev_name;
        }
        return *result;
    }
    int32_t unmount(uint32_t flags)
    {
        qx::control::Writer w;
        w.str(mountDir);
        w.u32(flags);
        qxkernd_test::RawPeer peer;
        return peer.call(qx::control::kOpUnmount, w).value_or(-1);
    }
    // The agent as the mount helper starts it; true once it signalled that it serves.
    bool startAgent(const std::string& device)
    {
        const std::string exe = qxtest::BuildPath("qxfamfs.fs/QxMxfUserAgent.app/Contents/MacOS/QxMxfUserAgent");
        const int before = g_hangups;
        agent = ::fork();
        if (agent == 0) {
            const std::string dev = "/dev/" + device;
            ::execl(exe.c_str(), exe.c_str(), "-S", "-L", "0", mountDir.c_str(), dev.c_str(), nullptr);
            ::_exit(127);
        }
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline && g_hangups == before) {
            if (::waitpid(agent, nullptr, WNOHANG) == agent) {
                agent = -1;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return g_hangups != before;
    }
    // The agent ends with its volume; one that is still there after 10 s is killed.
    void stopAgent()
    {
        if (agent <= 0)
            return;
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && ::waitpid(agent, nullptr, WNOHANG) != agent)
            std::this_thread::sleep_for(20ms);
        if (::kill(agent, 0) == 0) {
            ::kill(agent, SIGKILL);
            ::waitpid(agent, nullptr, 0);
        }
        agent = -1;
    }
    bool hostAlive() { return ::waitpid(host.pid(), nullptr, WNOHANG) == 0; }

    // One reader: opens a random file, reads a random range, closes; now and then lists a folder.
    void readLoop(unsigned seed)
    {
        std::mt19937 rng(seed);
        std::vector<char> buf(1 << 20);
        while (!stopping) {
            const std::string path = mountDir + "/" + files[rng() % files.size()];
            if (rng() % 16 == 0) {
                std::error_code ec;
                for (fs::directory_iterator it(fs::path(path).parent_path(), ec), end; !ec && it != end;
                     it.increment(ec)) {
                }
                (ec ? failedReads : goodReads)++;
                continue;
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++failedReads;
                std::this_thread::sleep_for(10ms);  // not mounted now
                continue;
            }
            struct stat st {};
            ::fstat(fd, &st);
            const size_t length = 1 + rng() % buf.size();
            const off_t offset = st.st_size > 0 ? off_t(rng() % uint64_t(st.st_size)) : 0;
            const ssize_t got = ::pread(fd, buf.data(), length, offset);
            if (got >= 0) {
                ++goodReads;
                bytes += uint64_t(got);
            } else {
                ++failedReads;
            }
            ::close(fd);
        }
    }

    qxtest::ScopedRoot scopedRoot{"qxkernd-stress"};
    const std::string root = scopedRoot.path();
    const std::string mountDir = root + "/Volumes/QXMEM_CARD";
    qxtest::KernelHostProcess host;
    std::vector<std::string> files;
    pid_t agent = -1;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> goodReads{0}, failedReads{0}, bytes{0};
};

TEST_F(KernelStress, ReadersPullsUnmountsAndAgentsKilled)
{
    const int seconds = envNumber("QX_STRESS_SECONDS", 60);
    const int readers = envNumber("QX_STRESS_READERS", 128);
    ASSERT_FALSE(files.empty());
    const Usage before = usageOf(host.pid());

    std::vector<std::thread> threads;
    Usage most = before;
    std::mutex mostLock;
    std::atomic<bool> sampling{true};
    std::thread sampler;
    // Every way out of the test (a failed assertion too) ends the readers and the sampler first,
    // so that TearDown unmounts what is left.
    struct Joiner {
        std::atomic<bool>& stopping;
        std::vector<std::thread>& threads;
        std::atomic<bool>& sampling;
        std::thread& sampler;
        void operator()()
        {
            stopping = true;
            for (auto& t : threads)
                if (t.joinable())
                    t.join();
            sampling = false;
            if (sampler.joinable())
                sampler.join();
        }
        ~Joiner() { (*this)(); }
    } joiner{stopping, threads, sampling, sampler};
    for (int i = 0; i < readers; ++i)
        threads.emplace_back([this, i] { readLoop(unsigned(i) * 7919u + 1); });
    sampler = std::thread([&] {
        while (sampling) {
            const Usage u = usageOf(host.pid());
            {
                std::lock_guard<std::mutex> g(mostLock);
                most.threads = std::max(most.threads, u.threads);
                most.fds = std::max(most.fds, u.fds);
                most.rssKiB = std::max(most.rssKiB, u.rssKiB);
            }
            std::this_thread::sleep_for(200ms);
        }
    });

    int mounts = 0, pulls = 0, forced = 0, unforced = 0, refused = 0, killed = 0;
    std::mt19937 rng(42);
    const auto began = Clock::now();
    const auto deadline = began + std::chrono::seconds(seconds);
    bool inserted = true;
    while (Clock::now() < deadline && hostAlive()) {
        if (!inserted) {
            ASSERT_EQ(qxkernd_host_set_media(0, true), kIOReturnSuccess);
            inserted = true;
        }
        std::string bsd;
        for (int i = 0; i < 250 && (bsd = bsdName()).empty(); ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_FALSE(bsd.empty()) << "the card is not published again";
        // One volume in three without virtual files: no agent to wait for at its unmount, so that
        // unmounts come often. The actions take turns (the two rotations meet in every pairing).
        const int cycle = mounts;
        std::string device;
        ASSERT_EQ(mount(bsd, cycle % 3 == 2 ? 0x2 : 0, &device), 0);
        ++mounts;
        if (device != "qxmem") {
            EXPECT_TRUE(startAgent(device));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 600));
        switch (cycle % 4) {
        case 0:  // the card pulled under the readers, then its volume unmounted by force
            ASSERT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
            inserted = false;
            ++pulls;
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
            break;
        case 1:  // the agent killed while it serves
            if (agent > 0) {
                ::kill(agent, SIGKILL);
                ++killed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
            break;
        case 2: {  // an unforced unmount, refused while files are open
            const int32_t r = unmount(0);
            if (r == 0) {
                ++unforced;
                stopAgent();
                continue;
            }
            ++refused;
            break;
        }
        default:
            break;
        }
        ASSERT_EQ(unmount(0x80000 /* MNT_FORCE */), 0);
        ++forced;
        stopAgent();
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    joiner();
    ASSERT_TRUE(hostAlive()) << "qxkernd ended under load";
    std::this_thread::sleep_for(1s);  // released workers settle
    const Usage after = usageOf(host.pid());

    std::printf("stress: %.1f s, %d readers: %llu reads (%llu MiB), %llu failed while volumes went; "
                "%d mounts, %d pulls, %d forced and %d unforced unmounts (%d refused as busy), %d agents "
                "killed\n",
                elapsed, readers, (unsigned long long)goodReads.load(), (unsigned long long)(bytes.load() >> 20),
                (unsigned long long)failedReads.load(), mounts, pulls, forced, unforced, refused, killed);
    std::printf("qxkernd before: %s\nqxkernd during (most): %s\nqxkernd after: %s\n", describe(before).c_str(),
                describe(most).c_str(), describe(after).c_str());
    EXPECT_GT(goodReads.load(), 0u);
    EXPECT_GT(mounts, 1);
    EXPECT_EQ(host.stop(), 0) << "qxkernd does not end cleanly";
}

}  // namespace
