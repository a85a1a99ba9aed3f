#include "qxagentdev_server.h"
#include "wire.h"

#include "qxmsgserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

} // namespace

// The agent's connection: the device stays open while it lasts.
class DeviceServer::Session : public qx::msg::Server::Session {
public:
    explicit Session(DeviceEntry& entry) : m_entry(entry) {}

    bool message(qx::msg::Server::Peer& peer, const qx::msg::Header& h, std::vector<uint8_t>& payload) override
    {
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
        if (h.op == wire::OpWrite) {
            const int err = m_entry.write(payload.data(), payload.size(), &count);
            return reply(peer, h, err, nullptr, static_cast<uint32_t>(count));
        }
        return false; // not our client
    }
    bool idle() const override { return false; }
    // The agent's hang-up (or the server's stop) is the device's close.
    void closed(qx::msg::Server::Peer&) override { m_entry.close(); }

private:
    // Waits for a request as select would, watching for the agent's hang-up and the stop.
    bool waitForRequest(qx::msg::Server::Peer& peer)
    {
        while (!m_entry.select([wake = m_wake] { wake->signal(); })) {
            pollfd fds[3] = {{peer.fd(), POLLRDHUP, 0}, {peer.stopFd(), POLLIN, 0}, {m_wake->fd, POLLIN, 0}};
            const int r = ::poll(fds, 3, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) || (fds[1].revents & POLLIN))
                return false;
            m_wake->drain();
        }
        return true;
    }

    DeviceEntry& m_entry;
    const std::shared_ptr<WakeFd> m_wake = std::make_shared<WakeFd>();
    std::vector<uint8_t> m_buffer;
};

DeviceServer::DeviceServer(DeviceEntry& entry) : m_entry(entry) {}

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
    o.maxPeers = 4;            // one agent; others are told EBUSY and hung up on
    o.sendTimeoutSeconds = 30; // an agent that stops reading its device
    o.maxPayload = wire::kMaxMessage;
    auto server = std::make_unique<qx::msg::Server>(o, [this](const std::shared_ptr<qx::msg::Server::Peer>& peer)
                                                        -> std::shared_ptr<qx::msg::Server::Session> {
        wire::widenBuffers(peer->fd());
        const int err = m_entry.open(peer->pid());
        qx::msg::Header h;
        h.op = wire::OpOpen;
        const bool told = reply(*peer, h, err, nullptr, 0);
        if (err)
            return nullptr;
        auto session = std::make_shared<Session>(m_entry);
        if (!told) {
            m_entry.close();
            return nullptr;
        }
        return session;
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
