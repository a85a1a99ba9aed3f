// The library's calls from several threads against a stand-in kernel host whose answer to one
// request is held back: the other threads' calls complete meanwhile, over the pool and over
// user clients of their own; a connection the host ended for being quiet is replaced.
#include "IOKitUser.h"
#include "qxkernd_protocol.h"
#include "qxmsgserver.h"
#include "qxtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

using namespace qx::control;
using namespace std::chrono_literals;

namespace {

// Method calls with another selector are answered at once; the test below uses 0 for those.
constexpr uint32_t kSlowSelector = 7;

// Answers registry dumps, matching, service open and close and method calls; a dump or a call of
// kSlowSelector waits until release().
class StandInHost {
public:
    explicit StandInHost(int idleSeconds = 0)
    {
        // The directory has to exist before the server can create its socket in it.
        std::filesystem::create_directories(m_root + "/var/run");
        qx::msg::Server::Options o;
        o.maxPayload = kMaxPayload;
        o.idleSeconds = idleSeconds;
        // Each connection gets a session of its own, so ids count from 1 on each: two user clients
        // both get number 1 from this host and are told apart by the library's handles.
        m_server = std::make_unique<qx::msg::Server>(o, [this](const std::shared_ptr<qx::msg::Server::Peer>&) {
            return std::make_shared<Session>(*this);
        });
        EXPECT_EQ(m_server->start(socketPath()), 0);
        // The library's pool is shared by the whole process, so connections left over from an
        // earlier test's host are dropped.
        qxkernd_disconnect();
    }
    ~StandInHost()
    {
        // Releasing comes first: a session still waiting in hold() could not finish while the
        // server stops.
        release();
        m_server->stop();
        qxkernd_disconnect();
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Stays set, so a slow request that arrives later passes straight through hold().
        m_released = true;
        m_cv.notify_all();
    }
    // Waits until a held request has arrived.
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lk(m_lock);
        // m_held is not counted down, and one held request is enough, whichever arrives first. The
        // 10 seconds keep a broken run from hanging here.
        return m_cv.wait_for(lk, 10s, [this] { return m_held > 0; });
    }
    size_t peers() const { return m_server->peerCount(); }

private:
    struct Session : qx::msg::Server::Session {
        explicit Session(StandInHost& h) : host(h) {}
        bool message(qx::msg::Server::Peer& peer, const Header& h, std::vector<uint8_t>& payload) override
        {
            Reader in(payload);
            Writer out;
            // Each reply starts with a successful result. Operations without a case below, such as
            // closing a service, get nothing more.
            out.i32(0);
            switch (h.op) {
            case kOpRegistryDump:
                host.hold();
                out.str("slow");
                break;
            case kOpRegistryMatch:
                out.u32(1);
                out.u64(42);
                break;
            case kOpAddNotification:
                // Counts up before use, so the first notifier id is 1 and can be told from the
                // test's initial 0.
                out.u32(++next);
                break;
            case kOpServiceOpen:
                out.u32(++next);
                // No pointer fields, so calls on these clients carry no regions.
                out.u32(0);
                break;
            case kOpCallMethod:
                // Passes over the connection number to reach the selector, in the order
                // IOConnectCallMethod writes them.
                in.u32();
                if (in.u32() == kSlowSelector)
                    host.hold();
                // No scalars, an empty structure and no regions. All three must be present, as the
                // library treats a reply that lacks one as malformed.
                out.u32(0);
                out.blob(std::vector<uint8_t>{});
                out.u32(0);
                break;
            default:
                break;
            }
            Header r;
            r.op = h.op | kReplyBit;
            r.seq = h.seq;
            return peer.send(r, out.bytes);
        }
        StandInHost& host;
        uint32_t next = 0;
    };
    void hold()
    {
        std::unique_lock<std::mutex> lk(m_lock);
        ++m_held;
        // Wakes waitHeld(). The same condition variable serves both directions, so each side waits
        // with a predicate of its own.
        m_cv.notify_all();
        m_cv.wait(lk, [this] { return m_released; });
    }

    // Must stay ahead of m_root, which is initialised from it.
    qxtest::ScopedRoot m_scopedRoot{"qxiokituser"};
    const std::string m_root = m_scopedRoot.path();
    std::unique_ptr<qx::msg::Server> m_server;
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_held = 0;
    bool m_released = false;
};

TEST(IOKitUserThreads, ACallHeldByTheHostHoldsUpNoOtherThread)
{
    StandInHost host;
    io_connect_t slowClient = 0, quickClient = 0;
    ASSERT_EQ(IOServiceOpen(42, 0, &slowClient), kIOReturnSuccess);
    ASSERT_EQ(IOServiceOpen(42, 0, &quickClient), kIOReturnSuccess);

    // A call on one user client is held by the host...
    auto slowCall = std::async(std::launch::async, [&] {
        return IOConnectCallScalarMethod(slowClient, kSlowSelector, nullptr, 0, nullptr, nullptr);
    });
    // ...and a call that needs no particular connection is held too.
    auto slowDump = std::async(std::launch::async, [] {
        std::string text;
        return qxkernd_registry_dump(&text);
    });
    ASSERT_TRUE(host.waitHeld());
    // Meanwhile other threads' calls complete: on the pool, and on another user client.
    auto quick = std::async(std::launch::async, [&] {
        std::vector<io_service_t> services;
        const IOReturn matched = IOServiceGetMatchingServices(IOServiceMatching("IOMedia"), &services);
        const IOReturn called = IOConnectCallScalarMethod(quickClient, 0, nullptr, 0, nullptr, nullptr);
        return matched == kIOReturnSuccess && called == kIOReturnSuccess && services == std::vector<io_service_t>{42};
    });
    // Far longer than unheld calls need, so running out of it means that one queued behind a held
    // call.
    ASSERT_EQ(quick.wait_for(5s), std::future_status::ready) << "a call waited behind a held one";
    EXPECT_TRUE(quick.get());
    // Shows that the slow calls were still held when the quick ones finished, without which the
    // result above would prove nothing.
    EXPECT_EQ(slowCall.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(slowDump.wait_for(0s), std::future_status::timeout);
    host.release();
    EXPECT_EQ(slowCall.get(), kIOReturnSuccess);
    EXPECT_EQ(slowDump.get(), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(slowClient), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(quickClient), kIOReturnSuccess);
    // The first close removed the handle, so the second fails inside the library.
    EXPECT_EQ(IOServiceClose(quickClient), kIOReturnBadArgument);
}

TEST(IOKitUserThreads, AConnectionTheHostEndedForBeingQuietIsReplaced)
{
    StandInHost host(1);
    std::vector<io_service_t> services;
    ASSERT_EQ(IOServiceGetMatchingServices(IOServiceMatching("IOMedia"), &services), kIOReturnSuccess);
    // Waits up to 300 times 10 ms, about 3 seconds, for a host that ends connections after 1
    // second of quiet.
    for (int i = 0; i < 300 && host.peers() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.peers(), 0u);
    // The pool still holds the ended connection; it has to notice the hang-up and open another
    // without the caller seeing an error.
    EXPECT_EQ(IOServiceGetMatchingServices(IOServiceMatching("IOMedia"), &services), kIOReturnSuccess);
    EXPECT_EQ(services, std::vector<io_service_t>{42});
}

// Adding a notification requires a callback. This one is not run, as the test does not dispatch.
void noMatch(void*, io_service_t) {}

TEST(IOKitUserThreads, ANotificationPortTheHostEndedBeforeItsFirstNotificationConnectsAgain)
{
    StandInHost host(1);
    // Creating the port already connects, which gives the host a quiet connection to end before a
    // notification exists.
    IONotificationPortRef port = IONotificationPortCreate();
    ASSERT_NE(port, nullptr);
    for (int i = 0; i < 300 && host.peers() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(host.peers(), 0u);
    io_object_t n = 0;
    // Succeeds only if the port replaces its ended socket first.
    EXPECT_EQ(IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching("IOMedia"), noMatch,
                                               nullptr, &n),
              kIOReturnSuccess);
    EXPECT_NE(n, 0u);
    IONotificationPortDestroy(port);
}

} // namespace
