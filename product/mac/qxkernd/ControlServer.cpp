/*
 * Runs the control socket: it starts the message server, gives each peer a Session and turns each
 * message into one operation call and one reply. A request goes from Session::message through
 * findOperation to its handler, and the Call collects the body that sendReply puts behind the
 * result. The session holds the peer's identity, notifiers and user clients until closed() drops
 * what was opened. A thread in run() waits until stop() has ended the server.
 */
#include "ControlServer.h"

#include "ControlSession.h"
#include "IOUserClient.h"
#include "qxroot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

using namespace qx::control;

namespace {

// The one reply of a call: the result, then the body; a reply past the frame limit becomes the
// operation's error with no body, and the peer keeps everything it holds.
void sendReply(ControlServer::Session& session, const Header& h, int32_t result, const Writer& body, int32_t tooLarge)
{
    Writer out;
    out.i32(result);
    if (sizeof(int32_t) + body.bytes.size() > kMaxPayload) {
        out.bytes.clear();
        out.i32(tooLarge);
    } else {
        out.bytes.insert(out.bytes.end(), body.bytes.begin(), body.bytes.end());
    }
    session.send(h.op | kReplyBit, h.seq, out);
}

// The search can land on the next higher operation when the code is unknown; the equality test
// turns that into null.
const Operation* findOperation(uint16_t op)
{
    const auto& all = operations();
    auto it = std::lower_bound(all.begin(), all.end(), op, [](const Operation& o, uint16_t v) { return o.op < v; });
    return it != all.end() && it->op == op ? &*it : nullptr;
}

} // namespace

void Call::replyNow(int32_t result)
{
    const Operation* o = findOperation(header.op);
    sendReply(session, header, result, out, o ? o->tooLarge : kIOReturnMessageTooLarge);
    // Keeps message() from sending a second reply with the handler's return value.
    replied = true;
}

// The argument p is empty once moved, so the identity is read from peer, which must stay declared
// before who.
ControlServer::Session::Session(KernelHost& h, std::shared_ptr<qx::msg::Server::Peer> p)
    : host(h), peer(std::move(p)), who{peer->pid(), peer->uid(), peer->gid(), peer->groups()}
{
}

bool ControlServer::Session::send(uint16_t op, uint32_t seq, const Writer& w)
{
    Header h;
    h.op = op;
    h.seq = seq;
    return peer->send(h, w.bytes);
}

bool ControlServer::Session::message(qx::msg::Server::Peer&, const Header& h, std::vector<uint8_t>& payload)
{
    kern_request_scope scope(who);
    Call call{*this, h, Reader(payload), Writer()};
    const Operation* o = findOperation(h.op);
    int32_t result = kIOReturnUnsupported;
    // A HostUser operation is open to root and to the daemon's own user. With the daemon running
    // as 501, a peer of 502 gets the operation's refused code and the handler is not run.
    if (o && o->caller == Caller::HostUser && who.uid != 0 && who.uid != ::geteuid())
        result = o->refused;
    else if (o)
        result = o->handler(call);
    if (!call.replied)
        sendReply(*this, h, result, call.out, o ? o->tooLarge : kIOReturnMessageTooLarge);
    return true;
}

void ControlServer::Session::closed(qx::msg::Server::Peer&)
{
    // Notifiers go first, so that ending the clients sends no events to a peer that has left.
    for (auto& [id, n] : notifiers)
        n->remove();
    notifiers.clear();
    interestServices.clear();
    for (auto& [id, c] : clients) {
        c->clientDied();
        c->release();
    }
    clients.clear();
}

ControlServer::ControlServer(KernelHost& host, Options options) : m_host(host), m_options(options) {}

ControlServer::~ControlServer()
{
    stop();
}

bool ControlServer::listen(const std::string& path, const std::string& group)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && !qx::makeFolders(dir)) {
        std::fprintf(stderr, "qxkernd: cannot make %s\n", dir.c_str());
        return false;
    }
    qx::msg::Server::Options o;
    o.mode = 0660;
    o.group = group;
    o.maxPeers = m_options.maxPeers;
    o.maxPeersPerUser = m_options.maxPeersPerUser;
    o.rootPeers = m_options.rootPeers;
    o.idleSeconds = m_options.idleSeconds;
    o.maxPayload = kMaxPayload;
    m_server = std::make_unique<qx::msg::Server>(o, [this](const std::shared_ptr<qx::msg::Server::Peer>& peer) {
        return std::make_shared<Session>(m_host, peer);
    });
    const int err = m_server->start(path);
    if (err) {
        std::fprintf(stderr, "qxkernd: cannot serve %s%s%s: %s\n", path.c_str(), group.empty() ? "" : " for group ",
                     group.c_str(), std::strerror(err));
        // Reset so that a later stop() does not reach a server that failed to start.
        m_server.reset();
        return false;
    }
    return true;
}

void ControlServer::run()
{
    std::unique_lock<std::mutex> lk(m_lock);
    // The flag makes this return at once when stop() came before run().
    m_stoppedCv.wait(lk, [this] { return m_stopped; });
}

void ControlServer::stop()
{
    // The server is stopped before the flag is set, so run() returns only after that call has
    // finished.
    if (m_server)
        m_server->stop();
    std::lock_guard<std::mutex> g(m_lock);
    m_stopped = true;
    m_stoppedCv.notify_all();
}

void ControlServer::serveForTest(int fd, pid_t pid, uid_t uid, gid_t gid, const std::vector<Message>& messages)
{
    auto peer = qx::msg::Server::peerOn(fd, pid, uid, gid, kMaxPayload);
    auto session = std::make_shared<Session>(m_host, peer);
    uint32_t seq = 0;
    for (const auto& [op, payload] : messages) {
        Header h;
        h.op = op;
        h.seq = ++seq;
        // Copied because message() takes a writable payload and the given messages are const.
        std::vector<uint8_t> bytes = payload;
        session->message(*peer, h, bytes);
    }
    session->closed(*peer);
}
