// A stand-in kernel host for the mount helper's tests: serves the control socket's file system
// type query, mount and unmount, records each call in <QX_ROOT>/standin/calls.log and answers as
// the files of that folder say:
//   unknown-type  the type query answers ENOENT
//   mount-errno   the mount answers this errno
// A mount answers the record with "qxmem3" (or "qxmem" without virtual files) written back and
// QXFAMFS_EXT_MOUNTED set; a peer other than root gets EPERM, as the kernel's mount does.
// Runs until SIGTERM; installed as <QX_ROOT>/sbin/qxkernd it is what kextload starts.
#include "qxfamfs_mount_args.h"
#include "qxkernd_protocol.h"
#include "qxmsgserver.h"
#include "qxroot.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace qx::control;

namespace {

std::string dir()
{
    return qx::rootPath("/standin");
}

bool exists(const std::string& name)
{
    return ::access((dir() + "/" + name).c_str(), F_OK) == 0;
}

std::mutex g_logLock;

void record(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_logLock);
    std::ofstream(dir() + "/calls.log", std::ios::app) << line << "\n";
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

class Session : public qx::msg::Server::Session {
public:
    bool message(qx::msg::Server::Peer& peer, const Header& h, std::vector<uint8_t>& payload) override
    {
        Reader r(payload);
        Writer w;
        switch (h.op) {
        case kOpVfsByName: {
            const std::string type = r.str();
            record("vfsbyname " + type);
            if (type != "qxfamfs" || exists("unknown-type")) {
                w.i32(ENOENT);
            } else {
                w.i32(0);
                w.u32(24);
                w.u32(0);
                w.u32(0);
            }
            break;
        }
        case kOpMount: {
            const std::string type = r.str();
            const std::string device = r.str();
            const std::string on = r.str();
            const uint32_t flags = r.u32();
            std::vector<uint8_t> args = r.blob();
            char head[64];
            std::snprintf(head, sizeof head, " flags=0x%x uid=%u", flags, static_cast<unsigned>(peer.uid()));
            record("mount " + type + " " + device + " " + on + head + " record=" + hex(args));
            int err = 0;
            if (exists("mount-errno"))
                std::ifstream(dir() + "/mount-errno") >> err;
            else if (peer.uid() != 0)
                err = EPERM;
            else if (args.size() != QXFAMFS_MOUNT_ARGS_SIZE)
                err = EINVAL;
            w.i32(err);
            if (err == 0) {
                qxfamfs_mount_args a;
                std::memcpy(&a, args.data(), sizeof a);
                const bool novfam = (a.ext_flags & QXFAMFS_EXT_NOVFAM) != 0;
                std::snprintf(a.vfamdev_name, sizeof a.vfamdev_name, novfam ? "qxmem" : "qxmem3");
                a.ext_flags |= QXFAMFS_EXT_MOUNTED;
                w.blob(&a, sizeof a);
            }
            break;
        }
        case kOpUnmount: {
            const std::string on = r.str();
            const uint32_t flags = r.u32();
            char tail[32];
            std::snprintf(tail, sizeof tail, " flags=0x%x", flags);
            record("unmount " + on + tail);
            w.i32(0);
            break;
        }
        default:
            w.i32(EOPNOTSUPP);
        }
        Header reply = h;
        reply.op = static_cast<uint16_t>(h.op | kReplyBit);
        return peer.send(reply, w.bytes);
    }
};

} // namespace

int main()
{
    qx::makeFolders(dir());
    qx::makeFolders(qx::rootPath("/var/run"));
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);

    qx::msg::Server::Options options;
    options.mode = 0666;
    qx::msg::Server server(options, [](const std::shared_ptr<qx::msg::Server::Peer>&) {
        return std::make_shared<Session>();
    });
    if (const int e = server.start(qx::rootPath("/var/run/qxkernd.sock"))) {
        std::fprintf(stderr, "standin_kernd: %s\n", std::strerror(e));
        return 1;
    }
    record("started");
    int sig;
    ::sigwait(&set, &sig);
    server.stop();
    return 0;
}
