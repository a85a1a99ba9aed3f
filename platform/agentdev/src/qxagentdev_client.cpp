#include "qxagentdev.h"
#include "wire.h"

#include "qxroot.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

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
    const int fd = qx::msg::connectUnix(socketPath(devicePath));
    if (fd < 0) {
        // A socket file nobody serves is a device node without a driver.
        if (errno == ECONNREFUSED)
            errno = ENXIO;
        return -1;
    }
    wire::widenBuffers(fd);
    Reply reply;
    const int r = receiveReply(fd, wire::OpOpen, &reply);
    if (r <= 0 || reply.err != 0) {
        int e = r < 0 ? errno : r == 0 ? ENXIO : reply.err;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

ssize_t read(int fd, void* buffer, size_t size)
{
    if (size > wire::kMaxTransfer)
        size = wire::kMaxTransfer;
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

ssize_t write(int fd, const void* buffer, size_t size)
{
    if (size > wire::kMaxTransfer) {
        errno = EINVAL;
        return -1;
    }
    qx::msg::Header h;
    h.op = wire::OpWrite;
    if (!qx::msg::send(fd, h, static_cast<const uint8_t*>(buffer), size, nullptr, 0, wire::kMaxMessage))
        return -1;
    Reply reply;
    const int r = receiveReply(fd, wire::OpWrite, &reply);
    if (r <= 0) {
        if (r == 0)
            errno = EPIPE;
        return -1;
    }
    if (reply.err != 0) {
        errno = reply.err;
        return -1;
    }
    return static_cast<ssize_t>(reply.count);
}

int close(int fd)
{
    return ::close(fd);
}

} // namespace qx::agentdev
