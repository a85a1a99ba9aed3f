// Server side of an agent device: the device's entry points, and the socket that carries the
// agent's calls to them.
//
// DeviceServer serves the device's socket on the message server of platform/msgsocket and turns
// each call of the client (qxagentdev.h) into one call of a DeviceEntry, so any implementation of
// the entry points can sit behind the socket; the hang-up of the agent's opening connection is the
// device's close. Calls of the agent's threads made at once arrive on channels that joined the
// open (one connection each), so they reach the entry points side by side.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qx::msg {
class Server;
}

namespace qx::agentdev {

// The entry points of one device as its switch calls them; each returns an errno value.
class DeviceEntry {
public:
    virtual ~DeviceEntry() = default;
    virtual int open(pid_t pid) = 0;
    virtual int close() = 0;
    // Copies at most `size` bytes of the head request into `buffer` and sets `*count`.
    virtual int read(void* buffer, size_t size, size_t* count) = 0;
    // Takes one answer; `*count` is the number of bytes the device consumed.
    virtual int write(const void* buffer, size_t size, size_t* count) = 0;
    // The same, for an answer of `size` bytes still in the socket or in the writer's memory:
    // `pull(destination, n)` brings the next n of them (an errno when they cannot be had). The
    // default reads the answer whole into memory first and calls write().
    virtual int writeFrom(const std::function<int(void*, size_t)>& pull, size_t size, size_t* count);
    // True when a read would not wait; otherwise `wake` is kept and called once one arrives.
    virtual bool select(std::function<void()> wake) = 0;
};

class DeviceServer {
public:
    explicit DeviceServer(DeviceEntry& entry);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Creates the socket at `socketPath` (mode 0600; a stale one is replaced) and serves it.
    int start(const std::string& socketPath);
    // Hangs up on the agent (the device's close), removes the socket and waits for every thread.
    void stop();

private:
    class Session;
    struct Opening;
    DeviceEntry& m_entry;
    std::unique_ptr<qx::msg::Server> m_server;
    std::mutex m_lock;               // guards the two below
    std::shared_ptr<Opening> m_open; // the open that channels may join
    uint64_t m_lastToken = 0;
    uint64_t m_tokenSalt = 0;
};

} // namespace qx::agentdev
