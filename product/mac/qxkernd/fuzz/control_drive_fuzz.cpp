// The control socket's operations in sequences on one peer, with a simulated drive serving a small
// card attached: user clients opened and called, SCSI commands through them and through the BSD
// ioctl with their buffers, notifiers added and removed, as an unprivileged peer. Every message
// gets an answer or is refused, nothing crashes or leaks.
//
// Input: messages, each u16 operation, u16 payload length (cut to what is left), payload.
#include "ControlServer.h"
#include "KernelHost.h"
#include "QXMemTestCard.h"
#include "kern_log.h"
#include "qxtest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMaxMessages = 16;

KernelHost::Options withCard()
{
    KernelHost::Options o;
    const std::string card = qxtest::EnsureRoot() + "/card";
    qxmem_test::makeCard(card);
    o.drives.push_back(card);
    o.pollMs = 1 << 30; // no polling: nothing runs behind the inputs, or at exit
    return o;
}

struct Host {
    Host() : kernel(withCard()), server(kernel)
    {
        kern_log_set_path(KERN_LOG_SYSTEM, "/dev/null");
        kern_log_set_path(KERN_LOG_DEBUG, "/dev/null");
        if (!kernel.start())
            std::abort();
    }
    KernelHost kernel;
    ControlServer server;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: the registry's own statics may be gone by the time exit would run it.
    static Host* const host = new Host;
    std::vector<ControlServer::Message> messages;
    size_t at = 0;
    while (size - at >= 4 && messages.size() < kMaxMessages) {
        const uint16_t op = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        const size_t length = std::min<size_t>(data[at + 2] | (data[at + 3] << 8), size - at - 4);
        messages.push_back({op, std::vector<uint8_t>(data + at + 4, data + at + 4 + length)});
        at += 4 + length;
    }
    if (messages.empty())
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // Replies and events are read and dropped, so that none blocks the peer.
    std::thread reader([fd = fds[1]] {
        char buf[65536];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
    host->server.serveForTest(fds[0], getpid(), 65534, 65534, messages);
    ::shutdown(fds[0], SHUT_RDWR);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    return 0;
}
