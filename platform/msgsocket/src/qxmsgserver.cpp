/*
 * Runs a message server on a Unix socket, with one thread accepting connections and one thread per
 * admitted peer handing its messages to a session. An accepted connection has its credentials
 * read, is checked against the peer caps, joins the peer list under m_lock, and is then served
 * until it hangs up, fails, stays quiet too long or the server stops. A byte written to the stop
 * pipe and never read wakes the waiting threads. Each peer's thread closes its own descriptor;
 * finished peers stay listed until the next accept joins them, or stop() does.
 */
#include "qxmsgserver.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace qx::msg {

namespace {

// The supplementary groups of the peer on `fd` as they were when it connected.
bool peerGroups(int fd, std::vector<gid_t>* groups)
{
    groups->resize(32);
    for (;;) {
        socklen_t len = static_cast<socklen_t>(groups->size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups->data(), &len) == 0) {
            groups->resize(len / sizeof(gid_t));
            return true;
        }
        // On ERANGE the kernel has put the needed size in len. A peer with 40 groups fails at 32
        // slots, len comes back as 160 bytes, and the second try has room for 40. A size that
        // would not grow the buffer ends the loop, which could otherwise repeat forever.
        if (errno != ERANGE || len / sizeof(gid_t) <= groups->size())
            return false;
        groups->resize(len / sizeof(gid_t));
    }
}

} // namespace

bool Server::answering(const std::string& path)
{
    const int fd = connectUnix(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool Server::Peer::send(const Header& h, const std::vector<uint8_t>& payload)
{
    // Held for the whole message, so replies from several threads cannot interleave on the stream.
    std::lock_guard<std::mutex> g(m_writeLock);
    if (m_dead)
        return false;
    if (!qx::msg::send(m_fd, h, payload, m_maxPayload)) {
        if (errno == EMSGSIZE)
            return false; // the message, not the peer, was wrong
        // Part of the message may already be out, so nothing can follow it on this stream. The
        // shutdown wakes the peer's thread in serve(), which does the closing.
        m_dead = true;
        ::shutdown(m_fd, SHUT_RDWR);
        return false;
    }
    return true;
}

Server::Server(Options options, Accept accept) : m_options(std::move(options)), m_accept(std::move(accept)) {}

Server::~Server()
{
    stop();
}

int Server::start(const std::string& path)
{
    if (m_listen >= 0)
        return EBUSY;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with Linux's 108 bytes, 107 characters fit and
    // 108 are refused.
    if (path.size() >= sizeof addr.sun_path)
        return ENAMETOOLONG;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return errno;
    int err = 0;
    struct stat st;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
    } else if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && answering(path)) {
        err = EADDRINUSE; // another server serves it
    } else {
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(path.c_str()); // left by a server that died
        // The file is made with the socket's own mode (owner only) masked by the umask, then given
        // its group and mode: nobody else connects before it is right. (No process-wide umask
        // change: other threads make files meanwhile.)
        ::fchmod(fd, 0600);
        // Kept apart from err so that a later failure removes the socket file only if this bind
        // made it.
        const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (bound != 0 || ::listen(fd, 64) != 0) {
            err = errno;
        } else if (!m_options.group.empty()) {
            const struct group* g = ::getgrnam(m_options.group.c_str());
            if (!g)
                err = ENOENT;
            else if (::chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0)
                err = errno;
        }
        // Comes after the chown, so the group bits never open the socket to the group the file was
        // created with.
        if (!err && ::chmod(path.c_str(), m_options.mode) != 0)
            err = errno;
        if (err && bound == 0)
            ::unlink(path.c_str());
    }
    if (err) {
        if (fd >= 0)
            ::close(fd);
        ::close(m_stopPipe[0]);
        ::close(m_stopPipe[1]);
        m_stopPipe[0] = m_stopPipe[1] = -1;
        return err;
    }
    m_listen = fd;
    m_path = path;
    m_stopped = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return 0;
}

void Server::stop()
{
    // The exchange lets one caller do the teardown; a second call returns at once, without waiting
    // for it.
    if (m_listen < 0 || m_stopped.exchange(true))
        return;
    const char c = 1;
    (void)!::write(m_stopPipe[1], &c, 1); // stays readable for every thread
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // The accept thread is gone, so no peer can be added now. Taking the list out lets the threads
    // be joined without holding m_lock.
    std::list<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard<std::mutex> g(m_lock);
        peers.swap(m_peers);
        for (auto& p : peers) {
            // serve() sets m_dead and closes the descriptor under this same lock. Without it the
            // shutdown could hit a number already reused for something else.
            std::lock_guard<std::mutex> w(p->m_writeLock);
            if (!p->m_dead)
                ::shutdown(p->m_fd, SHUT_RDWR);
        }
    }
    for (auto& p : peers)
        p->m_thread.join();
    ::close(m_listen);
    m_listen = -1;
    ::unlink(m_path.c_str());
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

// Builds a peer on a descriptor the caller supplies: it has no thread and is not in m_peers, so it
// counts towards no cap.
std::shared_ptr<Server::Peer> Server::peerOn(int fd, pid_t pid, uid_t uid, gid_t gid, uint32_t maxPayload,
                                             std::vector<gid_t> groups)
{
    auto peer = std::make_shared<Peer>();
    peer->m_fd = fd;
    peer->m_pid = pid;
    peer->m_uid = uid;
    peer->m_gid = gid;
    peer->m_groups = std::move(groups);
    peer->m_maxPayload = maxPayload;
    return peer;
}

size_t Server::peerCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (auto& p : m_peers)
        n += p->m_finished ? 0 : 1;
    return n;
}

// The caller holds m_lock. The join is short, because serve() sets m_finished as its last step.
void Server::reapFinished()
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if ((*it)->m_finished) {
            (*it)->m_thread.join();
            it = m_peers.erase(it);
        } else {
            ++it;
        }
    }
}

// The caller holds m_lock. With maxPeers 4, maxPeersPerUser 2 and rootPeers 1, a user's third peer
// is refused, and once four are connected only root gets a fifth place. Root's peers count towards
// the total as well.
bool Server::admits(uid_t uid) const
{
    size_t all = 0, mine = 0;
    for (auto& p : m_peers) {
        if (p->m_finished)
            continue;
        ++all;
        mine += p->m_uid == uid ? 1 : 0;
    }
    if (uid == 0)
        return all < m_options.maxPeers + m_options.rootPeers;
    return all < m_options.maxPeers && (m_options.maxPeersPerUser == 0 || mine < m_options.maxPeersPerUser);
}

// True once stop() has written its byte. An interrupted poll gives false, which merely ends the
// wait early.
bool Server::waitForStop(int ms) const
{
    pollfd stopFd{m_stopPipe[0], POLLIN, 0};
    return ::poll(&stopFd, 1, ms) > 0;
}

void Server::acceptLoop()
{
    int backoffMs = 0; // after a failed accept: the peer stays queued and the socket readable
    for (;;) {
        if (backoffMs > 0 && waitForStop(backoffMs))
            return;
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ++m_acceptFailures;
                // Waits run 20, 40, 80, 160, 320, 640 and then 1000 ms, until an accept succeeds.
                backoffMs = std::min(backoffMs > 0 ? backoffMs * 2 : 20, 1000);
            }
            continue;
        }
        backoffMs = 0;
        ucred cred{};
        socklen_t len = sizeof cred;
        std::vector<gid_t> groups;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !peerGroups(fd, &groups)) {
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> g(m_lock);
        reapFinished();
        if (!admits(cred.uid)) {
            ++m_refused;
            ::close(fd);
            continue;
        }
        // Bounds how long a peer that does not read can block a write, and with it the write lock.
        timeval tv{m_options.sendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto peer = std::make_shared<Peer>();
        peer->m_fd = fd;
        peer->m_stopFd = m_stopPipe[0];
        peer->m_pid = cred.pid;
        peer->m_uid = cred.uid;
        peer->m_gid = cred.gid;
        peer->m_groups = std::move(groups);
        peer->m_maxPayload = m_options.maxPayload;
        m_peers.push_back(peer);
        peer->m_thread = std::thread([this, peer] { serve(peer); });
    }
}

void Server::serve(const std::shared_ptr<Peer>& peer)
{
    // A null session turns the peer away: the loop is skipped, closed() is not called, and the
    // descriptor is closed below.
    std::shared_ptr<Session> session = m_accept(peer);
    std::vector<uint8_t> payload; // kept across messages: large ones reuse its memory
    while (session) {
        // Asked again before each wait, since a message can change whether the session holds
        // something; -1 waits without limit.
        const int idleMs = m_options.idleSeconds > 0 && session->idle() ? m_options.idleSeconds * 1000 : -1;
        pollfd fds[2] = {{peer->m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, idleMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || fds[1].revents)
            break; // quiet too long, or the server stops
        Header h;
        Incoming in(peer->m_fd, m_options.stallSeconds * 1000);
        if (in.header(&h, m_options.maxPayload) != 1)
            break;
        // Whatever the session leaves unread must be skipped, or the next header would be read
        // from the middle of this payload. If it takes 4 bytes of 10, skipRest() drops 6.
        if (session->streams(h)) {
            if (!session->streamed(*peer, h, in) || !in.skipRest())
                break;
            continue;
        }
        payload.resize(h.length);
        if (!in.read(payload.data(), h.length) || !session->message(*peer, h, payload))
            break;
    }
    if (session)
        session->closed(*peer);
    session.reset();
    {
        // Others may still hold the peer. With m_dead set under the lock, their later send()
        // returns false instead of writing to a closed or reused descriptor.
        std::lock_guard<std::mutex> g(peer->m_writeLock);
        peer->m_dead = true;
        ::close(peer->m_fd);
    }
    peer->m_finished = true;
}

} // namespace qx::msg
