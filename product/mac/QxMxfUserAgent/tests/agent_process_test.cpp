// The real agent program, started as the mount helper starts it, against a device served by the
// agent-device server library and a card image written by qxcard; its volume control calls go to
// the recording backend.
#include "dodi_protocol.h"
#include "AgentDeviceDouble.h"
#include "qxbsd_ifaddr.h"
#include "qxbsd_volctl.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<int> g_hangups{0};

void OnHangup(int)
{
    g_hangups.fetch_add(1);
}

// Runs a command and returns its standard output; `status` gets its exit status.
std::string Capture(const std::string& command, int* status)
{
    qxtest::Run r = qxtest::RunCommand(command, false);
    *status = r.status;
    return r.output;
}

using qxtest::Quote;

class Agent : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_root + "/dev");
        m_card = m_root + "/card";
        m_record = m_root + "/volctl-calls";
        qxtest::MakeCard(m_card, "--clip name=C1,frames=3 --clip name=C2,frames=2,folder=SUB --pictures pattern");
        ASSERT_EQ(m_server.start(m_root + "/dev/qxmem3"), 0);

        struct sigaction sa {};
        sa.sa_handler = OnHangup;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGHUP, &sa, &m_oldHup), 0);
        g_hangups = 0;
    }

    void TearDown() override
    {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        m_server.stop();
        sigaction(SIGHUP, &m_oldHup, nullptr);
    }

    // Starts the agent as the mount helper does: -S, -L level, the mount directory, the device.
    void Launch(const std::string& mountDir, const std::string& record = "")
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QX_VOLCTL_RECORD=", 0) != 0 && v.rfind("TZ=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("QX_VOLCTL_RECORD=" + (record.empty() ? m_record : record));
        env.push_back("TZ=Asia/Tokyo");
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string a0 = "QxMxfUserAgent", a1 = "-S", a2 = "-L", a3 = "7", a4 = mountDir, a5 = "/dev/qxmem3";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};

        const pid_t parent = getpid();
        m_child = fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            // The agent dies with this test process, whatever ends it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            execve(QXAGENT_BIN, argv, envp.data());
            _exit(127);
        }
    }

    // Waits for the ready signal; false when the agent exited first (its status in m_status).
    bool WaitReady()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (g_hangups.load() > 0)
                return true;
            int status = 0;
            if (waitpid(m_child, &status, WNOHANG) == m_child) {
                m_child = -1;
                m_status = status;
                return g_hangups.load() > 0;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Waits for the agent to exit; its wait status.
    int WaitExit()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (m_child > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_child, &status, WNOHANG) == m_child) {
                m_child = -1;
                m_status = status;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return m_status;
    }

    // One request and its answer.
    int Ask(uint32_t reqId, const std::vector<uint8_t>& body, qx::agentdev::Answer* answer)
    {
        uint32_t seq = 0;
        const int r = m_queue.send(reqId, body.data(), static_cast<uint32_t>(body.size()), getpid(), &seq);
        if (r != 0)
            return r;
        return m_queue.waitAnswer(seq, 30s, answer);
    }

    static std::vector<uint8_t> PathBody(const std::string& path, size_t size, uint16_t mode = 0)
    {
        std::vector<uint8_t> body(size, 0);
        std::memcpy(body.data(), path.data(), path.size());
        if (size == DODI_OPEN_BODY_SIZE)
            std::memcpy(body.data() + DODI_OPEN_MODE_OFFSET, &mode, sizeof mode);
        return body;
    }

    // Open: the errno and the handle.
    int Open(const std::string& path, uint32_t* handle)
    {
        qx::agentdev::Answer a;
        EXPECT_EQ(Ask(DODI_REQ_OPEN, PathBody(path, DODI_OPEN_BODY_SIZE), &a), 0);
        EXPECT_EQ(a.header.payload_size, 4u);
        if (a.payload.size() >= 4)
            std::memcpy(handle, a.payload.data(), 4);
        return a.header.err;
    }

    int Close(uint32_t handle)
    {
        std::vector<uint8_t> body(4);
        std::memcpy(body.data(), &handle, 4);
        qx::agentdev::Answer a;
        EXPECT_EQ(Ask(DODI_REQ_CLOSE, body, &a), 0);
        EXPECT_EQ(a.header.payload_size, 1u);
        return a.header.err;
    }

    // Read: the errno; the data read are appended to `data`.
    int Read(uint32_t handle, uint64_t offset, uint32_t length, std::string* data, uint32_t* count)
    {
        std::vector<uint8_t> body(DODI_READ_BODY_SIZE);
        std::memcpy(body.data() + DODI_READ_HANDLE_OFFSET, &handle, 4);
        std::memcpy(body.data() + DODI_READ_OFFSET_OFFSET, &offset, 8);
        std::memcpy(body.data() + DODI_READ_LENGTH_OFFSET, &length, 4);
        qx::agentdev::Answer a;
        EXPECT_EQ(Ask(DODI_REQ_READ, body, &a), 0);
        const uint32_t l = std::min<uint32_t>(length, DODI_MAX_READ_DATA);
        EXPECT_EQ(a.header.payload_size, 4 + l);
        *count = 0;
        if (a.payload.size() >= 4)
            std::memcpy(count, a.payload.data(), 4);
        EXPECT_LE(*count, l);
        if (*count <= l && a.payload.size() >= 4 + static_cast<size_t>(*count))
            data->append(reinterpret_cast<const char*>(a.payload.data()) + 4, *count);
        return a.header.err;
    }

    int Size(const std::string& path, uint64_t* size)
    {
        qx::agentdev::Answer a;
        EXPECT_EQ(Ask(DODI_REQ_GET_FILE_SIZE, PathBody(path, DODI_GETSIZE_BODY_SIZE), &a), 0);
        EXPECT_EQ(a.header.payload_size, 8u);
        if (a.payload.size() >= 8)
            std::memcpy(size, a.payload.data(), 8);
        return a.header.err;
    }

    std::vector<qx::bsd::RecordedControlCall> Calls() const { return qx::bsd::readRecordedControlCalls(m_record); }

    qxtest::ScopedRoot m_scopedRoot{"qxagent-proc"};
    std::string m_root{m_scopedRoot.path()}, m_card, m_record;
    qx::agentdev::RequestQueue m_queue;
    qx::agentdev::DeviceServer m_server{m_queue};
    pid_t m_child = -1;
    int m_status = -1;
    struct sigaction m_oldHup {};
};

TEST_F(Agent, ServesSizeOpenReadCloseAndStops)
{
    const std::string mountDir = m_card + "/files";
    const std::string link = m_card + "/.#files";
    Launch(mountDir);
    ASSERT_TRUE(WaitReady()) << "agent exited with status " << m_status;
    EXPECT_EQ(g_hangups.load(), 1);
    ASSERT_TRUE(m_queue.isOpen());
    EXPECT_EQ(m_queue.owner(), m_child);
    EXPECT_EQ(fs::read_symlink(link), fs::path(mountDir));

    // Host information, then the acknowledgement, both on the mount-point link.
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, QXMEMCTL_NOTIFY_HOST_INFO);
    EXPECT_EQ(calls[0].path, link);
    EXPECT_EQ(calls[0].pid, m_child);
    QXMEM_HOST_INFO expected{23, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}; // UTC+09:00, no daylight saving
    qx::bsd::firstEthernetAddress(expected.MacAddress);
    ASSERT_EQ(calls[0].data.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(calls[0].data.data(), &expected, sizeof expected), 0);
    EXPECT_EQ(calls[1].code, QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION);
    EXPECT_EQ(calls[1].path, link);
    EXPECT_EQ(calls[1].data, std::vector<uint8_t>(8, 0));

    // File size as the engine tool gives it.
    int status = 0;
    const std::string sizeText =
        Capture(Quote(qxtest::ToolPath("qxmxf")) + " size " + Quote(m_card) + " /Clip/C1.MXF", &status);
    ASSERT_EQ(status, 0);
    uint64_t size = 0;
    ASSERT_EQ(Size("/Clip/C1.MXF", &size), 0);
    EXPECT_EQ(size, std::stoull(sizeText));
    uint64_t noSize = 0;
    EXPECT_EQ(Size("/Clip/NONE.MXF", &noSize), EIO); // its answer must not replace C1's size

    // Open, read in ranges of up to 4 MiB as the kernel asks, close.
    uint32_t handle = 0;
    ASSERT_EQ(Open("/Clip/C1.MXF", &handle), 0);
    EXPECT_EQ(handle, 1u);

    const std::string expectedBytes =
        Capture(Quote(qxtest::ToolPath("qxmxf")) + " cat " + Quote(m_card) + " /Clip/C1.MXF", &status);
    ASSERT_EQ(status, 0);
    std::string data;
    uint32_t count = 0;
    uint64_t offset = 0;
    while (offset < size) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(4u << 20, size - offset));
        ASSERT_EQ(Read(handle, offset, want, &data, &count), 0);
        ASSERT_GT(count, 0u);
        offset += count;
    }
    EXPECT_EQ(data.size(), size);
    EXPECT_TRUE(data == expectedBytes) << "the bytes differ from qxmxf cat";
    EXPECT_EQ(Read(handle, size, 4u << 20, &data, &count), 0); // end of data
    EXPECT_EQ(count, 0u);
    // Handles the agent did not give.
    EXPECT_EQ(Read(handle + 1, 0, 100, &data, &count), EIO);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Close(handle), 0);
    EXPECT_EQ(Read(handle, 0, 100, &data, &count), EIO);
    EXPECT_EQ(Close(handle), 0);

    // The stop request: the agent closes the volume, removes its link and exits.
    uint32_t seq = 0;
    ASSERT_EQ(m_queue.send(DODI_REQ_UNMOUNT, nullptr, 0, getpid(), &seq), 0);
    const int exitStatus = WaitExit();
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(m_queue.waitClose(5s), 0);
    EXPECT_EQ(Calls().size(), 2u); // nothing further at the stop
    EXPECT_EQ(g_hangups.load(), 1);
}

TEST_F(Agent, The129thOpenClipIsRefused)
{
    Launch(m_card + "/files");
    ASSERT_TRUE(WaitReady()) << "agent exited with status " << m_status;
    std::vector<uint32_t> handles;
    for (int i = 0; i < 128; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(Open(i % 2 ? "/Clip/C1.MXF" : "/Clip/SUB/C2.MXF", &h), 0) << "open " << i + 1;
        handles.push_back(h);
    }
    EXPECT_EQ(handles.front(), 1u);
    EXPECT_EQ(handles.back(), 128u);
    uint32_t h = 0;
    EXPECT_EQ(Open("/Clip/C1.MXF", &h), ENOTSUP); // the engine's limit (-8)
    // One closed, one more may open.
    EXPECT_EQ(Close(handles[5]), 0);
    EXPECT_EQ(Open("/Clip/C1.MXF", &h), 0);
    EXPECT_EQ(h, 129u);

    uint32_t seq = 0;
    ASSERT_EQ(m_queue.send(DODI_REQ_UNMOUNT, nullptr, 0, getpid(), &seq), 0);
    const int exitStatus = WaitExit();
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
}

// The text of every log file below `dir`.
std::string LogText(const std::string& dir)
{
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".log") {
            std::ifstream in(e.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
    return text;
}

// Where another user owns the mount directory's folder, a link the user planted there is refused
// with an error line and left alone, and the agent's own link is not followed either (the user
// could replace it): the agent reaches the card only through the mount directory it holds open.
TEST_F(Agent, PlantedLinkIsRefusedAndNeverFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string fake = m_root + "/fake";
    qxtest::MakeCard(fake, "--clip name=C1,frames=7 --pictures pattern");
    ASSERT_EQ(chown(m_card.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    auto plant = [&](const std::string& link) {
        fs::remove(link);
        fs::create_symlink(fake + "/files", link);
        ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    };
    const std::string planted = m_card + "/.#files";
    ASSERT_NO_FATAL_FAILURE(plant(planted));

    Launch(m_card + "/files");
    ASSERT_TRUE(WaitReady()) << "agent exited with status " << m_status;
    EXPECT_EQ(fs::read_symlink(planted), fs::path(fake + "/files"));
    const std::string own = m_card + "/.#files1";
    EXPECT_EQ(fs::read_symlink(own), fs::path(m_card + "/files"));
    EXPECT_NE(LogText(m_root).find(planted + " is a link of another user"), std::string::npos);
    const std::string held = "/proc/" + std::to_string(m_child) + "/fd/";
    for (const auto& call : Calls())
        EXPECT_EQ(call.path.rfind(held, 0), 0u) << call.path;

    // The user replaces the agent's own link too: the card's bytes are still the card's.
    ASSERT_NO_FATAL_FAILURE(plant(own));
    int status = 0;
    const std::string sizeText =
        Capture(Quote(qxtest::ToolPath("qxmxf")) + " size " + Quote(m_card) + " /Clip/C1.MXF", &status);
    ASSERT_EQ(status, 0);
    const std::string expectedBytes =
        Capture(Quote(qxtest::ToolPath("qxmxf")) + " cat " + Quote(m_card) + " /Clip/C1.MXF", &status);
    ASSERT_EQ(status, 0);
    uint64_t size = 0;
    ASSERT_EQ(Size("/Clip/C1.MXF", &size), 0);
    EXPECT_EQ(size, std::stoull(sizeText));
    uint32_t handle = 0;
    ASSERT_EQ(Open("/Clip/C1.MXF", &handle), 0);
    std::string data;
    uint32_t count = 0;
    for (uint64_t offset = 0; offset < size; offset += count) {
        ASSERT_EQ(Read(handle, offset, 4u << 20, &data, &count), 0);
        ASSERT_GT(count, 0u);
    }
    EXPECT_TRUE(data == expectedBytes) << "the bytes differ from the card's";
    EXPECT_EQ(Close(handle), 0);

    uint32_t seq = 0;
    ASSERT_EQ(m_queue.send(DODI_REQ_UNMOUNT, nullptr, 0, getpid(), &seq), 0);
    const int exitStatus = WaitExit();
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
    EXPECT_EQ(fs::read_symlink(own), fs::path(fake + "/files"));  // the user's, left alone
}

// Control calls that fail (here: the recording backend cannot write) are only logged.
TEST_F(Agent, FailedControlCallsDoNotStopTheMount)
{
    Launch(m_card + "/files", m_root + "/no/such/folder/calls");
    ASSERT_TRUE(WaitReady()) << "agent exited with status " << m_status;
    uint64_t size = 0;
    EXPECT_EQ(Size("/Clip/C1.MXF", &size), 0);
    EXPECT_GT(size, 0u);
    uint32_t seq = 0;
    ASSERT_EQ(m_queue.send(DODI_REQ_UNMOUNT, nullptr, 0, getpid(), &seq), 0);
    const int exitStatus = WaitExit();
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
}

TEST_F(Agent, AVolumeThatCannotBeCreatedIsReportedAndTheAgentEndsWithoutTheSignal)
{
    struct Case {
        const char* name;
        std::string mountDir;
    };
    fs::create_directories(m_root + "/plain/folder");
    const std::string noCatalogue = m_root + "/nocat";
    fs::copy(m_card, noCatalogue, fs::copy_options::recursive);
    fs::remove(noCatalogue + "/files/FileEntries.bin");
    const Case cases[] = {
        {"not a card volume", m_root + "/plain/folder"},
        {"no catalogue", noCatalogue + "/files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_record);
        g_hangups = 0;
        m_status = -1;
        Launch(c.mountDir);
        EXPECT_FALSE(WaitReady());
        const int exitStatus = WaitExit();
        ASSERT_TRUE(WIFEXITED(exitStatus));
        EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
        EXPECT_EQ(g_hangups.load(), 0);

        // The agent's notices; the engine's device information call (of a folder that is no
        // card image) goes to the test backend too.
        std::vector<qx::bsd::RecordedControlCall> calls;
        for (const auto& call : Calls())
            if (call.code != QXMEMCTL_GET_DEVICE_INFORMATION)
                calls.push_back(call);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].code, QXMEMCTL_NOTIFY_HOST_INFO);
        EXPECT_EQ(calls[1].code, QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION);
        const std::vector<uint8_t> rawMount = {0x00, 0x00, 0x08, 0xC0, 0x00, 0x02, 0x00, 0x00};
        EXPECT_EQ(calls[1].data, rawMount);
        const fs::path dir(c.mountDir);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.parent_path() / (".#" + dir.filename().string()))));
        EXPECT_EQ(m_queue.waitClose(5s), 0);
    }
}

} // namespace
