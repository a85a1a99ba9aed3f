// The agent device's queue rules as a test double, behind the platform's device server
// (qxagentdev_server.h), for the protocol's and the agent's tests until the file system's own
// device takes its place.
//
// RequestQueue keeps one device's queues: requests the agent has not yet taken whole, requests it
// took and has not answered, and answers not yet collected by their waiter. A read copies at most
// one request and takes it off the queue only when it copied all of it; answers are matched to
// their waiting request by sequence id alone; closing the device frees everything queued and
// wakes every waiter.
#pragma once

#include "dodi_protocol.h"
#include "qxagentdev_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace qx::agentdev {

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

} // namespace qx::agentdev
