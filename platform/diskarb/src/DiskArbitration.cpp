// Disk arbitration sessions over qxdiskarbd's socket.
#include "DiskArbitration.h"

#include "qxbsd_disk.h"
#include "qxdiskarb_protocol.h"
#include "qxmessage.h"
#include "qxroot.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Both receive calls, in readOne and listMounts, get this limit of 10 seconds; a result other than
// 1 from them counts as a lost connection or a failed listing.
constexpr int kStallMs = 10000;

// The connection and the requests waiting for their replies; shared by the session and its disks.
struct Connection {
    // Runs when the last holder lets go, be it the session or one of its disks, so a disk kept
    // after its session still holds the socket open.
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    struct Pending {
        DADiskRef disk;
        void (*callback)(DADiskRef, DADissenterRef, void*);
        void* context;
    };
    int fd = -1;
    // Number of the next request. The daemon copies it into its reply, which is how replies are
    // matched to requests.
    uint32_t next = 1;
    // Requests by number. Each entry keeps a plain pointer to its disk, so a disk must live until
    // its request is answered or the session is released.
    std::map<uint32_t, Pending> pending;
    CFRunLoopSourceRef source;
    // Set by a failed send or receive and never cleared: from then on nothing is sent, and readOne
    // fails whatever is pending.
    bool ended = false;
};


} // namespace

struct __DASession {
    std::shared_ptr<Connection> connection;
};

struct __DADisk {
    std::shared_ptr<Connection> connection;
    std::string name;
};

struct __DADissenter {
    DAReturn status;
    std::string text;
};

namespace {

void readOne(Connection& c);

// Success reaches the callback as a null dissenter. Otherwise the dissenter lives on this stack
// frame, so it and its text are valid only until the callback returns.
void answer(Connection::Pending p, DAReturn status, const std::string& text)
{
    if (!p.callback)
        return;
    if (status == kDAReturnSuccess) {
        p.callback(p.disk, nullptr, p.context);
        return;
    }
    __DADissenter dissenter{status, text};
    p.callback(p.disk, &dissenter, p.context);
}

void send(DADiskRef disk, uint16_t op, const qx::msg::Writer& w, void (*callback)(DADiskRef, DADissenterRef, void*),
          void* context)
{
    Connection& c = *disk->connection;
    const uint32_t seq = c.next++;
    qx::msg::Header h;
    h.op = op;
    h.seq = seq;
    // Recorded before sending, so that a request whose send fails is still there for readOne to
    // fail.
    c.pending[seq] = {disk, callback, context};
    // A request that cannot be sent fails when the session next runs (the hung-up connection is
    // readable), as every other answer comes.
    if (!c.ended && !qx::msg::send(c.fd, h, w.bytes, qx::diskarb::kMaxPayload))
        c.ended = true;
}

// One reply (or the daemon's end) when the session's run loop finds its connection readable.
void readOne(Connection& c)
{
    qx::msg::Header h;
    std::vector<uint8_t> payload;
    if (!c.ended && qx::msg::receive(c.fd, &h, &payload, qx::diskarb::kMaxPayload, kStallMs) == 1) {
        auto it = c.pending.find(h.seq);
        if (it == c.pending.end())
            return;
        // Copied and erased before the callback runs, since the callback may send another request
        // or release the session, and both change the map.
        const Connection::Pending p = it->second;
        c.pending.erase(it);
        qx::msg::Reader r(payload);
        const DAReturn status = static_cast<DAReturn>(r.i32());
        const std::string text = r.str();
        answer(p, r.bad ? kDAReturnError : status, text);
        return;
    }
    // The daemon went away: every request still waiting fails.
    c.ended = true;
    // Taken out of the connection first: a callback that asks again adds to the emptied map, not
    // to the one being walked.
    auto waiting = std::move(c.pending);
    c.pending.clear();
    for (auto& [seq, p] : waiting)
        answer(p, kDAReturnNotReady, "qxdiskarbd is not answering");
}

} // namespace

std::string qx::diskarb::socketPath()
{
    return qx::rootPath("/var/run/qxdiskarbd.sock");
}

DASessionRef DASessionCreate(CFAllocatorRef)
{
    const int fd = qx::msg::connectUnix(qx::diskarb::socketPath());
    if (fd < 0)
        return nullptr;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    // The connection holds the source and the source holds this function, so a strong pointer here
    // would form a cycle and the socket would never close.
    std::weak_ptr<Connection> weak = connection;
    connection->source = CFRunLoopDescriptorSourceCreate(fd, [weak] {
        if (auto c = weak.lock())
            readOne(*c);
    });
    return new __DASession{connection};
}

void DASessionScheduleWithRunLoop(DASessionRef session, CFRunLoopRef runLoop, const std::string& mode)
{
    if (session)
        CFRunLoopAddSource(runLoop, session->connection->source, mode);
}

void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, const std::string& mode)
{
    if (session)
        CFRunLoopRemoveSource(runLoop, session->connection->source, mode);
}

DADiskRef DADiskCreateFromBSDName(CFAllocatorRef, DASessionRef session, const char* name)
{
    if (!session || !name)
        return nullptr;
    std::string n = name;
    // "disk1" and "/dev/disk1" thus reach diskNodeName in the same form.
    if (n.compare(0, 5, "/dev/") != 0)
        n = "/dev/" + n;
    n = qx::bsd::diskNodeName(n);
    if (n.empty())
        return nullptr;
    return new __DADisk{session->connection, n};
}

const char* DADiskGetBSDName(DADiskRef disk)
{
    return disk ? disk->name.c_str() : nullptr;
}

void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback, void* context)
{
    if (!disk)
        return;
    qx::msg::Writer w;
    // Name, then options: Session::message in the daemon reads them in this order.
    w.str(disk->name);
    w.u32(options);
    send(disk, qx::diskarb::kOpUnmount, w, callback, context);
}

void DADiskMountWithArguments(DADiskRef disk, const char* path, DADiskMountOptions options,
                              DADiskMountCallback callback, void* context, const char** arguments)
{
    if (!disk)
        return;
    qx::msg::Writer w;
    w.str(disk->name);
    w.str(path ? path : "");
    w.u32(options);
    std::vector<std::string> args;
    for (const char** a = arguments; a && *a; ++a)
        args.emplace_back(*a);
    // The count goes ahead of the words: {"nododi", "RDONLY", nullptr} is sent as 2 and two
    // strings. A null array is sent as 0.
    w.u32(static_cast<uint32_t>(args.size()));
    for (const auto& a : args)
        w.str(a);
    send(disk, qx::diskarb::kOpMount, w, callback, context);
}

DAReturn DADissenterGetStatus(DADissenterRef dissenter)
{
    return dissenter ? dissenter->status : kDAReturnSuccess;
}

const char* DADissenterGetStatusString(DADissenterRef dissenter)
{
    return dissenter ? dissenter->text.c_str() : "";
}

void CFRelease(DASessionRef session)
{
    if (!session)
        return;
    // Disks may keep the connection alive, so the waiting requests are dropped here; their
    // callbacks are not called.
    session->connection->pending.clear();
    delete session;
}

void CFRelease(DADiskRef disk)
{
    delete disk;
}

// Uses a connection of its own and blocks for the reply, so it needs neither session nor run loop.
bool qx::diskarb::listMounts(std::string* text)
{
    const int fd = qx::msg::connectUnix(socketPath());
    if (fd < 0)
        return false;
    qx::msg::Header h;
    h.op = kOpMounts;
    h.seq = 1;
    std::vector<uint8_t> payload;
    const bool ok = qx::msg::send(fd, h, {}, kMaxPayload) && qx::msg::receive(fd, &h, &payload, kMaxPayload, kStallMs) == 1;
    ::close(fd);
    if (!ok)
        return false;
    qx::msg::Reader r(payload);
    // Steps over the status that starts each reply.
    r.i32();
    const uint32_t n = r.u32();
    text->clear();
    // A count larger than the payload ends at the first bad read; the result is then false, though
    // text may hold the lines read so far.
    for (uint32_t i = 0; i < n && !r.bad; ++i) {
        const std::string name = r.str();
        const std::string dir = r.str();
        *text += name + " " + dir + "\n";
    }
    return !r.bad;
}
