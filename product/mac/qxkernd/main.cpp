// qxkernd: the kernel host. Starts the SCSI device driver for each drive it is given and serves
// the control socket until SIGTERM or SIGINT.
#include "ControlServer.h"
#include "FileSystemHost.h"
#include "KernelHost.h"
#include "QXMemAccess.h"
#include "kern_log.h"
#include "qxbsd_mount.h"
#include "qxkernd_protocol.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: qxkernd [options] [--card DIR]... [/dev/sgN]...\n"
                 "Plays the kernel for the QX-T7 drive software: runs the SCSI device driver for each drive\n"
                 "and the card file system \"qxfamfs\" (its volumes served through FUSE), and serves the\n"
                 "control socket <QX_ROOT>/var/run/qxkernd.sock. At exit every volume is unmounted by force;\n"
                 "at start, card volumes of the root that an earlier run left dead are cleared.\n"
                 "\n"
                 "  --card DIR           a simulated drive serving the card image DIR (repeatable)\n"
                 "  /dev/sgN             a real drive through SG_IO (repeatable)\n"
                 "  --admin-group NAME   group whose members may send card-changing commands\n"
                 "                       (format, salvage, lock, unlock, eject, firmware, maintenance);\n"
                 "                       default \"%s\"; root always may\n"
                 "  --socket-group NAME  group of the control socket (mode 0660); default: qxkernd's own\n"
                 "  --log-level N        the driver's \"Logging Level\" (default 0)\n"
                 "  --poll-ms N          media poll interval in milliseconds (default 1000)\n"
                 "  --max-peers N        control socket peers served at once (default 256); more are\n"
                 "                       hung up on at once, but root has 32 places more\n"
                 "  --max-peers-per-user N  of one user other than root (default 32)\n"
                 "  --idle-seconds N     a peer holding no user client and no notifier is ended after\n"
                 "                       this quiet time (default 300; 0: never)\n"
                 "  --help               this text\n"
                 "\n"
                 "Kernel log lines go to <QX_ROOT>/var/log/qxkernd.log.\n",
                 QXMEM_DEFAULT_ADMIN_GROUP);
}

bool number(const char* s, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < -1000000 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Memory goes back when volumes go: a few heaps rather than one per worker thread, and blocks
    // of 256 KiB and more (read buffers, agent answers) mapped on their own and unmapped when
    // freed, instead of staying in a thread's heap for good.
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    KernelHost::Options options;
    ControlServer::Options serverOptions;
    std::string adminGroup = QXMEM_DEFAULT_ADMIN_GROUP;
    std::string socketGroup;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qxkernd: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--card") {
            options.drives.push_back(value());
        } else if (a == "--admin-group") {
            adminGroup = value();
        } else if (a == "--socket-group") {
            socketGroup = value();
        } else if (a == "--log-level") {
            if (!number(value(), &options.logLevel)) {
                usage(stderr);
                return 2;
            }
        } else if (a == "--poll-ms") {
            if (!number(value(), &options.pollMs) || options.pollMs < 10) {
                usage(stderr);
                return 2;
            }
        } else if (a == "--max-peers" || a == "--max-peers-per-user" || a == "--idle-seconds") {
            int v = 0;
            if (!number(value(), &v) || v < (a == "--idle-seconds" ? 0 : 1)) {
                usage(stderr);
                return 2;
            }
            if (a == "--max-peers")
                serverOptions.maxPeers = static_cast<size_t>(v);
            else if (a == "--max-peers-per-user")
                serverOptions.maxPeersPerUser = static_cast<size_t>(v);
            else
                serverOptions.idleSeconds = v;
        } else if (a.compare(0, 5, "/dev/") == 0) {
            options.drives.push_back(a);
        } else {
            std::fprintf(stderr, "qxkernd: unknown argument %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Signals are taken by one thread; every other thread runs with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // One kernel host per root: a second one would take over the first's devices and socket.
    if (qx::msg::Server::answering(qx::control::socketPath())) {
        std::fprintf(stderr, "qxkernd: another qxkernd serves %s\n", qx::control::socketPath().c_str());
        return 1;
    }
    qxmem_set_admin_group(adminGroup);
    KernelHost host(options);
    if (!host.start()) {
        host.stop();
        return 1;
    }
    if (!qxkernd_fs::start()) {
        host.stop();
        return 1;
    }
    ControlServer server(host, serverOptions);
    if (!server.listen(qx::control::socketPath(), socketGroup)) {
        qxkernd_fs::stop();
        host.stop();
        return 1;
    }
    // Volumes of an earlier run that died with it: only now, with the socket ours, are they
    // surely no other host's.
    for (const std::string& dir : qx::bsd::clearDeadCardVolumes())
        IOLog("qxkernd: cleared the dead card volume %s\n", dir.c_str());
    IOLog("qxkernd: serving %zu drive(s) on %s\n", host.driveCount(), qx::control::socketPath().c_str());

    std::thread signals([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        IOLog("qxkernd: signal %d, stopping\n", sig);
        server.stop();
    });
    server.run();
    // The signal thread waits for a signal that may never come once the server stopped itself.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    // Volumes go first (by force), then the file system, then the drives under them.
    qxkernd_fs::stop();
    host.stop();
    IOLog("qxkernd: stopped\n");
    return 0;
}
