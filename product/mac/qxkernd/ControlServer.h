// The control socket <QX_ROOT>/var/run/qxkernd.sock, served by the message server of
// platform/msgsocket: one thread per peer (at most Options::maxPeers), each request answered in
// order by its operation's handler (ControlOperations.cpp); matching notifications and interest
// messages are sent to the peer that asked for them as they happen. Peers are identified by
// SO_PEERCRED; every call runs with the peer's identity and its buffers mapped as the peer's memory.
#pragma once

#include "qxkernd_protocol.h"
#include "qxmsgserver.h"

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class KernelHost;

class ControlServer {
public:
    struct Options {
        size_t maxPeers = 256;
        // Of one user (root's tools are not counted against it), and the places beyond maxPeers
        // kept for root.
        size_t maxPeersPerUser = 32;
        size_t rootPeers = 32;
        // A peer that holds no user client and no notifier ends after this quiet time (0: never).
        int idleSeconds = 300;
    };

    explicit ControlServer(KernelHost& host) : ControlServer(host, Options{}) {}
    ControlServer(KernelHost& host, Options options);
    ~ControlServer();

    // Creates the socket (mode 0660; group `group` when not empty) and starts serving. false with
    // a line on standard error.
    bool listen(const std::string& path, const std::string& group);
    // Returns once stop() was called.
    void run();
    // From any thread but a peer's: ends run() and every peer.
    void stop();

    class Session;
    // Messages (operation, payload) of a peer connected on `fd` with identity (pid, uid, gid), in
    // order on one session as the peer loop serves them, then the peer's end (for fuzz targets).
    using Message = std::pair<uint16_t, std::vector<uint8_t>>;
    void serveForTest(int fd, pid_t pid, uid_t uid, gid_t gid, const std::vector<Message>& messages);

private:
    KernelHost& m_host;
    const Options m_options;
    std::unique_ptr<qx::msg::Server> m_server;
    std::mutex m_lock;
    std::condition_variable m_stoppedCv;
    bool m_stopped = false; // under m_lock
};
