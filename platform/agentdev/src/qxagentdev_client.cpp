#include "qxagentdev.h"
#include "wire.h"

#include "qxroot.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qx::agentdev {

namespace {

// Sends all of `size` bytes; false with errno. Never raises SIGPIPE.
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

// Receives exactly `size` bytes: 1 done, 0 end of file before the first byte, -1 error with errno
// (EIO when the device hung up in the middle).
int recvAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, p + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            if (got == 0)
                return 0;
            errno = EIO;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return 1;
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
    const std::string path = socketPath(devicePath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int e = errno;
        ::close(fd);
        // A socket file nobody serves is a device node without a driver.
        errno = e == ECONNREFUSED ? ENXIO : e;
        return -1;
    }
    wire::Reply reply{};
    int r = recvAll(fd, &reply, sizeof(reply));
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
    const wire::Frame frame{wire::OpRead, static_cast<uint32_t>(size)};
    if (!sendAll(fd, &frame, sizeof(frame)))
        return errno == EPIPE ? 0 : -1;
    wire::Reply reply{};
    int r = recvAll(fd, &reply, sizeof(reply));
    if (r <= 0)
        return r;
    if (reply.err != 0) {
        errno = reply.err;
        return -1;
    }
    if (reply.count > size) {
        errno = EIO;
        return -1;
    }
    if (reply.count > 0 && recvAll(fd, buffer, reply.count) != 1) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(reply.count);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    if (size > wire::kMaxTransfer) {
        errno = EINVAL;
        return -1;
    }
    const wire::Frame frame{wire::OpWrite, static_cast<uint32_t>(size)};
    if (!sendAll(fd, &frame, sizeof(frame)) || !sendAll(fd, buffer, size))
        return -1;
    wire::Reply reply{};
    int r = recvAll(fd, &reply, sizeof(reply));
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
