// The control socket's request handling with arbitrary operations and payloads, as an
// unprivileged peer of a kernel host without drives: every message gets an answer or is refused,
// nothing crashes.
#include "ControlServer.h"
#include "KernelHost.h"
#include "kern_log.h"
#include "qxtest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

struct Host {
    Host() : kernel(KernelHost::Options{}), server(kernel)
    {
        qxtest::EnsureRoot();
        kern_log_set_path(KERN_LOG_SYSTEM, "/dev/null");
        kern_log_set_path(KERN_LOG_DEBUG, "/dev/null");
        kernel.start();
    }
    KernelHost kernel;
    ControlServer server;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host host;
    if (size < 2)
        return 0;
    const uint16_t op = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const std::vector<uint8_t> payload(data + 2, data + size);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // The reply is never read: a large one must not block, so the peer's end is non-blocking
    // through a big buffer and a send time-out.
    int big = 8 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    timeval tv{0, 100000};
    setsockopt(fds[0], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    host.server.serveForTest(fds[0], getpid(), 65534, 65534, {{op, payload}});
    close(fds[1]);
    return 0;
}
