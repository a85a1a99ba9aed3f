// The control socket <QX_ROOT>/var/run/qxkernd.sock: one thread per peer, each request answered
// in order; matching notifications and interest messages are sent to the peer that asked for
// them as they happen. Peers are identified by SO_PEERCRED; every call runs with the peer's
// identity and its buffers mapped as the peer's memory.
#pragma once

#include "qxkernd_protocol.h"

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KernelHost;
class IOUserClient;
class IONotifier;

class ControlServer {
public:
    explicit ControlServer(KernelHost& host) : m_host(host) {}
    ~ControlServer();

    // Creates the socket (mode 0660; group `group` when not empty). false with a line on
    // standard error.
    bool listen(const std::string& path, const std::string& group);
    // Accepts peers until stop(); returns when stopped.
    void run();
    // From any thread or a signal handler's pipe reader: ends run() and every peer.
    void stop();

    struct Peer;
    // One message of a peer connected on `fd` with identity (pid, uid, gid), as the peer loop
    // serves it, then the peer's end (for the fuzz target).
    void serveOneForTest(int fd, pid_t pid, uid_t uid, gid_t gid, uint16_t op, const std::vector<uint8_t>& payload);

private:
    void serve(std::shared_ptr<Peer> peer);
    void handle(const std::shared_ptr<Peer>& peer, const qx::control::Header& h,
                const std::vector<uint8_t>& payload);
    void closePeer(Peer& peer);
    void reapFinished(); // under m_lock

    KernelHost& m_host;
    std::string m_path;
    int m_listen = -1;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::vector<std::shared_ptr<Peer>> m_peers;
    std::vector<std::pair<std::shared_ptr<Peer>, std::thread>> m_threads;
};
