/*
 * Plays the device between a sender and the agent, in memory. A sent request waits in m_requests
 * until a read copies it whole, then in m_waiting until a write carries its sequence id; the
 * answer stays in m_answers until waitAnswer takes it or finds it expired. One mutex guards the
 * queues and the open state, and callbacks run after it is released. Requests are accepted only
 * after open, and close empties the queues and returns the device to Allocated.
 */
#include "AgentDeviceDouble.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qx::agentdev {

RequestQueue::RequestQueue(std::chrono::milliseconds answerLife) : m_answerLife(answerLife) {}

RequestQueue::~RequestQueue() = default;

int RequestQueue::queue(Request request, bool isStop)
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Opened takes any request; Closing takes only the stop request, so an unmount can still
        // reach the agent after markWillFree has shut out other senders.
        if (!(m_state == Opened || (m_state == Closing && isStop)))
            return ENXIO;
        m_requests.push_back(std::move(request));
        // Swapping empties m_selectWake, so one select gets at most one wake and must be repeated
        // for the next.
        wake.swap(m_selectWake);
    }
    m_requestArrived.notify_all();
    // Called without the mutex, which is not recursive: a callback that reads or selects again at
    // once would otherwise deadlock.
    if (wake)
        wake();
    return 0;
}

int RequestQueue::send(uint32_t reqId, const void* body, uint32_t bodySize, int32_t pid, uint32_t* seqId)
{
    if (bodySize > 0 && !body)
        return EINVAL;
    Request request;
    request.record.resize(sizeof(dodi_req_header_t) + static_cast<size_t>(bodySize));
    dodi_req_header_t header{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The id is used up here even if queue then refuses the request. The lock is released
        // before queue takes it again, so two concurrent senders may queue in a different order
        // from their ids.
        header.seq_id = m_nextSeqId++;
    }
    header.req_id = reqId;
    header.payload_size = bodySize;
    header.pid = pid;
    std::memcpy(request.record.data(), &header, sizeof(header));
    if (bodySize > 0)
        std::memcpy(request.record.data() + sizeof(header), body, bodySize);
    request.seqId = header.seq_id;
    if (seqId)
        *seqId = header.seq_id;
    return queue(std::move(request), reqId == DODI_REQ_UNMOUNT);
}

int RequestQueue::sendRaw(std::vector<uint8_t> record)
{
    Request request;
    request.seqId = 0;
    bool isStop = false;
    // Only a record with a complete header can name its sequence id or count as the stop request;
    // a shorter one is queued as an ordinary request with id 0.
    if (record.size() >= sizeof(dodi_req_header_t)) {
        dodi_req_header_t header;
        std::memcpy(&header, record.data(), sizeof(header));
        request.seqId = header.seq_id;
        isStop = header.req_id == DODI_REQ_UNMOUNT;
    }
    request.record = std::move(record);
    return queue(std::move(request), isStop);
}

int RequestQueue::waitAnswer(uint32_t seqId, std::chrono::milliseconds timeout, Answer* answer)
{
    // Fixed once, so wakes for other senders' answers do not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        for (auto it = m_answers.begin(); it != m_answers.end();) {
            // The match is tested before expiry, and the queue before the open state and the
            // deadline. An answer already queued is thus delivered even with a zero timeout.
            if (it->answer.header.seq_id == seqId) {
                if (answer)
                    *answer = std::move(it->answer);
                m_answers.erase(it);
                return 0;
            }
            if (it->expires <= now)
                it = m_answers.erase(it); // abandoned: nobody waited for it in time
            else
                ++it;
        }
        if (!m_open)
            return ENXIO;
        if (now >= deadline)
            return ETIMEDOUT;
        m_answerArrived.wait_until(lock, deadline);
    }
}

int RequestQueue::markWillFree()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only requests not yet taken whole block the change; those already in m_waiting do not.
    if (!m_requests.empty())
        return EBUSY;
    m_state = Closing;
    return 0;
}

int RequestQueue::waitClose(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns 0 at once if the device is not open, since the predicate is tested before any wait.
    return m_closed.wait_for(lock, timeout, [this] { return !m_open; }) ? 0 : EWOULDBLOCK;
}

void RequestQueue::setCloseHook(std::function<void(bool)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeHook = std::move(hook);
}

bool RequestQueue::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

pid_t RequestQueue::owner() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owner;
}

RequestQueue::State RequestQueue::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

size_t RequestQueue::queuedRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

size_t RequestQueue::waitingRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

size_t RequestQueue::queuedAnswers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.size();
}

int RequestQueue::open(pid_t pid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open)
        return EBUSY; // one opener at a time
    if (m_state == Allocated) {
        m_open = true;
        m_state = Opened;
        m_owner = pid;
    }
    // Closing: the open succeeds and the device behaves as not open.
    return 0;
}

int RequestQueue::close()
{
    std::function<void(bool)> hook;
    bool wasClosing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return ENXIO;
        m_requests.clear();
        m_waiting.clear();
        m_answers.clear();
        m_selectWake = nullptr;
        m_open = false;
        // Read before the state is reset, because the hook must learn whether markWillFree came
        // first.
        wasClosing = m_state == Closing;
        m_state = Allocated;
        m_owner = 0;
        hook = m_closeHook;
    }
    m_requestArrived.notify_all();
    m_answerArrived.notify_all();
    // Runs on a copy and outside the mutex, so the hook may call back into the queue or replace
    // itself.
    if (hook)
        hook(wasClosing);
    m_closed.notify_all();
    return 0;
}

int RequestQueue::read(void* buffer, size_t size, size_t* count)
{
    *count = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_requests.empty()) {
        if (!m_open)
            return ENXIO;
        // The wait is bounded but not a timeout for the caller: after 5 seconds the loop checks
        // again, and only a request or a closed device ends it.
        m_requestArrived.wait_for(lock, std::chrono::seconds(5));
    }
    Request& head = m_requests.front();
    const size_t n = std::min(head.record.size(), size);
    if (n > 0)
        std::memcpy(buffer, head.record.data(), n);
    *count = n;
    // With a 32-byte record, a 16-byte buffer gets the header and leaves the request queued; a
    // later read with 32 bytes gets all of it and moves it to m_waiting.
    if (n == head.record.size()) {
        // Taken whole: it now waits for its answer. Otherwise the next read starts at its header again.
        m_waiting.push_back(std::move(head));
        m_requests.pop_front();
    }
    return 0;
}

int RequestQueue::write(const void* buffer, size_t size, size_t* count)
{
    *count = 0;
    if (size < sizeof(dodi_ans_header_t))
        return EINVAL;
    QueuedAnswer queued;
    std::memcpy(&queued.answer.header, buffer, sizeof(dodi_ans_header_t));
    const uint32_t payloadSize = queued.answer.header.payload_size;
    if (payloadSize > DODI_MAX_ANSWER_PAYLOAD)
        return EINVAL;
    // A write that carries less than its payload leaves the rest zero.
    queued.answer.payload.assign(payloadSize, 0);
    // If the header announces 8 payload bytes and 4 follow it, 4 are copied and the other 4 stay
    // zero. Bytes beyond the announced payload are ignored and left out of the count.
    const size_t carried = std::min<size_t>(payloadSize, size - sizeof(dodi_ans_header_t));
    if (carried > 0)
        std::memcpy(queued.answer.payload.data(), static_cast<const uint8_t*>(buffer) + sizeof(dodi_ans_header_t),
                    carried);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                               [&](const Request& r) { return r.seqId == queued.answer.header.seq_id; });
        if (it != m_waiting.end())
            m_waiting.erase(it);
        // An answer that matches no waiting request is still kept until its life ends.
        queued.expires = Clock::now() + m_answerLife;
        m_answers.push_back(std::move(queued));
    }
    m_answerArrived.notify_all();
    *count = sizeof(dodi_ans_header_t) + carried;
    return 0;
}

bool RequestQueue::select(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_requests.empty() || !m_open)
        return true; // a read would not wait: it finds a request, or fails at once
    // Replaces any callback stored earlier, so only the latest select is woken.
    m_selectWake = std::move(wake);
    return false;
}

} // namespace qx::agentdev
