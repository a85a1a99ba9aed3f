// qxdiskarbd: disk arbitration. Mounts each card the kernel host's driver publishes at
// <QX_ROOT>/Volumes/<label> through the mount helper, unmounts it (forced) when the card goes,
// and serves the disk arbitration sessions of the drive library on its socket.
#include "DiskArbiter.h"
#include "DiskArbitration.h"
#include "qxdiskarb_protocol.h"
#include "qxmsgserver.h"
#include "qxroot.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Goes to stdout for --help and to stderr after a bad argument. The defaults it names are set in
// main and in DiskArbiter::Options, so a change there needs one here.
const char* kUsage =
    "usage: qxdiskarbd [--mount-helper PATH] [--admin-group NAME] [--mount-seconds N]\n"
    "                  [--no-automount] [--help]\n"
    "\n"
    "Disk arbitration for the card volumes: mounts each card that qxkernd's driver publishes at\n"
    "<QX_ROOT>/Volumes/<label> (\" 1\", \" 2\", ... added when taken) by running the mount helper,\n"
    "unmounts it (forced) when the card goes, and serves disk arbitration sessions on\n"
    "<QX_ROOT>/var/run/qxdiskarbd.sock.\n"
    "\n"
    "  --mount-helper PATH  the program run as PATH [-o OPTIONS] /dev/diskN DIR\n"
    "                       (default <QX_ROOT>/sbin/mount_qxfamfs)\n"
    "  --admin-group NAME   with root, the only callers allowed to mount and unmount\n"
    "                       (default qxmemadmin, the driver's administrators' group)\n"
    "  --mount-seconds N    a mount helper still running after N seconds (default 60) is\n"
    "                       killed and what it mounted undone\n"
    "  --no-automount       mount only when a session asks\n"
    "SIGTERM or SIGINT stops it; the volumes it mounted stay mounted.\n";

using qx::msg::Reader;
using qx::msg::Server;
using qx::msg::Writer;

// The server's factory in main makes one for each connection. It keeps no state between requests,
// only the arbiter that all sessions share.
class Session : public Server::Session {
public:
    explicit Session(qx::diskarb::DiskArbiter& arbiter) : m_arbiter(arbiter) {}
    // Reads one request in the order the client wrote it, carries it out and replies before
    // returning, so a mount holds this call until the arbiter has its answer. The result is that
    // of sending the reply.
    bool message(Server::Peer& peer, const qx::msg::Header& h, std::vector<uint8_t>& payload) override
    {
        Reader r(payload);
        Writer w;
        qx::diskarb::DiskArbiter::Answer a;
        // Listing is answered without asking allowed(), unlike mount and unmount.
        if (h.op == qx::diskarb::kOpMounts) {
            const auto list = m_arbiter.mounts();
            // Status 0 comes first, as in the other replies; listMounts skips it before reading
            // the count.
            w.i32(0);
            w.u32(static_cast<uint32_t>(list.size()));
            for (const auto& [name, dir] : list) {
                w.str(name);
                w.str(dir);
            }
            return reply(peer, h, w);
        }
        if (h.op == qx::diskarb::kOpUnmount) {
            const std::string name = r.str();
            const uint32_t options = r.u32();
            // A malformed request is refused before the caller's rights are looked at, and the
            // arbiter's unmount is reached only when both checks pass.
            a = r.bad ? bad() : !m_arbiter.allowed(peer.uid(), peer.gid(), peer.groups()) ? refused()
                                                                                      : m_arbiter.unmount(name, options, caller(peer));
        } else if (h.op == qx::diskarb::kOpMount) {
            const std::string name = r.str();
            const std::string path = r.str();
            // The value is dropped but must still be read, or the argument count would be taken
            // from the wrong place.
            r.u32(); // options: none are defined
            const uint32_t n = r.u32();
            std::vector<std::string> args;
            // The count comes from the peer, so the loop also stops at kMaxArguments and at the
            // first failed read. A larger count is then refused below, not mounted with a
            // shortened list.
            for (uint32_t i = 0; i < n && i < qx::diskarb::kMaxArguments && !r.bad; ++i)
                args.push_back(r.str());
            if (r.bad || n > qx::diskarb::kMaxArguments)
                a = bad();
            else if (!m_arbiter.allowed(peer.uid(), peer.gid(), peer.groups()))
                a = refused();
            else
                a = m_arbiter.mount(name, path, args, caller(peer));
        } else {
            // An unknown operation still gets a reply, so the client's request does not stay
            // pending.
            a = {kDAReturnUnsupported, "unknown request"};
        }
        w.i32(static_cast<int32_t>(a.status));
        w.str(a.text);
        return reply(peer, h, w);
    }

private:
    // The peer gave up when it hung up (the drive library's wait ran out) or the server stops.
    static qx::diskarb::DiskArbiter::Caller caller(Server::Peer& peer)
    {
        qx::diskarb::DiskArbiter::Caller c;
        c.uid = peer.uid();
        // Holds the peer by reference, so it may be called only while the peer exists. The zero
        // timeout makes poll look without waiting, and a failing poll counts as not given up.
        c.gaveUp = [&peer] {
            // POLLRDHUP also reports a peer that has only shut down its sending side; it too
            // counts as having given up. POLLHUP and POLLERR are reported without being asked for.
            pollfd p[2] = {{peer.fd(), POLLRDHUP, 0}, {peer.stopFd(), POLLIN, 0}};
            return ::poll(p, 2, 0) > 0 && ((p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) || (p[1].revents & POLLIN));
        };
        return c;
    }
    static qx::diskarb::DiskArbiter::Answer bad() { return {kDAReturnBadArgument, "malformed request"}; }
    static qx::diskarb::DiskArbiter::Answer refused()
    {
        return {kDAReturnNotPrivileged, "only root and the administrators' group may mount and unmount"};
    }
    static bool reply(Server::Peer& peer, const qx::msg::Header& h, const Writer& w)
    {
        qx::msg::Header out;
        // The client finds the waiting request by seq alone, so seq must go back unchanged.
        out.op = h.op | qx::msg::kReplyBit;
        out.seq = h.seq;
        return peer.send(out, w.bytes);
    }
    qx::diskarb::DiskArbiter& m_arbiter;
};

} // namespace

int main(int argc, char** argv)
{
    qx::diskarb::DiskArbiter::Options options;
    options.mountHelper = qx::rootPath("/sbin/mount_qxfamfs");
    options.adminGroup = "qxmemadmin";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            // An option that needs a value but comes last fails the test on argc and ends as an
            // unknown argument.
            return 0;
        } else if (a == "--mount-helper" && i + 1 < argc) {
            options.mountHelper = argv[++i];
        } else if (a == "--admin-group" && i + 1 < argc) {
            options.adminGroup = argv[++i];
        } else if (a == "--mount-seconds" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // "30s" leaves end at the "s" and is refused; an empty value parses as 0 and fails the
            // lower bound; a number too large for long becomes LONG_MAX and fails the upper one.
            if (*end || n < 1 || n > 3600) {
                std::fprintf(stderr, "qxdiskarbd: --mount-seconds wants 1 to 3600\n%s", kUsage);
                return 64;
            }
            options.mountSeconds = static_cast<int>(n);
        } else if (a == "--no-automount") {
            options.autoMount = false;
        } else {
            std::fprintf(stderr, "qxdiskarbd: unknown argument %s\n%s", a.c_str(), kUsage);
            return 64;
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread is started, because threads inherit the mask: a stop signal then
    // stays pending until sigwait below takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a peer that has hung up then returns an error and does not end the daemon.
    signal(SIGPIPE, SIG_IGN);

    // Declared before the server, so it is destroyed after it: the sessions hold references to it.
    qx::diskarb::DiskArbiter arbiter(options);
    Server::Options so;
    so.mode = 0666; // anyone may ask; mount and unmount check the caller
    // Requests are short and each drive library call connects anew: a quiet peer holds a place
    // for nothing. No user fills the places of others; root always gets in.
    so.maxPeers = 64;
    so.maxPeersPerUser = 8;
    so.rootPeers = 16;
    so.idleSeconds = 30;
    so.maxPayload = qx::diskarb::kMaxPayload;
    Server server(so, [&arbiter](const std::shared_ptr<Server::Peer>&) { return std::make_shared<Session>(arbiter); });
    // The socket is created in this folder, so the folder has to be there before the server
    // starts.
    qx::makeFolders(qx::rootPath("/var/run"));
    // Comes before arbiter.start(), so a second daemon on the same socket leaves here without
    // clearing volumes or mounting cards.
    const int e = server.start(qx::diskarb::socketPath());
    if (e == EADDRINUSE) {
        std::fprintf(stderr, "qxdiskarbd: another qxdiskarbd serves %s\n", qx::diskarb::socketPath().c_str());
        return 1;
    }
    if (e != 0) {
        std::fprintf(stderr, "qxdiskarbd: %s: %s\n", qx::diskarb::socketPath().c_str(), std::strerror(e));
        return 1;
    }
    arbiter.start();
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The server stops first: requests still waiting see stopFd readable and count as given up.
    // Then arbiter.stop() waits for the mounts and unmounts under way.
    server.stop();
    arbiter.stop();
    return 0;
}
