// Needs root and /dev/fuse: qxkernd over a qxcard card, the card mounted through the control
// socket with the real user agent started as the mount helper starts it, and the volume used
// through the host's own file calls.
#include "IOKitUser.h"
#include "QXMemIoctl.h"
#include "cardimage.h"
#include "qxagentdev.h"
#include "qxbsd_volctl.h"
#include "qxfamfs_mount_args.h"
#include "qxkernd_protocol.h"
#include "qxtest.h"
#include "qxtest_kernel.h"
#include "qxkernd_test_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> g_hangups{0};

void onHangup(int)
{
    ++g_hangups;
}

using Peer = qxkernd_test::RawPeer;

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where two byte strings first differ ("" when they are equal), for failure messages.
std::string difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    if (got == want)
        return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(i);
}

class FuseVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/fuse";
        signal(SIGHUP, onHangup);
        qxtest::MakeCard(root + "/card", "--pictures pattern");
        // Unprivileged peers reach the socket (and are refused what they may not do).
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const group* g = getgrgid(nobody->pw_gid);
        ASSERT_NE(g, nullptr);
        ::chmod(root.c_str(), 0755);
        socketGroup = g->gr_name;
        ASSERT_NO_FATAL_FAILURE(startHost());
    }
    void startHost()
    {
        ASSERT_TRUE(host.start({"--card", root + "/card", "--poll-ms", "100", "--socket-group", socketGroup}));
        ::chmod((root + "/var").c_str(), 0755);
        ::chmod((root + "/var/run").c_str(), 0755);
        for (int i = 0; i < 200 && bsdName().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(bsdName().empty());
        fs::create_directories(mountDir);
    }
    void TearDown() override
    {
        if (m_agent > 0) {
            ::kill(m_agent, SIGKILL);
            ::waitpid(m_agent, nullptr, 0);
        }
        if (host.pid() > 0) {
            // qxkernd unmounts every volume by force at its end.
            EXPECT_EQ(host.stop(), 0);
            EXPECT_FALSE(mounted());
        }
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
    // The mount call of the helper; the agent device name written back.
    int32_t mount(std::string* device, uint32_t magic = QXFAMFS_MOUNT_MAGIC, uint32_t extFlags = 0)
    {
        qxfamfs_mount_args args = {};
        args.magic = magic;
        args.ext_flags = extFlags;
        std::vector<uint8_t> record(sizeof args);
        std::memcpy(record.data(), &args, sizeof args);
        qx::control::Writer w;
        w.str("qxfamfs");
        w.str("/dev/" + bsdName());
        w.str(mountDir);
        w.u32(0x1);  // MNT_RDONLY
        w.blob(record);
        Peer peer;
        std::vector<uint8_t> body;
        const auto result = peer.call(qx::control::kOpMount, w, &body);
        if (!result)
            return -1;
        qx::control::Reader r(body);
        const auto back = r.blob();
        if (back.size() == sizeof args) {
            std::memcpy(&args, back.data(), sizeof args);
            args.vfamdev_name[sizeof args.vfamdev_name - 1] = '\0';
            if (device)
                *device = args.vfamdev_name;
        }
        return *result;
    }
    int32_t unmount(uint32_t flags)
    {
        qx::control::Writer w;
        w.str(mountDir);
        w.u32(flags);
        Peer peer;
        return peer.call(qx::control::kOpUnmount, w).value_or(-1);
    }
    // An unforced unmount of an idle volume: requests of files closed just now (their closes to
    // the agent) may still be queued, and the file system refuses while they are: retried.
    int32_t unmountIdle()
    {
        int32_t result = EBUSY;
        for (int i = 0; i < 100 && result == EBUSY; ++i) {
            result = unmount(0);
            if (result == EBUSY)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return result;
    }
    // Starts the agent as the mount helper does; `ackDelayMs` is its acknowledgement's test delay.
    pid_t launchAgent(const std::string& device, const char* ackDelayMs = nullptr)
    {
        const std::string exe = qxtest::BuildPath("qxfamfs.fs/QxMxfUserAgent.app/Contents/MacOS/QxMxfUserAgent");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (ackDelayMs)
                ::setenv("QX_AGENT_ACK_DELAY_MS", ackDelayMs, 1);
            const std::string dev = "/dev/" + device;
            ::execl(exe.c_str(), exe.c_str(), "-S", "-L", "0", mountDir.c_str(), dev.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    }
    // Starts the agent and waits for its ready signal.
    bool startAgent(const std::string& device)
    {
        const int before = g_hangups;
        m_agent = launchAgent(device);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && g_hangups == before) {
            int status = 0;
            if (::waitpid(m_agent, &status, WNOHANG) == m_agent) {
                m_agent = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return g_hangups != before;
    }
    bool mounted() const
    {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line))
            if (line.find(" " + mountDir + " ") != std::string::npos)
                return true;
        return false;
    }
    // Mounts the card and starts its agent.
    void mountWithAgent()
    {
        std::string device;
        ASSERT_EQ(mount(&device), 0);
        ASSERT_EQ(device, "qxmem0");
        ASSERT_TRUE(mounted());
        ASSERT_TRUE(startAgent(device)) << logs();
    }
    // The agent's and the kernel host's log lines, for a failure's message.
    std::string logs()
    {
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().extension() == ".log") {
                const auto bytes = fileBytes(e.path());
                out += "== " + e.path().string() + "\n" + std::string(bytes.begin(), bytes.end());
            }
        return out;
    }
    uint32_t mountStatus(const char* key = "Mount Status")
    {
        qxkernd_disconnect();
        io_service_t media = IOServiceGetMatchingService(IOServiceMatching("IOMedia4QX"));
        const OSValue v = IORegistryEntryCreateCFProperty(media, key);
        return v.getNumber() ? uint32_t(*v.getNumber()) : 0xDEADu;
    }
    // Waits for the agent's end: its exit status, or -1 after `seconds`.
    int agentEnd(int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (m_agent > 0 && Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_agent, &status, WNOHANG) == m_agent) {
                m_agent = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::vector<uint8_t> qxmxfCat(const std::string& path)
    {
        const std::string out = root + "/cat.bin";
        const auto run = qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxmxf")) + " cat " +
                                            qxtest::Quote(root + "/card") + " " + qxtest::Quote("/" + path) + " > " +
                                            qxtest::Quote(out), false);
        EXPECT_EQ(run.status, 0) << run.output;
        return fileBytes(out);
    }
    // Virtual files of the volume, as paths below the mount point.
    // (Folders and files that go while they are listed, as when virtual files are switched off, are
    // skipped.)
    std::vector<std::string> virtualFiles()
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(mountDir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".mxf")
                out.push_back(it->path().lexically_relative(mountDir).string()); // no look-up: it may be gone
        std::sort(out.begin(), out.end());
        return out;
    }

    qxtest::ScopedRoot scopedRoot{"qxkernd-fuse"};
    const std::string root = scopedRoot.path();
    const std::string mountDir = root + "/Volumes/QXMEM_CARD";
    qxtest::KernelHostProcess host;
    std::string socketGroup;
    pid_t m_agent = -1;
};

// ls and stat match the card; virtual files read (cp, mmap) as qxmxf renders them; every
// change is refused; an unforced unmount is refused while a file is open and works after.
TEST_F(FuseVolume, CardVolumeListsReadsAndUnmounts)
{
    // Listing: twins instead of raw files; the catalogue hidden yet found by name. (The drive
    // writes "VADEZUDA.xml" when the agent sends the host information: after the tree was built.)
    const fs::path files = root + "/card/files";
    std::set<std::string> want, listed;
    for (const auto& e : fs::recursive_directory_iterator(files)) {
        std::string rel = fs::relative(e.path(), files).string();
        const std::string ext = e.path().extension().string();
        if (rel == "FileEntries.bin")
            continue;
        if (ext == ".s8r" || ext == ".stp")
            rel = fs::path(rel).replace_extension(".mxf").string();
        want.insert(rel);
    }
    mountWithAgent();
    for (const auto& e : fs::recursive_directory_iterator(mountDir))
        listed.insert(fs::relative(e.path(), mountDir).string());
    EXPECT_EQ(listed, want);
    struct stat st;
    EXPECT_EQ(::stat((mountDir + "/FileEntries.bin").c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), fs::file_size(files / "FileEntries.bin"));
    EXPECT_EQ(st.st_mode & 0222, 0u);
    struct stat clipDir;
    EXPECT_EQ(::stat((mountDir + "/CLIP").c_str(), &clipDir), 0);  // names in any case
    EXPECT_TRUE(S_ISDIR(clipDir.st_mode));

    // Every virtual file reads as qxmxf renders it, by copy and by mapping.
    const auto virtuals = virtualFiles();
    ASSERT_FALSE(virtuals.empty());
    for (const std::string& v : virtuals) {
        SCOPED_TRACE(v);
        const std::vector<uint8_t> want = qxmxfCat(v);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(difference(fileBytes(mountDir + "/" + v), want), "");
        const int fd = ::open((mountDir + "/" + v).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        for (int kind : {MAP_SHARED, MAP_PRIVATE}) {
            void* p = ::mmap(nullptr, want.size(), PROT_READ, kind, fd, 0);
            ASSERT_NE(p, MAP_FAILED);
            EXPECT_EQ(difference(std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + want.size()), want),
                      "");
            ::munmap(p, want.size());
        }
        EXPECT_EQ(::mmap(nullptr, want.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
        ::close(fd);
    }
    const std::vector<uint8_t> catalogue = fileBytes(files / "FileEntries.bin");
    const int cfd = ::open((mountDir + "/FileEntries.bin").c_str(), O_RDONLY);
    ASSERT_GE(cfd, 0);
    void* cp = ::mmap(nullptr, catalogue.size(), PROT_READ, MAP_PRIVATE, cfd, 0);
    ASSERT_NE(cp, MAP_FAILED);
    EXPECT_EQ(0, std::memcmp(cp, catalogue.data(), catalogue.size()));
    ::munmap(cp, catalogue.size());
    ::close(cfd);

    // Read-only.
    errno = 0;
    EXPECT_LT(::open((mountDir + "/new.txt").c_str(), O_CREAT | O_WRONLY, 0644), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LT(::open((mountDir + "/FileEntries.bin").c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(::mkdir((mountDir + "/d").c_str(), 0755), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(::unlink((mountDir + "/FileEntries.bin").c_str()), 0);
    EXPECT_EQ(errno, EROFS);

    // Volume statistics from the media information.
    struct statvfs sv;
    ASSERT_EQ(::statvfs(mountDir.c_str(), &sv), 0);
    EXPECT_EQ(sv.f_bsize, 2048u);
    EXPECT_EQ(uint64_t(sv.f_blocks), (64ull << 30) / 2048);

    // A file open: unforced unmount refused, the file intact; closed: unmounted, agent ended.
    const int fd = ::open((mountDir + "/" + virtuals.front()).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unmount(0), EBUSY);
    char head[16] = {};
    EXPECT_EQ(::pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
    EXPECT_EQ(0, std::memcmp(head, qxmxfCat(virtuals.front()).data(), sizeof head));
    ::close(fd);
    EXPECT_EQ(unmountIdle(), 0);
    EXPECT_FALSE(mounted());
    int status = 0;
    EXPECT_EQ(::waitpid(m_agent, &status, 0), m_agent);
    m_agent = -1;
}

// The agent killed in the middle of a large read: the read fails within 10 s without a wrong
// byte, virtual files are gone, the driver is told, and an unforced unmount works.
TEST_F(FuseVolume, AgentKilledMidReadSwitchesVirtualFilesOff)
{
    mountWithAgent();
    std::string largest;
    uintmax_t largestSize = 0;
    for (const std::string& v : virtualFiles())
        if (fs::file_size(mountDir + "/" + v) > largestSize) {
            largestSize = fs::file_size(mountDir + "/" + v);
            largest = v;
        }
    const std::vector<uint8_t> want = qxmxfCat(largest);
    const int fd = ::open((mountDir + "/" + largest).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> buf(1 << 20);
    ASSERT_EQ(::read(fd, buf.data(), buf.size()), ssize_t(buf.size()));
    ::kill(m_agent, SIGKILL);
    EXPECT_NE(agentEnd(10), -1);
    size_t at = buf.size();
    int err = 0;
    const auto began = Clock::now();
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        EXPECT_EQ(0, std::memcmp(buf.data(), want.data() + at, size_t(n))) << at;
        at += size_t(n);
    }
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
    EXPECT_TRUE(err == ENXIO || err == ENOENT) << err << " after " << at << " of " << want.size();
    ::close(fd);
    // The switch-off follows the failed read closely: until the tree shows it.
    for (int i = 0; i < 100 && !virtualFiles().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(virtualFiles().empty());
    EXPECT_EQ(mountStatus(), 0x80000001u);
    EXPECT_EQ(unmountIdle(), 0);
    EXPECT_FALSE(mounted());
}

// The agent killed: only the virtual files go. The card's own folders and files stay listed, as a
// volume without virtual files lists them, and read as the card holds them (the catalogue too,
// by name).
TEST_F(FuseVolume, AgentKilledLeavesTheCardsOwnFiles)
{
    const fs::path files = root + "/card/files";
    std::set<std::string> want;
    for (const auto& e : fs::recursive_directory_iterator(files)) {
        const std::string rel = fs::relative(e.path(), files).string();
        const std::string ext = e.path().extension().string();
        if (rel != "FileEntries.bin" && ext != ".s8r" && ext != ".stp")
            want.insert(rel);
    }
    mountWithAgent();
    ASSERT_FALSE(virtualFiles().empty());
    ::kill(m_agent, SIGKILL);
    EXPECT_NE(agentEnd(10), -1);
    for (int i = 0; i < 200 && !virtualFiles().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(virtualFiles().empty());
    std::set<std::string> listed;
    for (const auto& e : fs::recursive_directory_iterator(mountDir))
        listed.insert(fs::relative(e.path(), mountDir).string());
    EXPECT_EQ(listed, want);
    EXPECT_FALSE(want.empty());
    for (const std::string& rel : want) {
        if (fs::is_regular_file(files / rel)) {
            EXPECT_EQ(difference(fileBytes(mountDir + "/" + rel), fileBytes(files / rel)), "") << rel;
        }
    }
    EXPECT_EQ(difference(fileBytes(mountDir + "/FileEntries.bin"), fileBytes(files / "FileEntries.bin")), "");
    EXPECT_EQ(mountStatus(), 0x80000001u);
    EXPECT_EQ(unmountIdle(), 0);
}

// Many readers at once, each asking the system to read its whole file ahead: three of each
// virtual file and one of each recording. Every read-ahead of a virtual file waits for the agent,
// and the agent's own lookups and reads of the recordings (read-ahead too) must never wait behind
// them: neither for a folder that a reader's lookup holds, nor for the pages that a reader of a
// recording asked for. With the system's default of 12 read-aheads outstanding per volume
// nothing moved again.
TEST_F(FuseVolume, ManyReadersAskingAheadAtOnceAllFinish)
{
    mountWithAgent();
    const auto virtuals = virtualFiles();
    ASSERT_FALSE(virtuals.empty());
    std::map<std::string, std::vector<uint8_t>> want;
    std::vector<std::string> paths;
    for (const std::string& v : virtuals) {
        want[v] = qxmxfCat(v);
        for (int copy = 0; copy < 3; ++copy)
            paths.push_back(v);
        for (const char* ext : {".stp", ".s8r"}) {
            const std::string raw = fs::path(v).replace_extension(ext).string();
            if (fs::exists(root + "/card/files/" + raw)) {
                want[raw] = fileBytes(root + "/card/files/" + raw);
                paths.push_back(raw);
            }
        }
    }
    ASSERT_GT(paths.size(), 3 * virtuals.size());
    std::atomic<int> done{0}, wrong{0};
    std::vector<std::thread> readers;
    for (const std::string& v : paths)
        readers.emplace_back([&, v] {
            const int fd = ::open((mountDir + "/" + v).c_str(), O_RDONLY);
            std::vector<uint8_t> got;
            ssize_t n = -1;
            if (fd >= 0) {
                (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
                std::vector<uint8_t> buf(1 << 16);
                while ((n = ::read(fd, buf.data(), buf.size())) > 0)
                    got.insert(got.end(), buf.begin(), buf.begin() + n);
                ::close(fd);
            }
            if (n != 0 || got != want.at(v))
                ++wrong;
            ++done;
        });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (done < int(readers.size()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool finished = done == int(readers.size());
    if (!finished) {
        // Stuck: the agent's end fails every waiting read, and the readers come back.
        ::kill(m_agent, SIGKILL);
        EXPECT_NE(agentEnd(10), -1);
    }
    for (std::thread& t : readers)
        t.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(wrong.load(), 0);
}

// A user of the socket group seeks every handle of the drive to 0, and closes them, while a
// recording is read through the volume: each command is refused and the file reads right.
TEST_F(FuseVolume, SeekAttackOfAUserOnTheDrivesHandlesIsRefused)
{
    mountWithAgent();
    const std::string raw = "Clip/A001.stp";
    const std::vector<uint8_t> want = fileBytes(root + "/card/files/" + raw);
    ASSERT_GT(want.size(), size_t(4 << 20));
    const int fd = ::open((mountDir + "/" + raw).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got(want.size());
    ASSERT_EQ(::pread(fd, got.data(), 1 << 20, 0), ssize_t(1 << 20));

    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string disk = bsdName();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qxkernd_disconnect();
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(100);
        io_connect_t c = 0;
        if (IOServiceOpen(IOServiceGetMatchingService(IOServiceMatching("IOStorageServices4QX")), 0, &c) != 0)
            _exit(101);
        int accepted = 0;
        for (int h = 1; h <= 16; ++h)
            for (uint8_t op : {0xC2, 0xC1}) {
                scsireq_t r = {};
                r.cmd[0] = op;
                r.cmd[1] = uint8_t(h);
                r.cmdlen = 12;
                r.flags = SCCMD_WRITE;
                r.senselen = sizeof r.sense;
                scsireq_t viaIoctl = r, out{};
                if (qx_bsd_ioctl(disk, SCIOCCOMMAND_USER, &viaIoctl) == 0)
                    ++accepted;
                size_t size = sizeof out;
                if (IOConnectCallStructMethod(c, 2, &r, sizeof r, &out, &size) == kIOReturnSuccess)
                    ++accepted;
            }
        IOServiceClose(c);
        _exit(accepted);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // commands accepted
    size_t at = 1 << 20;
    while (at < want.size()) {
        const ssize_t n = ::pread(fd, got.data() + at, std::min<size_t>(1 << 20, want.size() - at), off_t(at));
        ASSERT_GT(n, 0) << at;
        at += size_t(n);
    }
    ::close(fd);
    EXPECT_EQ(difference(got, want), "");
}

// 64 readers at once of a card with 24 clips, half of them of 12 virtual files (whose agent
// reads the recordings), half of the 24 raw recordings themselves: far more files being read than
// the drive's 16 handles. Every reader reads every byte right.
TEST_F(FuseVolume, SixtyFourReadersOfRawAndVirtualFilesAllReadRight)
{
    constexpr int kClips = 24, kVirtuals = 12, kReaders = 64;
    EXPECT_EQ(host.stop(), 0);
    std::string clips;
    for (int i = 1; i <= kClips; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "C%03d", i);
        clips += std::string(" --clip name=") + name + ",bitrate=lite,frames=1";
    }
    qxtest::MakeCard(root + "/card", "--force --pictures pattern" + clips);
    ASSERT_NO_FATAL_FAILURE(startHost());
    mountWithAgent();
    const auto virtuals = virtualFiles();
    ASSERT_EQ(virtuals.size(), size_t(kClips));
    struct Reading {
        std::string path;
        std::vector<uint8_t> want;  // the first bytes of a raw file, a virtual file whole
    };
    // The virtual files as qxmxf renders them, a few at a time.
    std::map<std::string, std::vector<uint8_t>> wanted;
    for (int first = 0; first < kVirtuals; first += 4) {
        std::vector<std::thread> cats;
        std::vector<std::vector<uint8_t>> out(4);
        for (int i = first; i < first + 4 && i < kVirtuals; ++i)
            cats.emplace_back([&, i] {
                const std::string file = root + "/cat" + std::to_string(i) + ".bin";
                const auto run = qxtest::RunCommand(qxtest::Quote(qxtest::ToolPath("qxmxf")) + " cat " +
                                                    qxtest::Quote(root + "/card") + " " +
                                                    qxtest::Quote("/" + virtuals[size_t(i)]) + " > " + qxtest::Quote(file),
                                                    false);
                if (run.status == 0)
                    out[size_t(i - first)] = fileBytes(file);
            });
        for (auto& t : cats)
            t.join();
        for (int i = first; i < first + 4 && i < kVirtuals; ++i) {
            ASSERT_FALSE(out[size_t(i - first)].empty()) << virtuals[size_t(i)];
            wanted[virtuals[size_t(i)]] = out[size_t(i - first)];
        }
    }
    std::vector<Reading> readings;
    for (int r = 0; r < kReaders; ++r) {
        if (r % 2 == 0) {
            const std::string& v = virtuals[size_t(r / 2 % kVirtuals)];
            readings.push_back({v, wanted[v]});
        } else {
            const std::string raw = fs::path(virtuals[size_t(r / 2 % kClips)]).replace_extension(".stp").string();
            std::ifstream in(root + "/card/files/" + raw, std::ios::binary);
            std::vector<uint8_t> bytes(3 << 19);
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
            bytes.resize(size_t(in.gcount()));
            readings.push_back({raw, bytes});
        }
    }
    // Each reader starts, then waits for the others before it reads on: all files are in reads at once.
    std::atomic<int> started{0}, wrong{0};
    std::map<std::string, int> failures;
    std::mutex failuresLock;
    std::vector<std::thread> readers;
    for (const Reading& reading : readings)
        readers.emplace_back([&, reading] {
            std::vector<uint8_t> got;
            int err = 0;
            const int fd = ::open((mountDir + "/" + reading.path).c_str(), O_RDONLY);
            if (fd < 0)
                err = errno;
            std::vector<uint8_t> buf(1 << 16);
            bool waited = false;
            while (!err && got.size() < reading.want.size()) {
                const ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), reading.want.size() - got.size()));
                if (n <= 0) {
                    err = n < 0 ? errno : -1;
                    break;
                }
                got.insert(got.end(), buf.begin(), buf.begin() + n);
                if (!waited) {
                    waited = true;
                    ++started;
                    const auto until = Clock::now() + std::chrono::seconds(30);
                    while (started < kReaders && Clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            if (!waited)
                ++started;
            if (fd >= 0)
                ::close(fd);
            std::lock_guard<std::mutex> g(failuresLock);
            if (err)
                ++failures[reading.path + ": " + (err > 0 ? strerror(err) : "end of file")];
            else if (got != reading.want)
                ++wrong;
        });
    for (std::thread& t : readers)
        t.join();
    std::string failed;
    for (const auto& f : failures)
        failed += f.first + " (" + std::to_string(f.second) + ")\n";
    EXPECT_EQ(failed, "");
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unmountIdle(), 0);
}

// Busy, forced and outside unmounts: a shell inside or a file open refuses the unforced one; a
// forced one goes through; an agent ignoring SIGTERM holds it up for the 5 s wait at most, and
// its slot serves the next mount; an umount from outside stops the agent and frees the slot.
TEST_F(FuseVolume, BusyForcedAndOutsideUnmounts)
{
    mountWithAgent();
    const std::string file = mountDir + "/" + virtualFiles().front();
    const pid_t shell = ::fork();
    if (shell == 0) {
        if (::chdir(mountDir.c_str()) != 0)
            _exit(1);
        ::pause();
        _exit(0);
    }
    // Until the shell's working directory is inside.
    const std::string cwd = "/proc/" + std::to_string(shell) + "/cwd";
    for (int i = 0; i < 500; ++i) {
        char link[4096] = {};
        if (::readlink(cwd.c_str(), link, sizeof link - 1) > 0 && mountDir == link)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(unmount(0), EBUSY);
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unmount(0), EBUSY);
    char head[16];
    EXPECT_EQ(::pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
    EXPECT_EQ(unmount(0x80000), 0);
    EXPECT_FALSE(mounted());
    EXPECT_NE(agentEnd(10), -1);
    ::close(fd);

    // An agent that ignores SIGTERM (and never acknowledges).
    std::string device;
    ASSERT_EQ(mount(&device), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stubborn = ::fork();
    if (stubborn == 0) {
        ::signal(SIGTERM, SIG_IGN);
        const int dev = qx::agentdev::open(("/dev/" + device).c_str(), O_RDWR);
        (void)!::write(ready[1], dev >= 0 ? "y" : "n", 1);
        char b[16];
        while (qx::agentdev::read(dev, b, sizeof b) > 0) {
        }
        _exit(0);
    }
    char x = 0;
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ASSERT_EQ(x, 'y');
    const auto began = Clock::now();
    EXPECT_EQ(unmount(0x80000), 0);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(7));
    int status = 0;
    EXPECT_EQ(::waitpid(stubborn, &status, 0), stubborn);  // hung up
    ::close(ready[0]);
    ::close(ready[1]);

    // An umount from outside.
    mountWithAgent();
    // (The agent may still hold a file of its start open a moment.)
    int outside = -1;
    for (int i = 0; i < 100 && (outside = ::umount2(mountDir.c_str(), 0)) != 0 && errno == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(outside, 0) << strerror(errno);
    EXPECT_NE(agentEnd(10), -1);
    for (int i = 0; i < 100 && mount(&device) == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device, "qxmem0");
    EXPECT_TRUE(mounted());
}

// Volume-name queries share the volume: a stream of them from several peers never gets "busy",
// and a forced unmount on a card pull in the middle of the stream succeeds.
TEST_F(FuseVolume, VolumeQueriesDuringAPullNeverMakeItBusy)
{
    std::string device;
    ASSERT_EQ(mount(&device, QXFAMFS_MOUNT_MAGIC, QXFAMFS_EXT_NOVFAM), 0);
    ASSERT_TRUE(mounted());
    std::atomic<bool> done{false};
    std::atomic<int> named{0}, busy{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            Peer peer;
            while (!done) {
                qx::control::Writer w;
                w.str(mountDir);
                const auto result = peer.call(qx::control::kOpVolumeName, w);
                if (!result)
                    break;
                if (*result == 0)
                    ++named;
                else if (*result == EBUSY)
                    ++busy;
            }
        });
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (named < 50 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(named, 50);
    EXPECT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    EXPECT_EQ(unmount(0x80000), 0);  // MNT_FORCE, as a pull's unmount
    done = true;
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(busy, 0);
    EXPECT_FALSE(mounted());
}

// A card pulled under readers of a virtual file and of a card file: every read from then on, before
// and after the pull's forced unmount, ends in the one error of a volume gone by force (ENOTCONN),
// never a bad descriptor.
TEST_F(FuseVolume, ReadersOfAPulledCardGetOneError)
{
    // The largest virtual file, and the largest card file (a recording, found by name).
    std::string files[2];
    uintmax_t sizes[2] = {0, 0};
    for (const auto& e : fs::recursive_directory_iterator(root + "/card/files")) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".s8r" || ext == ".stp") && e.file_size() > sizes[1]) {
            sizes[1] = e.file_size();
            files[1] = fs::relative(e.path(), root + "/card/files").string();
        }
    }
    mountWithAgent();
    for (const std::string& v : virtualFiles())
        if (fs::file_size(mountDir + "/" + v) > sizes[0]) {
            sizes[0] = fs::file_size(mountDir + "/" + v);
            files[0] = v;
        }
    ASSERT_GT(sizes[0], 1u << 20);
    ASSERT_GT(sizes[1], 1u << 20);
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::open((mountDir + "/" + files[i]).c_str(), O_RDONLY);
        ASSERT_GE(fds[i], 0) << files[i];
        char head[16];
        EXPECT_EQ(::pread(fds[i], head, sizeof head, 0), ssize_t(sizeof head)) << files[i];
    }
    // The first error of reads from `from` on, each far from the one before (bytes the agent or
    // the system still holds may answer some): its text, "Success" when none failed.
    auto firstError = [&](int i, off_t from) {
        char buf[16];
        int err = 0;
        for (off_t at = from; !err && at + off_t(sizeof buf) <= off_t(sizes[i]); at += (1 << 20) + 4096)
            if (::pread(fds[i], buf, sizeof buf, at) < 0)
                err = errno;
        return std::string(strerror(err)) + " (" + files[i] + ")";
    };
    const std::string gone = std::string(strerror(ENOTCONN));
    ASSERT_EQ(qxkernd_host_set_media(0, false), kIOReturnSuccess);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(firstError(i, off_t(sizes[i] / 4)), gone + " (" + files[i] + ")");
    EXPECT_EQ(unmount(0x80000), 0);  // MNT_FORCE, as a pull's unmount
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(firstError(i, off_t(sizes[i] / 4) + (512 << 10)), gone + " (" + files[i] + ")");
        ::close(fds[i]);
    }
    EXPECT_NE(agentEnd(10), -1);
    EXPECT_FALSE(mounted());
}

// Names and numbers: any letter case and either normalisation form finds a file, a raw file is
// found by name though never listed, inode numbers are the object ids (a twin follows its raw
// file); ffprobe reads the volume's MXF files as it reads qxmxf's.
TEST_F(FuseVolume, NamesInodesAndAReader)
{
    // A name the card holds precomposed is found in its decomposed spelling too.
    std::ofstream(root + "/card/files/Caf\xc3\xa9.txt") << "accent";
    mountWithAgent();
    struct stat nfc, nfd;
    ASSERT_EQ(::stat((mountDir + "/Caf\xc3\xa9.txt").c_str(), &nfc), 0);
    ASSERT_EQ(::stat((mountDir + "/Cafe\xcc\x81.txt").c_str(), &nfd), 0);
    EXPECT_EQ(nfc.st_ino, nfd.st_ino);
    const std::string v = virtualFiles().front();
    std::string upper = v, lower = v;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    struct stat a, b, c, raw;
    ASSERT_EQ(::stat((mountDir + "/" + v).c_str(), &a), 0);
    ASSERT_EQ(::stat((mountDir + "/" + upper).c_str(), &b), 0);
    ASSERT_EQ(::stat((mountDir + "/" + lower).c_str(), &c), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    std::string rawName;
    for (const auto& e : fs::directory_iterator(fs::path(root + "/card/files") / fs::path(v).parent_path()))
        if (e.path().stem() == fs::path(v).stem())
            rawName = (fs::path(v).parent_path() / e.path().filename()).string();
    ASSERT_FALSE(rawName.empty());
    ASSERT_EQ(::stat((mountDir + "/" + rawName).c_str(), &raw), 0);
    EXPECT_EQ(a.st_ino, raw.st_ino + 1);
    EXPECT_EQ(uint64_t(raw.st_size), fs::file_size(root + "/card/files/" + rawName));

    const std::vector<uint8_t> rendered = qxmxfCat(v);
    std::ofstream(root + "/rendered.mxf", std::ios::binary)
        .write(reinterpret_cast<const char*>(rendered.data()), std::streamsize(rendered.size()));
    auto probe = [](const std::string& path) {
        return qxtest::RunCommand("ffprobe -v error -show_streams " + qxtest::Quote(path), false);
    };
    const auto mine = probe(mountDir + "/" + v);
    const auto theirs = probe(root + "/rendered.mxf");
    EXPECT_EQ(mine.status, 0);
    EXPECT_NE(mine.output.find("codec_type=video"), std::string::npos) << mine.output;
    EXPECT_EQ(mine.output, theirs.output);
}

// 300 processes' opens of a virtual file, all waiting for the real agent's acknowledgement (held
// back by its test setting), succeed once it comes: the agent's own calls never queue behind them.
TEST_F(FuseVolume, ThreeHundredOpensWaitingForTheAcknowledgementSucceed)
{
    std::string device;
    ASSERT_EQ(mount(&device), 0);
    std::string twin;
    for (const auto& e : fs::directory_iterator(root + "/card/files/Clip"))
        if (e.path().extension() == ".stp" && twin.empty())
            twin = "Clip/" + e.path().stem().string() + ".mxf";
    ASSERT_FALSE(twin.empty());
    const int hangups = g_hangups;
    m_agent = launchAgent(device, "5000");
    ASSERT_GT(m_agent, 0);
    // The openers: another process than the mounting one (which never waits).
    const pid_t openers = ::fork();
    if (openers == 0) {
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        std::vector<int> fds(300, -1);
        for (int i = 0; i < 300; ++i)
            threads.emplace_back([&, i] {
                fds[size_t(i)] = ::open((mountDir + "/" + twin).c_str(), O_RDONLY);
                if (fds[size_t(i)] < 0)
                    ++failed;
            });
        for (auto& t : threads)
            t.join();
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        _exit(std::min(failed.load(), 250));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    EXPECT_EQ(::waitpid(openers, &status, WNOHANG), 0);  // still waiting
    EXPECT_EQ(g_hangups, hangups);                       // not acknowledged yet
    const auto began = Clock::now();
    ASSERT_EQ(::waitpid(openers, &status, 0), openers);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(30));
    EXPECT_NE(g_hangups, hangups);  // the agent's ready signal came
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << logs();  // failed opens
    struct stat st;
    ASSERT_EQ(::stat((mountDir + "/" + twin).c_str(), &st), 0);
    EXPECT_EQ(size_t(st.st_size), qxmxfCat(twin).size());
    EXPECT_EQ(unmountIdle(), 0);
    const int agentStatus = agentEnd(10);
    EXPECT_TRUE(WIFEXITED(agentStatus) && WEXITSTATUS(agentStatus) == 0) << agentStatus;
}

// Bad mount input, one table: refused records, non-root peers, and module stop while mounted.
TEST_F(FuseVolume, BadInputIsRefused)
{
    std::string device;
    EXPECT_EQ(mount(&device, 0x12345678), EINVAL);
    EXPECT_FALSE(mounted());

    // An unprivileged peer may neither mount nor unmount.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(100);
        qxfamfs_mount_args args = {};
        args.magic = QXFAMFS_MOUNT_MAGIC;
        std::vector<uint8_t> record(sizeof args);
        std::memcpy(record.data(), &args, sizeof args);
        qx::control::Writer m;
        m.str("qxfamfs");
        m.str("/dev/disk1");
        m.str("/tmp");
        m.u32(1);
        m.blob(record);
        qx::control::Writer u;
        u.str("/tmp");
        u.u32(0);
        qx::control::Writer s;
        s.str("qxfamfs");
        Peer peer;
        const bool refused = peer.call(qx::control::kOpMount, m) == EPERM &&
                             peer.call(qx::control::kOpUnmount, u) == EPERM &&
                             peer.call(qx::control::kOpModuleStop, s) == EPERM;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(mount(&device), 0);
    qx::control::Writer s;
    s.str("qxfamfs");
    Peer peer;
    EXPECT_EQ(peer.call(qx::control::kOpModuleStop, s), EBUSY);
    qx::control::Writer q;
    q.str("qxfamfs");
    std::vector<uint8_t> body;
    EXPECT_EQ(peer.call(qx::control::kOpVfsByName, q, &body), 0);
    qx::control::Reader r(body);
    r.u32();
    EXPECT_EQ(r.u32(), 1u);  // one volume mounted
    EXPECT_EQ(unmount(0x80000), 0);  // forced: no agent acknowledged
    EXPECT_FALSE(mounted());
}

// Cards the file system cannot serve, one table: each mounts without an agent as an
// inaccessible volume that lists nothing but its root, and a forced unmount ends it.
TEST_F(FuseVolume, BadCardsMountInaccessibleRootOnly)
{
    struct Case {
        const char* what;
        uint32_t mediaStatus;
        const char* mediumId;  // "" for the sample card's supported model
        uint32_t status;
    } cases[] = {
        {"blank", 0x01, "", 0x80000010},
        {"unsupported model", 0x00, "ZZZZZZS6400001", 0x80000020},
        {"corrupted", 0x04, "", 0x80000030},
    };
    const std::string supported = qx::CardImage::load(root + "/card").mediumUniqueId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.stop(), 0);
        qx::CardImage card = qx::CardImage::load(root + "/card");
        card.mediaStatus = c.mediaStatus;
        card.mediumUniqueId = *c.mediumId ? c.mediumId : supported;
        card.save(root + "/card");
        ASSERT_NO_FATAL_FAILURE(startHost());
        for (int i = 0; i < 200 && bsdName().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string device;
        ASSERT_EQ(mount(&device), 0) << logs();
        EXPECT_TRUE(mounted());
        EXPECT_EQ(mountStatus(), c.status);
        EXPECT_EQ(mountStatus("Access Mode"), 2u);
        struct stat st;
        ASSERT_EQ(::stat(mountDir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(fs::is_empty(mountDir));
        EXPECT_NE(::stat((mountDir + "/Clip").c_str(), &st), 0);
        EXPECT_EQ(unmount(0x80000), 0);  // forced: no agent acknowledges
        EXPECT_FALSE(mounted());
    }
}

}  // namespace
