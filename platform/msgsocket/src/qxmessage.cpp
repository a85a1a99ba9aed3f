/*
 * Moves whole messages over a stream socket whose calls may transfer fewer bytes than asked, and
 * connects Unix sockets. Sending gathers header and payload parts into one vector and advances
 * through it until nothing is left. Receiving goes through Incoming: header() must succeed first,
 * since it sets the count of payload bytes that read() and skipRest() then consume. The byte count
 * and deadline kept there span the header and all payload reads, so the stall limit covers the
 * message as a whole. Failures are reported through errno.
 */
#include "qxmessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qx::msg {

namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes; `got` counts what arrived (so that the caller tells an end before the
// first byte from a message cut short). The deadline applies once the first byte is in.
bool readAll(int fd, uint8_t* p, size_t n, size_t* got, int stallMs, Clock::time_point* deadline)
{
    while (n) {
        // Before the first byte a peer may stay quiet for any time, so recv blocks without a
        // limit; the poll comes in only once a message has begun.
        if (stallMs >= 0 && *got > 0) {
            const Clock::time_point now = Clock::now();
            // A zero time point means no deadline yet. It is set on the first pass after a byte
            // has arrived, which is the first payload read when the header came in one piece, and
            // is not extended by later bytes.
            if (*deadline == Clock::time_point())
                *deadline = now + std::chrono::milliseconds(stallMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
            pollfd pfd{fd, POLLIN, 0};
            const int r = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                errno = ETIMEDOUT;
                return false;
            }
        }
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // An orderly end leaves errno unset, so EIO is put there for header() to recognise.
        if (r == 0)
            errno = EIO;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        *got += static_cast<size_t>(r);
    }
    return true;
}

} // namespace

void encodeHeader(const Header& h, uint8_t out[kHeaderSize])
{
    Writer w;
    w.u32(h.length);
    w.u16(h.op);
    w.u16(h.flags);
    w.u32(h.seq);
    std::memcpy(out, w.bytes.data(), kHeaderSize);
}

Header decodeHeader(const uint8_t in[kHeaderSize])
{
    Reader r(in, kHeaderSize);
    Header h;
    h.length = r.u32();
    h.op = r.u16();
    h.flags = r.u16();
    h.seq = r.u32();
    return h;
}

bool send(int fd, const Header& h, const std::vector<uint8_t>& payload, uint32_t maxPayload)
{
    return send(fd, h, payload.data(), payload.size(), nullptr, 0, maxPayload);
}

bool send(int fd, const Header& h, const uint8_t* head, size_t headSize, const uint8_t* body, size_t bodySize,
          uint32_t maxPayload)
{
    const size_t size = headSize + bodySize;
    if (size > maxPayload) {
        errno = EMSGSIZE;
        return false;
    }
    Header out = h;
    // The length in the caller's header is ignored; the real payload size goes out.
    out.length = static_cast<uint32_t>(size);
    uint8_t header[kHeaderSize];
    encodeHeader(out, header);
    // Gathered from where the parts lie: a large body is not copied into one buffer first.
    iovec parts[3] = {{header, kHeaderSize}, {const_cast<uint8_t*>(head), headSize},
                      {const_cast<uint8_t*>(body), bodySize}};
    iovec* next = parts;
    size_t count = 3;
    while (count) {
        // Empty parts, such as the null body from the vector overload, are stepped over so that
        // the loop can reach its end.
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        msghdr m = {};
        m.msg_iov = next;
        m.msg_iovlen = count;
        const ssize_t w = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        // With parts of 12, 4 and 100 bytes and w = 14, the header is used up and next stands 2
        // bytes into the second part, with 2 left.
        for (size_t left = static_cast<size_t>(w); left;) {
            const size_t step = std::min(left, next->iov_len);
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + step;
            next->iov_len -= step;
            left -= step;
            if (next->iov_len == 0) {
                ++next;
                --count;
            }
        }
    }
    return true;
}

int receive(int fd, Header* h, std::vector<uint8_t>* payload, uint32_t maxPayload, int stallMs)
{
    Incoming in(fd, stallMs);
    const int r = in.header(h, maxPayload);
    if (r != 1)
        return r;
    // Sized only after header() has checked the length against maxPayload, so a peer cannot force
    // a larger allocation.
    payload->resize(h->length);
    return in.read(payload->data(), h->length) ? 1 : -1;
}

int Incoming::header(Header* h, uint32_t maxPayload)
{
    uint8_t head[kHeaderSize];
    m_got = 0;
    m_left = 0;
    m_deadline = {};
    if (!readAll(m_fd, head, sizeof head, &m_got, m_stallMs, &m_deadline))
        return m_got == 0 && errno == EIO ? 0 : -1;
    *h = decodeHeader(head);
    if (h->length > maxPayload) {
        errno = EMSGSIZE;
        return -1;
    }
    // These bytes must be read or skipped before the next header() call, or payload would be
    // decoded as a header.
    m_left = h->length;
    return 1;
}

bool Incoming::read(void* p, size_t n)
{
    if (n > m_left) {
        errno = EINVAL;
        return false;
    }
    if (!readAll(m_fd, static_cast<uint8_t*>(p), n, &m_got, m_stallMs, &m_deadline))
        return false;
    m_left -= n;
    return true;
}

bool Incoming::skipRest()
{
    uint8_t scrap[16384];
    while (m_left) {
        // A remainder of 40000 bytes goes in reads of 16384, 16384 and 7232.
        if (!read(scrap, std::min(m_left, sizeof scrap)))
            return false;
    }
    return true;
}

int connectUnix(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating null needs a place.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close() may overwrite errno, so connect's error is kept across it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

} // namespace qx::msg
