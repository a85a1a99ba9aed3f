// The message server: peer identity, the peer caps, quiet and stalled peers ended, sessions that
// hold something kept, oversized messages, a server already serving, running out of
// descriptors, and the stop.
#include "qxmsgserver.h"
#include "qxpeergroup.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
constexpr uint16_t kAdmin = 4; // reply: one byte, whether the peer is in the group named by the payload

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
        if (h.op == kAdmin)
            w.u8(callerIsRootOrInGroup(peer.uid(), peer.gid(), peer.groups(),
                                       std::string(payload.begin(), payload.end())));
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
    bool roundTrip(int fd, uint16_t op = kEcho, pid_t from = getpid())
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
        EXPECT_EQ(r.u32(), static_cast<uint32_t>(from));
        EXPECT_EQ(r.blob(), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(in.seq, 9u);
        return in.op == (op | kReplyBit);
    }
    // A connection made by a child process as user `uid` (group `gid`, supplementary groups
    // `groups`; its saved user stays root), handed to this process. After connecting, the child
    // takes the groups `later` when given, and lives on until release().
    struct Remote {
        pid_t pid = -1;
        int fd = -1;
        int hold = -1; // the child lives while this is open
    };
    Remote connectAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::vector<gid_t>* later = nullptr)
    {
        Remote r;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return r;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        const pid_t parent = getpid();
        r.pid = fork();
        if (r.pid == 0) {
            qxtest::DieWithParent(parent);
            // Only its end of the pair: the holders of other children must not stay open here.
            ::close_range(3, static_cast<unsigned>(sv[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(sv[1]) + 1, ~0u, 0);
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, 0) != 0 ||
                ::setresuid(uid, uid, 0) != 0)
                _exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                _exit(3);
            if (later && (::seteuid(0) != 0 || ::setgroups(later->size(), later->data()) != 0 || ::seteuid(uid) != 0))
                _exit(4);
            char byte = 0;
            iovec iov{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
            if (::sendmsg(sv[1], &m, 0) != 1)
                _exit(5);
            (void)!::read(sv[1], &byte, 1);
            _exit(0);
        }
        ::close(sv[1]);
        r.hold = sv[0];
        char byte;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (::recvmsg(r.hold, &m, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&m))
            std::memcpy(&r.fd, CMSG_DATA(CMSG_FIRSTHDR(&m)), sizeof r.fd);
        return r;
    }
    static void release(Remote& r)
    {
        ::close(r.fd);
        ::close(r.hold);
        if (r.pid > 0)
            ::waitpid(r.pid, nullptr, 0);
        r = Remote{};
    }
    template <class Pred>
    static bool within(Pred pred)
    {
        for (int i = 0; i < 1000 && !pred(); ++i)
            std::this_thread::sleep_for(10ms);
        return pred();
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

// Quiet peers of one user (they hold their places for as long as the idle time allows) leave
// room for other users, and the superuser gets in beyond the cap that fills.
TEST_F(MessageServer, PeersOfOneUserDoNotLockOutOthersAndRootAlwaysGetsIn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (peers of other users)";
    Server::Options o;
    o.mode = 0666;
    o.maxPeers = 4;
    o.maxPeersPerUser = 2;
    o.rootPeers = 1;
    start(o);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    std::vector<Remote> held;
    auto as = [&](uid_t uid) -> Remote& {
        held.push_back(connectAs(uid, uid, {}));
        EXPECT_GE(held.back().fd, 0);
        return held.back();
    };
    held.reserve(16);
    for (uid_t user : {4001u, 4002u}) {
        Remote& first = as(user);
        Remote& second = as(user);
        EXPECT_TRUE(roundTrip(first.fd, kEcho, first.pid)) << user;
        EXPECT_TRUE(roundTrip(second.fd, kEcho, second.pid)) << user;
        EXPECT_TRUE(hungUp(as(user).fd, 2000ms)) << user; // a third of one user
    }
    // Full for everyone else but root, who has one place more.
    EXPECT_TRUE(hungUp(as(4003).fd, 2000ms));
    const int rootPeer = connectPeer(), secondRootPeer = connectPeer();
    EXPECT_TRUE(roundTrip(rootPeer));
    EXPECT_TRUE(hungUp(secondRootPeer, 2000ms));
    EXPECT_EQ(server->refusedPeers(), 4u);
    // Places left (by a user, and by root, whose peers count too) are another user's.
    release(held[0]);
    ::close(rootPeer);
    ::close(secondRootPeer);
    ASSERT_TRUE(within([&] { return server->peerCount() == 3; }));
    Remote& late = as(4003);
    EXPECT_TRUE(roundTrip(late.fd, kEcho, late.pid));
    for (Remote& r : held)
        release(r);
}

// A peer's groups are those it connected with: groups it takes later (or a process that takes
// over its pid) change nothing.
TEST_F(MessageServer, GroupsAreThoseThePeerConnectedWith)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (peers of other users)";
    const uid_t user = 4001;
    std::string name;
    gid_t admin = 0;
    setgrent();
    while (const group* g = getgrent()) {
        if (g->gr_gid != 0 && g->gr_gid != user && (!g->gr_mem || !*g->gr_mem)) {
            name = g->gr_name;
            admin = g->gr_gid;
            break;
        }
    }
    endgrent();
    if (name.empty())
        GTEST_SKIP() << "no group without listed members";
    Server::Options o;
    o.mode = 0666;
    start(o);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    struct Case {
        std::vector<gid_t> atConnect, later;
        bool admitted;
    } cases[] = {{{}, {admin}, false}, {{admin}, {}, true}, {{user, admin}, {user}, true}};
    for (const Case& c : cases) {
        Remote r = connectAs(user, user, c.atConnect, &c.later);
        ASSERT_GE(r.fd, 0);
        Header h;
        h.op = kAdmin;
        h.seq = 1;
        ASSERT_TRUE(send(r.fd, h, std::vector<uint8_t>(name.begin(), name.end()), 1 << 20));
        std::vector<uint8_t> reply;
        ASSERT_EQ(receive(r.fd, &h, &reply, 1 << 20), 1);
        Reader in(reply);
        EXPECT_EQ(in.u8() != 0, c.admitted) << c.atConnect.size() << " groups at connect";
        release(r);
    }
}

// A second server on a socket that is served refuses to start and leaves it alone; a socket file
// that nobody listens on is replaced.
TEST_F(MessageServer, ASecondServerLeavesALiveSocketAloneAndReplacesAStaleOne)
{
    start(Server::Options{});
    auto accept = [this](const std::shared_ptr<Server::Peer>&) { return std::make_shared<EchoSession>(&closed); };
    Server second(Server::Options{}, accept);
    EXPECT_EQ(second.start(path), EADDRINUSE);
    EXPECT_TRUE(Server::answering(path));
    const int fd = connectPeer();
    EXPECT_TRUE(roundTrip(fd));
    ::close(fd);
    server->stop();
    EXPECT_FALSE(Server::answering(path));

    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead); // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::exists(path));
    Server third(Server::Options{}, accept);
    ASSERT_EQ(third.start(path), 0);
    const int again = connectPeer();
    EXPECT_TRUE(roundTrip(again));
    ::close(again);
}

// Out of descriptors, a peer waits in the backlog and the socket stays readable: the server
// waits longer after each failed accept instead of spinning, and serves the peer once
// descriptors are free again.
TEST_F(MessageServer, OutOfDescriptorsTheServerBacksOffAndThenServes)
{
    start(Server::Options{});
    // Two peers served and gone before (the second's accept joins the first's thread): the
    // sanitizers' first checks of a peer's whole life, which open descriptors of their own, are
    // done while there are some.
    for (int i = 1; i <= 2; ++i) {
        const int served = connectPeer();
        ASSERT_TRUE(roundTrip(served));
        ::close(served);
        ASSERT_TRUE(within([&] { return closed == i && server->peerCount() == 0; }));
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int d; (d = ::dup(fd)) >= 0;)
        filler.push_back(d);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const bool failedOnce = within([&] { return server->acceptFailures() >= 1; });
    const auto first = std::chrono::steady_clock::now();
    const bool failedAgain = within([&] { return server->acceptFailures() >= 5; });
    const auto fifth = std::chrono::steady_clock::now();
    for (int d : filler)
        ::close(d);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(failedOnce);
    ASSERT_TRUE(failedAgain);
    // Four more tries took at least the first waits (a spinning server makes thousands a second).
    EXPECT_GE(fifth - first, 200ms);
    EXPECT_TRUE(roundTrip(fd));
    ::close(fd);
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
