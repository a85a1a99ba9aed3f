#include "qxagentdev_server.h"
#include "wire.h"

#include "qxmsgserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

namespace qx::agentdev {

namespace {

// An eventfd that outlives the connection while a wake-up that names it is still held somewhere.
struct WakeFd {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~WakeFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof(one));
    }
    void drain() const
    {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof(value));
    }
};

bool reply(qx::msg::Server::Peer& peer, const qx::msg::Header& request, int err, const uint8_t* data, uint32_t count)
{
    qx::msg::Writer w;
    w.i32(err);
    w.u32(count);
    if (data && count)
        w.bytes.insert(w.bytes.end(), data, data + count);
    qx::msg::Header h;
    h.op = request.op | qx::msg::kReplyBit;
    h.seq = request.seq;
    return peer.send(h, w.bytes);
}

// Copies `size` bytes at `at` in process `pid` to `to`: 0, or the errno that stopped it.
int copyFromProcess(pid_t pid, uint64_t at, void* to, size_t size)
{
    auto* p = static_cast<uint8_t*>(to);
    while (size > 0) {
        iovec local = {p, size};
        iovec remote = {reinterpret_cast<void*>(static_cast<uintptr_t>(at)), size};
        const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EFAULT;
        p += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int DeviceEntry::writeFrom(const std::function<int(void*, size_t)>& pull, size_t size, size_t* count)
{
    std::vector<uint8_t> answer(size);
    *count = 0;
    if (int err = size ? pull(answer.data(), size) : 0)
        return err;
    return write(answer.data(), answer.size(), count);
}

// One open of the device: the agent's first connection and the channels its other threads joined.
struct DeviceServer::Opening {
    uint64_t token = 0;
    pid_t pid = 0;
    std::atomic<bool> closed{false};
    const std::shared_ptr<WakeFd> closedFd = std::make_shared<WakeFd>(); // readable once closed
};

// One connection: it says which open it belongs to first (a new open, or a channel joining one);
// the device stays open while the connection that opened it lasts.
class DeviceServer::Session : public qx::msg::Server::Session {
public:
    explicit Session(DeviceServer& server) : m_server(server), m_entry(server.m_entry) {}

    // An answer is taken from the socket by the device itself, straight where it keeps it.
    bool streams(const qx::msg::Header& h) const override
    {
        return m_opening && h.op == wire::OpWrite;
    }
    bool streamed(qx::msg::Server::Peer& peer, const qx::msg::Header& h, qx::msg::Incoming& in) override
    {
        if (m_opening->closed.load())
            return false; // a channel of an open that ended
        bool lost = false;
        auto pull = [&in, &lost](void* to, size_t n) {
            if (in.read(to, n))
                return 0;
            lost = true;
            return EIO;
        };
        size_t count = 0;
        const int err = m_entry.writeFrom(pull, in.left(), &count);
        // A writer cut off in mid-answer leaves nothing to reply to.
        if (lost || !in.skipRest())
            return false;
        return reply(peer, h, err, nullptr, static_cast<uint32_t>(count));
    }

    bool message(qx::msg::Server::Peer& peer, const qx::msg::Header& h, std::vector<uint8_t>& payload) override
    {
        if (!m_opening)
            return h.op == wire::OpOpen && attach(peer, h, payload);
        if (m_opening->closed.load())
            return false; // a channel of an open that ended
        size_t count = 0;
        if (h.op == wire::OpRead) {
            qx::msg::Reader r(payload);
            const uint32_t wanted = std::min(r.u32(), wire::kMaxTransfer);
            if (r.bad || !waitForRequest(peer))
                return false;
            m_buffer.resize(wanted);
            const int err = m_entry.read(m_buffer.data(), m_buffer.size(), &count);
            return reply(peer, h, err, m_buffer.data(), err == 0 ? static_cast<uint32_t>(count) : 0);
        }
        // (An OpWrite of an open device never comes here: streams() takes it.)
        if (h.op == wire::OpWriteAt)
            return writeAt(peer, h, payload);
        return false; // not our client
    }
    // A connection that never says what it is may be ended when quiet.
    bool idle() const override { return !m_opening; }
    // The hang-up of the opening connection (or the server's stop) is the device's close; its
    // channels are hung up on at their next call or wait.
    void closed(qx::msg::Server::Peer&) override
    {
        if (!m_opening || !m_opener)
            return;
        {
            std::lock_guard<std::mutex> g(m_server.m_lock);
            if (m_server.m_open == m_opening)
                m_server.m_open.reset();
        }
        m_opening->closed = true;
        m_opening->closedFd->signal();
        m_entry.close();
    }

private:
    // The first message: token 0 opens the device, another joins the open of that token (same
    // process only). The reply carries errno, 0 and the open's token; a refusal hangs up.
    bool attach(qx::msg::Server::Peer& peer, const qx::msg::Header& h, std::vector<uint8_t>& payload)
    {
        qx::msg::Reader r(payload);
        const uint64_t token = r.u64();
        if (r.bad)
            return false;
        int err = 0;
        std::shared_ptr<Opening> opening;
        if (token == 0) {
            err = m_entry.open(peer.pid());
            if (!err) {
                opening = std::make_shared<Opening>();
                opening->pid = peer.pid();
                std::lock_guard<std::mutex> g(m_server.m_lock);
                opening->token = ++m_server.m_lastToken ^ m_server.m_tokenSalt;
                if (opening->token == 0)
                    opening->token = ++m_server.m_lastToken ^ m_server.m_tokenSalt;
                m_server.m_open = opening;
            }
        } else {
            std::lock_guard<std::mutex> g(m_server.m_lock);
            opening = m_server.m_open;
            if (!opening || opening->token != token || opening->pid != peer.pid())
                opening.reset();
            err = opening ? 0 : EBADF;
        }
        qx::msg::Writer w;
        w.u64(opening ? opening->token : 0);
        const bool told = reply(peer, h, err, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
        if (err)
            return false;
        m_opening = opening;
        m_opener = token == 0;
        // An opener that is not told still holds the device: its hang-up closes it.
        return told;
    }

    // A write the device copies from the writer's memory, once it knows that it may.
    bool writeAt(qx::msg::Server::Peer& peer, const qx::msg::Header& h, const std::vector<uint8_t>& payload)
    {
        qx::msg::Reader r(payload);
        const uint64_t at = r.u64();
        const uint32_t size = r.u32();
        if (r.bad || size > wire::kMaxTransfer)
            return false;
        if (size > 0 && !m_copyChecked) {
            uint8_t probe;
            const int err = copyFromProcess(peer.pid(), at, &probe, 1);
            if (err == EPERM || err == ESRCH || err == ENOSYS) {
                m_copyChecked = true;
                m_copyRefused = true;
            } else if (err == 0) {
                m_copyChecked = true;
            }
        }
        if (m_copyRefused)
            return reply(peer, h, wire::kCopyRefusedErr, nullptr, wire::kCopyRefusedCount);
        uint64_t done = 0;
        auto pull = [&](void* to, size_t n) {
            const int err = copyFromProcess(peer.pid(), at + done, to, n);
            if (!err)
                done += n;
            return err;
        };
        size_t count = 0;
        const int err = m_entry.writeFrom(pull, size, &count);
        return reply(peer, h, err, nullptr, static_cast<uint32_t>(count));
    }

    // Waits for a request as select would, watching for the agent's hang-up, the stop and the end
    // of the open this connection belongs to.
    bool waitForRequest(qx::msg::Server::Peer& peer)
    {
        while (!m_entry.select([wake = m_wake] { wake->signal(); })) {
            pollfd fds[4] = {{peer.fd(), POLLRDHUP, 0},
                             {peer.stopFd(), POLLIN, 0},
                             {m_wake->fd, POLLIN, 0},
                             {m_opening->closedFd->fd, POLLIN, 0}};
            const int r = ::poll(fds, 4, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) || (fds[1].revents & POLLIN) ||
                (fds[3].revents & POLLIN))
                return false;
            m_wake->drain();
        }
        return true;
    }

    DeviceServer& m_server;
    DeviceEntry& m_entry;
    std::shared_ptr<Opening> m_opening;
    bool m_opener = false;
    const std::shared_ptr<WakeFd> m_wake = std::make_shared<WakeFd>();
    std::vector<uint8_t> m_buffer;
    bool m_copyChecked = false; // whether the peer's memory may be read is known
    bool m_copyRefused = false;
};

DeviceServer::DeviceServer(DeviceEntry& entry) : m_entry(entry)
{
    // Tokens are not guessable from the count of opens alone.
    std::random_device random;
    m_tokenSalt = (uint64_t(random()) << 32) | random();
}

DeviceServer::~DeviceServer()
{
    stop();
}

int DeviceServer::start(const std::string& socketPath)
{
    if (m_server)
        return EBUSY;
    qx::msg::Server::Options o;
    o.mode = 0600;
    o.maxPeers = 4 + wire::kMaxChannels; // one agent and its channels; others are told EBUSY
    o.idleSeconds = 10;                  // a connection that never says what it is
    o.sendTimeoutSeconds = 30; // an agent that stops reading its device
    o.maxPayload = wire::kMaxMessage;
    auto server = std::make_unique<qx::msg::Server>(o, [this](const std::shared_ptr<qx::msg::Server::Peer>& peer)
                                                        -> std::shared_ptr<qx::msg::Server::Session> {
        wire::widenBuffers(peer->fd());
        return std::make_shared<Session>(*this);
    });
    const int err = server->start(socketPath);
    if (err)
        return err;
    m_server = std::move(server);
    return 0;
}

void DeviceServer::stop()
{
    if (m_server)
        m_server->stop();
    m_server.reset();
}

} // namespace qx::agentdev
