#include "qxagentdev.h"
#include "wire.h"

#include "qxroot.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qx::agentdev {

namespace {

struct Reply {
    int err = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

// Receives the device's reply to `op`: 1, 0 at end of file, -1 with errno (EIO when the device hung
// up in the middle or answered something else).
int receiveReply(int fd, uint16_t op, Reply* reply)
{
    qx::msg::Header h;
    std::vector<uint8_t> payload;
    const int r = qx::msg::receive(fd, &h, &payload, wire::kMaxMessage);
    if (r <= 0)
        return r;
    qx::msg::Reader rd(payload);
    reply->err = rd.i32();
    reply->count = rd.u32();
    if (rd.bad || h.op != (op | qx::msg::kReplyBit)) {
        errno = EIO;
        return -1;
    }
    reply->bytes.assign(payload.begin() + 8, payload.end());
    return 1;
}

bool sendRequest(int fd, uint16_t op, const std::vector<uint8_t>& payload)
{
    qx::msg::Header h;
    h.op = op;
    return qx::msg::send(fd, h, payload, wire::kMaxMessage);
}

// Connects and sends OpOpen with `token` (0: open the device, else join that open). A descriptor
// and the open's token, or -1 with errno.
int attach(const std::string& socket, uint64_t token, uint64_t* opened)
{
    const int fd = qx::msg::connectUnix(socket);
    if (fd < 0) {
        // A socket file nobody serves is a device node without a driver.
        if (errno == ECONNREFUSED)
            errno = ENXIO;
        return -1;
    }
    wire::widenBuffers(fd);
    qx::msg::Writer w;
    w.u64(token);
    Reply reply;
    const int r = sendRequest(fd, wire::OpOpen, w.bytes) ? receiveReply(fd, wire::OpOpen, &reply) : -1;
    if (r <= 0 || reply.err != 0 || reply.bytes.size() != 8) {
        const int e = r < 0 ? (errno == EPIPE ? ENXIO : errno) : r == 0 ? ENXIO : reply.err ? reply.err : EIO;
        ::close(fd);
        errno = e;
        return -1;
    }
    qx::msg::Reader rd(reply.bytes);
    *opened = rd.u64();
    return fd;
}

// An open device: its first connection is the descriptor the caller holds. A call made while
// another thread's call is under way goes through a channel of its own that joined the open, as
// threads share one descriptor of a character device.
struct Device {
    std::string socket;
    uint64_t token = 0;
    std::mutex lock;                  // guards the rest
    std::condition_variable freed;
    bool firstBusy = false;
    std::vector<int> idle;            // joined channels between calls
    uint32_t channels = 0;            // joined channels in all
    bool closed = false;              // the caller closed the device
    std::atomic<bool> sendBytes{false}; // the device may not read this process's memory
};

std::mutex g_lock; // guards g_devices
std::map<int, std::shared_ptr<Device>> g_devices;

std::shared_ptr<Device> deviceOf(int fd)
{
    std::lock_guard<std::mutex> g(g_lock);
    const auto it = g_devices.find(fd);
    return it != g_devices.end() ? it->second : nullptr;
}

// Runs one call on a connection of the device `fd` nobody else is using: the first one when it is
// free, else an idle channel, else a new one (while fewer than kMaxChannels), else the first that
// comes free. The call gets the connection and the open device (null for a descriptor that is not
// one).
template <typename Call>
ssize_t onFreeConnection(int fd, Call call)
{
    const std::shared_ptr<Device> device = deviceOf(fd);
    if (!device)
        return call(fd, nullptr);
    int channel = -1;
    bool join = false;
    {
        std::unique_lock<std::mutex> g(device->lock);
        device->freed.wait(g, [&] {
            return !device->firstBusy || !device->idle.empty() || device->channels < wire::kMaxChannels;
        });
        if (!device->firstBusy) {
            device->firstBusy = true;
            channel = fd;
        } else if (!device->idle.empty()) {
            channel = device->idle.back();
            device->idle.pop_back();
        } else {
            ++device->channels;
            join = true;
        }
    }
    if (join) {
        uint64_t token = 0;
        channel = attach(device->socket, device->token, &token);
        if (channel < 0) {
            const int e = errno;
            std::lock_guard<std::mutex> g(device->lock);
            --device->channels;
            device->freed.notify_one();
            errno = e;
            return -1;
        }
    }
    const ssize_t result = call(channel, device.get());
    const int e = errno;
    {
        std::lock_guard<std::mutex> g(device->lock);
        if (channel == fd)
            device->firstBusy = false;
        else if (device->closed || (result < 0 && (e == EPIPE || e == EIO || e == ENXIO))) {
            ::close(channel); // a channel the device hung up on is not kept
            --device->channels;
        } else
            device->idle.push_back(channel);
        device->freed.notify_one();
    }
    errno = e;
    return result;
}

ssize_t readOn(int fd, void* buffer, size_t size)
{
    qx::msg::Writer w;
    w.u32(static_cast<uint32_t>(size));
    if (!sendRequest(fd, wire::OpRead, w.bytes))
        return errno == EPIPE ? 0 : -1;
    Reply reply;
    const int r = receiveReply(fd, wire::OpRead, &reply);
    if (r <= 0)
        return r;
    if (reply.err != 0) {
        errno = reply.err;
        return -1;
    }
    if (reply.count > size || reply.bytes.size() != reply.count) {
        errno = EIO;
        return -1;
    }
    if (reply.count > 0)
        std::memcpy(buffer, reply.bytes.data(), reply.count);
    return static_cast<ssize_t>(reply.count);
}

// The device's reply to a write: the count it took, or -1 with errno.
ssize_t writeReply(int fd, uint16_t op, Reply* reply)
{
    const int r = receiveReply(fd, op, reply);
    if (r <= 0) {
        if (r == 0)
            errno = EPIPE;
        return -1;
    }
    if (reply->err != 0) {
        errno = reply->err;
        return -1;
    }
    return static_cast<ssize_t>(reply->count);
}

ssize_t writeOn(int fd, Device* device, const void* buffer, size_t size)
{
    Reply reply;
    if (size > 0 && !(device && device->sendBytes.load(std::memory_order_relaxed))) {
        // The device copies the bytes from here; this call waits for its reply, so they stay put.
        qx::msg::Writer w;
        w.u64(reinterpret_cast<uintptr_t>(buffer));
        w.u32(static_cast<uint32_t>(size));
        if (!sendRequest(fd, wire::OpWriteAt, w.bytes))
            return -1;
        const ssize_t r = writeReply(fd, wire::OpWriteAt, &reply);
        if (!(r < 0 && reply.err == wire::kCopyRefusedErr && reply.count == wire::kCopyRefusedCount))
            return r;
        if (device)
            device->sendBytes = true;
        reply = Reply();
    }
    qx::msg::Header h;
    h.op = wire::OpWrite;
    if (!qx::msg::send(fd, h, static_cast<const uint8_t*>(buffer), size, nullptr, 0, wire::kMaxMessage))
        return -1;
    return writeReply(fd, wire::OpWrite, &reply);
}

} // namespace

std::string socketPath(const std::string& devicePath)
{
    const std::string prefix = qx::rootPrefix();
    if (!prefix.empty() && devicePath.compare(0, prefix.size() + 1, prefix + "/") == 0)
        return devicePath;
    return qx::rootPath(devicePath);
}

int open(const char* devicePath, int /*flags*/)
{
    if (!devicePath) {
        errno = EFAULT;
        return -1;
    }
    auto device = std::make_shared<Device>();
    device->socket = socketPath(devicePath);
    const int fd = attach(device->socket, 0, &device->token);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    g_devices[fd] = std::move(device);
    return fd;
}

ssize_t read(int fd, void* buffer, size_t size)
{
    if (size > wire::kMaxTransfer)
        size = wire::kMaxTransfer;
    return onFreeConnection(fd, [&](int channel, Device*) { return readOn(channel, buffer, size); });
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    if (size > wire::kMaxTransfer) {
        errno = EINVAL;
        return -1;
    }
    return onFreeConnection(fd, [&](int channel, Device* device) { return writeOn(channel, device, buffer, size); });
}

int close(int fd)
{
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> g(g_lock);
        const auto it = g_devices.find(fd);
        if (it != g_devices.end()) {
            device = std::move(it->second);
            g_devices.erase(it);
        }
    }
    if (device) {
        // Channels in a call meanwhile end with the device's hang-up and are closed by their caller.
        std::lock_guard<std::mutex> g(device->lock);
        device->closed = true;
        for (const int channel : device->idle)
            ::close(channel);
        device->idle.clear();
    }
    return ::close(fd);
}

} // namespace qx::agentdev
