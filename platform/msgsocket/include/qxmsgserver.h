// A small Unix stream socket server for length-prefixed messages (qxmessage.h): the kernel
// host's control socket and the agent devices both run on it.
//
// One thread per connected peer. Caps: Options::maxPeers peers in all, Options::maxPeersPerUser
// of one user, and Options::rootPeers further places that only the superuser may take; a peer
// beyond a cap is hung up on at once. Each peer is identified once, when it connects, by
// SO_PEERCRED and SO_PEERGROUPS (user, group, supplementary groups), and gets a Session from the
// server's accept function; its messages are handed to the session in order. A peer ends when it
// hangs up, when a begun message stalls (a half-open peer), when a send to it fails or times out,
// when its session says so, or, while its session holds nothing, when it stays quiet for the idle
// time. Locking: the server's lock guards its peer list; a peer's write lock guards its
// descriptor, so events may be sent from any thread.
#pragma once

#include "qxmessage.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::msg {

class Server {
public:
    struct Options {
        mode_t mode = 0600;          // the socket file's mode
        std::string group;           // the socket file's group, when not empty
        size_t maxPeers = 64;        // peers served at once (root's included)
        size_t maxPeersPerUser = 0;  // peers of one user other than root (0: no cap of its own)
        size_t rootPeers = 0;        // places beyond maxPeers that only root may take
        int idleSeconds = 0;         // quiet time after which a peer holding nothing ends (0: never)
        int stallSeconds = 10;       // time a begun message has to arrive whole
        int sendTimeoutSeconds = 5;  // a peer that reads nothing for this long is dropped
        uint32_t maxPayload = 1 << 20;
    };

    class Peer {
    public:
        pid_t pid() const { return m_pid; }
        uid_t uid() const { return m_uid; }
        gid_t gid() const { return m_gid; }
        // The supplementary groups the peer had when it connected.
        const std::vector<gid_t>& groups() const { return m_groups; }
        // The connection, for waiting on it (POLLRDHUP) during a long call; never read it.
        int fd() const { return m_fd; }
        // Readable once the server stops.
        int stopFd() const { return m_stopFd; }
        // From any thread. false once the peer is gone; a failed or timed-out send hangs up.
        bool send(const Header& h, const std::vector<uint8_t>& payload);

    private:
        friend class Server;
        int m_fd = -1;
        int m_stopFd = -1;
        pid_t m_pid = 0;
        uid_t m_uid = 0;
        gid_t m_gid = 0;
        std::vector<gid_t> m_groups;
        uint32_t m_maxPayload = 0;
        std::mutex m_writeLock; // guards m_fd's writes and its close
        bool m_dead = false;    // under m_writeLock
        std::atomic<bool> m_finished{false};
        std::thread m_thread;
    };

    class Session {
    public:
        virtual ~Session() = default;
        // One message of the peer; false ends the connection.
        virtual bool message(Peer& peer, const Header& h, std::vector<uint8_t>& payload) = 0;
        // Whether the message of header h is handed over unread, to streamed().
        virtual bool streams(const Header&) const { return false; }
        // One message whose payload the session reads itself from `in`; what it leaves is
        // dropped. false ends the connection.
        virtual bool streamed(Peer&, const Header&, Incoming&) { return false; }
        // True while the session holds nothing for its peer, so that a quiet peer may be ended.
        virtual bool idle() const { return true; }
        // The connection ended; called on the peer's thread before its descriptor closes.
        virtual void closed(Peer&) {}
    };
    // Called on the peer's own thread once it connects: its session, or null to hang up.
    using Accept = std::function<std::shared_ptr<Session>(const std::shared_ptr<Peer>&)>;

    Server(Options options, Accept accept);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates the socket at `path` and starts accepting: 0 or an errno value. A socket file that
    // nobody listens on is replaced; one that another server answers on is left alone
    // (EADDRINUSE).
    int start(const std::string& path);
    // Whether a server answers on the socket at `path` (a connection is made and closed at once).
    static bool answering(const std::string& path);
    // Ends every peer (each session's closed()), removes the socket and joins every thread.
    // Idempotent; never from a peer's thread.
    void stop();

    // For tests and fuzz targets: a peer on a descriptor the caller owns and closes, with the given
    // identity, served by nobody.
    static std::shared_ptr<Peer> peerOn(int fd, pid_t pid, uid_t uid, gid_t gid, uint32_t maxPayload,
                                        std::vector<gid_t> groups = {});

    size_t peerCount() const;
    // Peers hung up on because a cap was reached, since start.
    size_t refusedPeers() const { return m_refused; }
    // Connections that could not be accepted (out of descriptors or memory), since start. The
    // server then waits a little before it tries again, rather than spin on the waiting peer.
    size_t acceptFailures() const { return m_acceptFailures; }

private:
    void acceptLoop();
    void serve(const std::shared_ptr<Peer>& peer);
    void reapFinished(); // under m_lock
    bool admits(uid_t uid) const; // under m_lock
    bool waitForStop(int ms) const;

    const Options m_options;
    const Accept m_accept;
    std::string m_path;
    int m_listen = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_acceptThread;
    mutable std::mutex m_lock;
    std::list<std::shared_ptr<Peer>> m_peers; // under m_lock
    std::atomic<size_t> m_refused{0};
    std::atomic<size_t> m_acceptFailures{0};
    std::atomic<bool> m_stopped{false};
};

} // namespace qx::msg
