// Server side of an agent device: the device's entry points, its request queues, and the socket
// that carries the agent's calls to them.
//
// RequestQueue keeps one device's queues: requests the agent has not yet taken whole, requests it
// took and has not answered, and answers not yet collected by their waiter. A read copies at most
// one request and takes it off the queue only when it copied all of it; answers are matched to
// their waiting request by sequence id alone; closing the device frees everything queued and
// wakes every waiter. DeviceServer listens on the device's socket and turns each call of the
// client (qxagentdev.h) into one call of a DeviceEntry, so any implementation of the entry points
// can sit behind the socket; the hang-up of the agent's connection is the device's close.
#pragma once

#include "dodi_protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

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
    // True when a read would not wait; otherwise `wake` is kept and called once one arrives.
    virtual bool select(std::function<void()> wake) = 0;
};

struct Answer {
    dodi_ans_header_t header{};
    std::vector<uint8_t> payload; // header.payload_size bytes
};

class RequestQueue : public DeviceEntry {
public:
    enum State { Allocated = 1, Opened = 2, Closing = 3 };

    explicit RequestQueue(std::chrono::milliseconds answerLife = std::chrono::seconds(1200));
    ~RequestQueue() override;

    // Sender side. Queues a request with the next sequence id (stored in `*seqId`). ENXIO unless
    // the agent is attached; while closing only the stop request is taken.
    int send(uint32_t reqId, const void* body, uint32_t bodySize, int32_t pid, uint32_t* seqId);
    // Queues a record exactly as given, however malformed (for exercising readers).
    int sendRaw(std::vector<uint8_t> record);
    // Waits for the answer with `seqId`: 0, ETIMEDOUT after `timeout`, ENXIO when the device is not open.
    int waitAnswer(uint32_t seqId, std::chrono::milliseconds timeout, Answer* answer);
    // Marks the device closing for an unmount; EBUSY while requests are still queued.
    int markWillFree();
    // Waits until the agent has closed the device: 0, or EWOULDBLOCK after `timeout`.
    int waitClose(std::chrono::milliseconds timeout);
    // Called after the agent's close; `closing` tells whether an unmount had marked the device closing.
    void setCloseHook(std::function<void(bool closing)> hook);

    bool isOpen() const;
    pid_t owner() const;
    State state() const;
    size_t queuedRequests() const;
    size_t waitingRequests() const;
    size_t queuedAnswers() const;

    // Entry points (the agent's side).
    int open(pid_t pid) override;
    int close() override;
    int read(void* buffer, size_t size, size_t* count) override;
    int write(const void* buffer, size_t size, size_t* count) override;
    bool select(std::function<void()> wake) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Request {
        uint32_t seqId;
        std::vector<uint8_t> record; // header and body
    };
    struct QueuedAnswer {
        Answer answer;
        Clock::time_point expires;
    };

    int queue(Request request, bool isStop);

    const std::chrono::milliseconds m_answerLife;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_requestArrived;
    std::condition_variable m_answerArrived;
    std::condition_variable m_closed;
    State m_state = Allocated;
    bool m_open = false;
    pid_t m_owner = 0;
    uint32_t m_nextSeqId = 0;
    std::deque<Request> m_requests; // not yet taken whole
    std::deque<Request> m_waiting;  // taken, not yet answered
    std::deque<QueuedAnswer> m_answers;
    std::function<void()> m_selectWake;
    std::function<void(bool)> m_closeHook;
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
    void acceptLoop();
    void serve(int fd);

    DeviceEntry& m_entry;
    std::string m_path;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_acceptThread;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_threadsMutex;
    std::list<Connection> m_threads; // finished ones are joined at the next connection

};

} // namespace qx::agentdev
