#include "qxagentdev_server.h"
#include "wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qx::agentdev {

// ---------------------------------------------------------------------------------------------
// RequestQueue

RequestQueue::RequestQueue(std::chrono::milliseconds answerLife) : m_answerLife(answerLife) {}

RequestQueue::~RequestQueue() = default;

int RequestQueue::queue(Request request, bool isStop)
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!(m_state == Opened || (m_state == Closing && isStop)))
            return ENXIO;
        m_requests.push_back(std::move(request));
        wake.swap(m_selectWake);
    }
    m_requestArrived.notify_all();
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
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        for (auto it = m_answers.begin(); it != m_answers.end();) {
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
    if (!m_requests.empty())
        return EBUSY;
    m_state = Closing;
    return 0;
}

int RequestQueue::waitClose(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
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
        wasClosing = m_state == Closing;
        m_state = Allocated;
        m_owner = 0;
        hook = m_closeHook;
    }
    m_requestArrived.notify_all();
    m_answerArrived.notify_all();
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
        m_requestArrived.wait_for(lock, std::chrono::seconds(5));
    }
    Request& head = m_requests.front();
    const size_t n = std::min(head.record.size(), size);
    if (n > 0)
        std::memcpy(buffer, head.record.data(), n);
    *count = n;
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
    m_selectWake = std::move(wake);
    return false;
}

// ---------------------------------------------------------------------------------------------
// DeviceServer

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

bool sendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits until `fd` is readable; false when the server stops first.
bool waitReadable(int fd, int stopFd)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            return false;
        if (fds[0].revents)
            return true;
    }
}

// Receives exactly `size` bytes; false on hang-up, error or stop.
bool recvAll(int fd, void* data, size_t size, int stopFd)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (!waitReadable(fd, stopFd))
            return false;
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool reply(int fd, int err, const void* data, uint32_t count)
{
    const wire::Reply r{err, count};
    return sendAll(fd, &r, sizeof(r)) && (count == 0 || sendAll(fd, data, count));
}

} // namespace

DeviceServer::DeviceServer(DeviceEntry& entry) : m_entry(entry) {}

DeviceServer::~DeviceServer()
{
    stop();
}

int DeviceServer::start(const std::string& socketPath)
{
    if (m_listenFd >= 0)
        return EBUSY;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(addr.sun_path))
        return ENAMETOOLONG;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return errno;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        struct stat st;
        if (::lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(socketPath.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
            || ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 8) != 0)
            err = errno;
    }
    if (err != 0) {
        if (fd >= 0)
            ::close(fd);
        ::close(m_stopPipe[0]);
        ::close(m_stopPipe[1]);
        m_stopPipe[0] = m_stopPipe[1] = -1;
        return err;
    }
    m_listenFd = fd;
    m_path = socketPath;
    m_acceptThread = std::thread(&DeviceServer::acceptLoop, this);
    return 0;
}

void DeviceServer::stop()
{
    if (m_listenFd < 0)
        return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(m_stopPipe[1], &byte, 1); // stays readable for every thread
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::list<Connection> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    for (Connection& c : threads)
        c.thread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_path.c_str());
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

void DeviceServer::acceptLoop()
{
    while (waitReadable(m_listenFd, m_stopPipe[0])) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.push_back({std::thread([this, fd, done] {
                                 serve(fd);
                                 *done = true;
                             }),
                             done});
    }
}

void DeviceServer::serve(int fd)
{
    const int stopFd = m_stopPipe[0];
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        cred.pid = -1;
    const int openErr = m_entry.open(cred.pid);
    if (!reply(fd, openErr, nullptr, 0) || openErr != 0) {
        if (openErr == 0)
            m_entry.close();
        ::close(fd);
        return;
    }
    auto wakeFd = std::make_shared<WakeFd>();
    std::vector<uint8_t> buffer;
    for (;;) {
        wire::Frame frame{};
        if (!recvAll(fd, &frame, sizeof(frame), stopFd))
            break;
        if (frame.op == wire::OpRead) {
            // Wait for a request as select would, watching for the agent's hang-up and the stop.
            bool hungUp = false;
            while (!m_entry.select([wakeFd] { wakeFd->signal(); })) {
                pollfd fds[3] = {{fd, POLLRDHUP, 0}, {stopFd, POLLIN, 0}, {wakeFd->fd, POLLIN, 0}};
                int r = ::poll(fds, 3, -1);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0 || (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) || (fds[1].revents & POLLIN)) {
                    hungUp = true;
                    break;
                }
                wakeFd->drain();
            }
            if (hungUp)
                break;
            buffer.resize(std::min(frame.arg, wire::kMaxTransfer));
            size_t count = 0;
            const int err = m_entry.read(buffer.data(), buffer.size(), &count);
            if (!reply(fd, err, buffer.data(), err == 0 ? static_cast<uint32_t>(count) : 0))
                break;
        } else if (frame.op == wire::OpWrite) {
            if (frame.arg > wire::kMaxTransfer)
                break; // no device call is that large: the client is not ours
            buffer.resize(frame.arg);
            if (!recvAll(fd, buffer.data(), buffer.size(), stopFd))
                break;
            size_t count = 0;
            const int err = m_entry.write(buffer.data(), buffer.size(), &count);
            const wire::Reply r{err, static_cast<uint32_t>(count)};
            if (!sendAll(fd, &r, sizeof(r)))
                break;
        } else {
            break;
        }
    }
    // The agent's hang-up (or the server's stop) is the device's close.
    m_entry.close();
    ::close(fd);
}

} // namespace qx::agentdev
