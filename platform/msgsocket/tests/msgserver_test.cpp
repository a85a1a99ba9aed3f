// The message server: peer identity, the peer cap, quiet and stalled peers ended, sessions that
// hold something kept, oversized messages, and the stop.
#include "qxmsgserver.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace qx::msg;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kEcho = 1; // reply: the peer's pid and the payload
constexpr uint16_t kHold = 2; // the session holds something from now on

constexpr uint16_t kPeek = 3; // streamed: reply with the payload's first 4 bytes and what was left

struct EchoSession : Server::Session {
    bool holds = false;
    bool streams(const Header& h) const override { return h.op == kPeek; }
    bool streamed(Server::Peer& peer, const Header& h, Incoming& in) override
    {
        std::vector<uint8_t> first(std::min<size_t>(4, in.left()));
        if (!in.read(first.data(), first.size()))
            return false;
        Writer w;
        w.blob(first);
        w.u32(static_cast<uint32_t>(in.left()));
        Header r;
        r.op = h.op | kReplyBit;
        r.seq = h.seq;
        return peer.send(r, w.bytes);
    }
    std::atomic<int>* closedCount;
    explicit EchoSession(std::atomic<int>* c) : closedCount(c) {}
    bool message(Server::Peer& peer, const Header& h, std::vector<uint8_t>& payload) override
    {
        if (h.op == kHold)
            holds = true;
        Writer w;
        w.u32(static_cast<uint32_t>(peer.pid()));
        w.blob(payload);
        Header r;
        r.op = h.op | kReplyBit;
        r.seq = h.seq;
        return peer.send(r, w.bytes);
    }
    bool idle() const override { return !holds; }
    void closed(Server::Peer&) override { ++*closedCount; }
};

class MessageServer : public ::testing::Test {
protected:
    void TearDown() override { server.reset(); }
    void start(Server::Options o)
    {
        server = std::make_unique<Server>(o, [this](const std::shared_ptr<Server::Peer>&) {
            return std::make_shared<EchoSession>(&closed);
        });
        ASSERT_EQ(server->start(path), 0);
    }
    int connectPeer()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    // One request and its reply; false when the server hung up instead.
    bool roundTrip(int fd, uint16_t op = kEcho)
    {
        Header h;
        h.op = op;
        h.seq = 9;
        if (!send(fd, h, {1, 2, 3}, 1 << 20))
            return false;
        Header in;
        std::vector<uint8_t> payload;
        if (receive(fd, &in, &payload, 1 << 20) != 1)
            return false;
        Reader r(payload);
        EXPECT_EQ(r.u32(), static_cast<uint32_t>(getpid()));
        EXPECT_EQ(r.blob(), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(in.seq, 9u);
        return in.op == (op | kReplyBit);
    }
    // Whether the server hung up within `wait`.
    static bool hungUp(int fd, std::chrono::milliseconds wait)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }

    qxtest::TempDir dir{"qxmsgsocket"};
    const std::string path = dir.path + "/s.sock";
    std::atomic<int> closed{0};
    std::unique_ptr<Server> server;
};

TEST_F(MessageServer, ServesPeersWithTheirIdentityUpToTheCap)
{
    Server::Options o;
    o.maxPeers = 2;
    o.mode = 0660;
    start(o);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    const int a = connectPeer(), b = connectPeer();
    EXPECT_TRUE(roundTrip(a));
    EXPECT_TRUE(roundTrip(b));
    // The third is hung up on at once, and the first two are still served.
    const int c = connectPeer();
    EXPECT_TRUE(hungUp(c, 2000ms));
    EXPECT_EQ(server->refusedPeers(), 1u);
    EXPECT_TRUE(roundTrip(a));
    ::close(c);
    // A place frees when a peer leaves.
    ::close(b);
    for (int i = 0; i < 200 && server->peerCount() > 1; ++i)
        std::this_thread::sleep_for(10ms);
    const int d = connectPeer();
    EXPECT_TRUE(roundTrip(d));
    ::close(a);
    ::close(d);
}

TEST_F(MessageServer, EndsQuietPeersThatHoldNothingAndStalledMessages)
{
    Server::Options o;
    o.idleSeconds = 1;
    o.stallSeconds = 1;
    start(o);
    const int quiet = connectPeer(), holding = connectPeer(), stalled = connectPeer();
    EXPECT_TRUE(roundTrip(quiet));
    EXPECT_TRUE(roundTrip(holding, kHold));
    // Half a message, then nothing.
    uint8_t head[kHeaderSize];
    encodeHeader({10, kEcho, 0, 1}, head);
    ASSERT_EQ(::send(stalled, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    ASSERT_EQ(::send(stalled, "abc", 3, MSG_NOSIGNAL), 3);
    EXPECT_TRUE(hungUp(quiet, 3000ms));
    EXPECT_TRUE(hungUp(stalled, 3000ms));
    // The peer whose session holds something stays.
    EXPECT_FALSE(hungUp(holding, 500ms));
    EXPECT_TRUE(roundTrip(holding));
    ::close(quiet);
    ::close(stalled);
    ::close(holding);
}

TEST_F(MessageServer, AnOversizedMessageEndsThePeerAndStopEndsEveryPeer)
{
    Server::Options o;
    o.maxPayload = 16;
    start(o);
    const int big = connectPeer(), other = connectPeer();
    uint8_t head[kHeaderSize];
    encodeHeader({17, kEcho, 0, 1}, head);
    ASSERT_EQ(::send(big, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    EXPECT_TRUE(hungUp(big, 2000ms));
    EXPECT_TRUE(roundTrip(other));
    server->stop();
    EXPECT_TRUE(hungUp(other, 2000ms));
    EXPECT_EQ(closed.load(), 2);
    EXPECT_FALSE(std::filesystem::exists(path));
    ::close(big);
    ::close(other);
}

// A session reads a message's payload itself, as far as it wants: the rest is dropped and the
// next message is read from its own start; a payload that stalls ends the peer.
TEST_F(MessageServer, StreamedPayloadsAreReadInPlaceAndTheRestDropped)
{
    Server::Options o;
    o.stallSeconds = 1;
    start(o);
    const int fd = connectPeer();
    for (size_t size : {size_t(0), size_t(3), size_t(4), size_t(300000)}) {
        std::vector<uint8_t> payload(size);
        for (size_t i = 0; i < size; ++i)
            payload[i] = uint8_t(i + 1);
        ASSERT_TRUE(send(fd, {0, kPeek, 0, 5}, payload, 1 << 20));
        Header in;
        std::vector<uint8_t> reply;
        ASSERT_EQ(receive(fd, &in, &reply, 1 << 20), 1);
        Reader r(reply);
        EXPECT_EQ(r.blob(), std::vector<uint8_t>(payload.begin(), payload.begin() + std::min<size_t>(4, size)));
        EXPECT_EQ(r.u32(), uint32_t(size > 4 ? size - 4 : 0));
        EXPECT_EQ(in.op, kPeek | kReplyBit);
        EXPECT_TRUE(roundTrip(fd)) << size;  // in step with the stream
    }
    uint8_t head[kHeaderSize];
    encodeHeader({100, kPeek, 0, 1}, head);
    ASSERT_EQ(::send(fd, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    ASSERT_EQ(::send(fd, "abcdef", 6, MSG_NOSIGNAL), 6);
    // The session has its four bytes and answers; the rest never comes.
    Header in;
    std::vector<uint8_t> reply;
    ASSERT_EQ(receive(fd, &in, &reply, 1 << 20), 1);
    EXPECT_TRUE(hungUp(fd, 3000ms));
    ::close(fd);
}

// A message sent from two parts arrives whole and in order, through a socket whose buffer takes
// far less than it at a time (so each part goes out over several short writes).
TEST(Message, TwoPartsPassASmallSocketBufferWhole)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    struct Case {
        size_t head, body;
    } cases[] = {{8, 3u << 20}, {0, 100000}, {70000, 0}, {70001, 70003}, {0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.head + c.body);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 131 + i / 7);
        std::vector<uint8_t> got;
        Header h;
        std::thread reader([&] { EXPECT_EQ(receive(sv[1], &h, &got, 8u << 20, 5000), 1); });
        EXPECT_TRUE(send(sv[0], {0, kEcho, 0, 9}, bytes.data(), c.head, bytes.data() + c.head, c.body, 8u << 20));
        reader.join();
        EXPECT_EQ(h.seq, 9u);
        EXPECT_EQ(h.length, bytes.size());
        EXPECT_TRUE(got == bytes) << c.head << "+" << c.body;
    }
    const std::vector<uint8_t> over(17);
    errno = 0;
    EXPECT_FALSE(send(sv[0], {0, kEcho, 0, 1}, over.data(), 9, over.data() + 9, 8, 16));
    EXPECT_EQ(errno, EMSGSIZE);
    ::close(sv[0]);
    ::close(sv[1]);
}

} // namespace
