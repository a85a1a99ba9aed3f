#include "qxkernd_protocol.h"

#include "qxroot.h"

#include <sys/socket.h>

#include <cerrno>

namespace qx::control {

namespace {

bool writeAll(int fd, const uint8_t* p, size_t n)
{
    while (n) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n)
{
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace

bool sendMessage(int fd, const Header& h, const std::vector<uint8_t>& payload)
{
    if (payload.size() > kMaxPayload)
        return false;
    Header out = h;
    out.length = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> all(kHeaderSize + payload.size());
    encodeHeader(out, all.data());
    if (!payload.empty())
        std::memcpy(all.data() + kHeaderSize, payload.data(), payload.size());
    return writeAll(fd, all.data(), all.size());
}

bool receiveMessage(int fd, Header* h, std::vector<uint8_t>* payload)
{
    uint8_t head[kHeaderSize];
    if (!readAll(fd, head, sizeof head))
        return false;
    *h = decodeHeader(head);
    if (h->length > kMaxPayload)
        return false;
    payload->resize(h->length);
    return h->length == 0 || readAll(fd, payload->data(), h->length);
}

std::string socketPath()
{
    return qx::rootPath("/var/run/qxkernd.sock");
}

} // namespace qx::control
