// A raw peer of qxkernd's control socket, for tests that send its messages themselves.
#pragma once

#include "qxkernd_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace qxkernd_test {

struct RawPeer {
    RawPeer()
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, qx::control::socketPath().c_str());
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawPeer() { ::close(fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    // The result of one request (its body in `*body`), or nothing when the host hung up.
    std::optional<int32_t> call(uint16_t op, const qx::control::Writer& w, std::vector<uint8_t>* body = nullptr)
    {
        qx::control::Header h;
        h.op = op;
        h.seq = ++seq;
        if (!qx::control::sendMessage(fd, h, w.bytes))
            return std::nullopt;
        qx::control::Header in;
        std::vector<uint8_t> payload;
        do {
            if (!qx::control::receiveMessage(fd, &in, &payload))
                return std::nullopt;
        } while (in.op & qx::control::kEventBit);
        qx::control::Reader r(payload);
        const int32_t result = r.i32();
        if (body)
            body->assign(payload.begin() + 4, payload.end());
        return result;
    }
    bool hungUp(int waitMs) const
    {
        pollfd p{fd, POLLIN, 0};
        char c;
        return ::poll(&p, 1, waitMs) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    int fd = -1;
    bool connected = false;
    uint32_t seq = 0;
};

} // namespace qxkernd_test
