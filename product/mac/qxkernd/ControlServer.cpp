#include "ControlServer.h"

#include "IOStorage.h"
#include "IOUserClient.h"
#include "KernelHost.h"
#include "QXMemAccess.h"
#include "kern_log.h"
#include "kern_thread.h"
#include "kern_uio.h"
#include "qxroot.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

using namespace qx::control;

struct ControlServer::Peer {
    int fd = -1;
    kern_identity who;
    std::mutex writeLock;
    std::atomic<bool> dead{false};
    std::atomic<bool> finished{false}; // its thread is done and may be joined
    uint32_t next = 1;
    std::map<uint32_t, IOUserClient*> clients; // retained
    std::map<uint32_t, IONotifier*> notifiers;
    // The services of interest notifiers, held while the notifier lives: a notifier is dropped
    // with its service, and remove() must not meet a freed one.
    std::map<uint32_t, OSPtr<IOService>> interestServices;

    bool send(uint16_t op, uint32_t seq, const Writer& w)
    {
        std::lock_guard<std::mutex> g(writeLock);
        if (dead)
            return false;
        Header h;
        h.op = op;
        h.seq = seq;
        if (!sendMessage(fd, h, w.bytes)) {
            dead = true;
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
        return true;
    }
};

namespace {

constexpr int kUserFileFlags = FREAD | FWRITE; // a peer's descriptor is never an in-kernel caller
constexpr int kSendTimeoutSeconds = 5;

// User clients whose structure inputs carry a buffer of the caller (scsireq databuf, datalen).
std::vector<PointerField> pointerFieldsOf(const IOUserClient* client)
{
    const std::string cls = client->getMetaClass()->getClassName();
    if (cls == "IOSCSIUserClient4QX" || cls == "IOMediaUserClient4QX")
        return {{2, 28, 36}};
    return {};
}

// The caller's buffers of one call, mapped as its memory; the record's address fields point at
// them while the call runs.
struct MappedRegions {
    kern_user_space space;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint64_t> clientAddresses;
    std::vector<user_addr_t> mapped;

    bool read(Reader& r)
    {
        const uint32_t n = r.u32();
        if (r.bad || n > 8)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t address = r.u64();
            const uint32_t length = r.u32();
            auto bytes = r.blob(kMaxRegion);
            if (r.bad)
                return false;
            // The buffer is as long as the caller said, up to kMaxRegion; the command's own
            // length check refuses anything longer before it is used.
            bytes.resize(std::min(length, kMaxRegion), 0);
            buffers.push_back(std::move(bytes));
            clientAddresses.push_back(address);
        }
        for (auto& b : buffers)
            mapped.push_back(space.map(b.data(), b.size()));
        return true;
    }
    // Replaces each caller address in the record's fields by its mapping (toMapped) or back.
    void patch(uint8_t* record, size_t size, const std::vector<PointerField>& fields, uint32_t selector,
               bool toMapped, bool selectorMatters) const
    {
        for (const PointerField& f : fields) {
            if ((selectorMatters && f.selector != selector) || f.addressOffset + 8 > size)
                continue;
            uint64_t a;
            std::memcpy(&a, record + f.addressOffset, 8);
            for (size_t i = 0; i < buffers.size(); ++i) {
                const uint64_t from = toMapped ? clientAddresses[i] : mapped[i];
                const uint64_t to = toMapped ? mapped[i] : clientAddresses[i];
                if (a == from && a) {
                    std::memcpy(record + f.addressOffset, &to, 8);
                    break;
                }
            }
        }
    }
    void write(Writer& w) const
    {
        w.u32(static_cast<uint32_t>(buffers.size()));
        for (const auto& b : buffers)
            w.blob(b);
    }
};

const char* matchingKind(const std::string& type)
{
    for (const char* k : {gIOPublishNotification, gIOFirstPublishNotification, gIOMatchedNotification,
                          gIOFirstMatchNotification, gIOTerminatedNotification})
        if (type == k)
            return k;
    return nullptr;
}

void dumpEntry(std::ostringstream& out, IORegistryEntry* e, int depth)
{
    const std::string indent(depth * 2, ' ');
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(e->getRegistryEntryID()));
    out << indent << "+-o " << e->getName() << "  <class " << e->getMetaClass()->getClassName() << ", id " << id;
    if (auto* s = OSDynamicCast(IOService, e)) {
        out << (s->isRegistered() ? ", registered" : "") << (s->isInactive() ? ", inactive" : "");
    }
    out << ">\n" << indent << "    {\n";
    for (const auto& [k, v] : e->dictionaryWithProperties())
        out << indent << "      \"" << k << "\" = " << v.describe() << "\n";
    out << indent << "    }\n";
    for (auto& c : e->getChildren(gIOServicePlane))
        dumpEntry(out, c.get(), depth + 1);
}

} // namespace

ControlServer::~ControlServer()
{
    stop();
    for (auto& t : m_threads)
        if (t.second.joinable())
            t.second.join();
    if (m_listen >= 0)
        ::close(m_listen);
    for (int fd : m_wakePipe)
        if (fd >= 0)
            ::close(fd);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool ControlServer::listen(const std::string& path, const std::string& group)
{
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && !qx::makeFolders(dir)) {
        std::fprintf(stderr, "qxkernd: cannot make %s\n", dir.c_str());
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "qxkernd: socket path too long: %s\n", path.c_str());
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return false;
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    ::unlink(path.c_str()); // a socket left by a host that died
    const mode_t old = ::umask(0177);
    const int bound = ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(m_listen, 64) != 0) {
        std::fprintf(stderr, "qxkernd: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    m_path = path;
    if (!group.empty()) {
        const struct group* g = ::getgrnam(group.c_str());
        if (!g || ::chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0) {
            std::fprintf(stderr, "qxkernd: cannot give the socket to group %s\n", group.c_str());
            return false;
        }
    }
    if (::chmod(path.c_str(), 0660) != 0)
        return false;
    return true;
}

void ControlServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_wakePipe[1] >= 0) {
        const char c = 0;
        (void)!::write(m_wakePipe[1], &c, 1);
    }
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& p : m_peers)
        ::shutdown(p->fd, SHUT_RDWR);
}

void ControlServer::run()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            continue;
        }
        timeval tv{kSendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto peer = std::make_shared<Peer>();
        peer->fd = fd;
        peer->who = {cred.pid, cred.uid, cred.gid};
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopping) {
            ::close(fd);
            break;
        }
        reapFinished();
        m_peers.push_back(peer);
        m_threads.emplace_back(peer, std::thread([this, peer] { serve(peer); }));
    }
    stop();
    std::vector<std::pair<std::shared_ptr<Peer>, std::thread>> threads;
    {
        std::lock_guard<std::mutex> g(m_lock);
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.second.join();
}

void ControlServer::reapFinished()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->first->finished) {
            it->second.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::closePeer(Peer& peer)
{
    for (auto& [id, n] : peer.notifiers)
        n->remove();
    peer.notifiers.clear();
    peer.interestServices.clear();
    for (auto& [id, c] : peer.clients) {
        c->clientDied();
        c->release();
    }
    peer.clients.clear();
    {
        std::lock_guard<std::mutex> g(peer.writeLock);
        peer.dead = true;
        ::close(peer.fd);
    }
}

void ControlServer::serve(std::shared_ptr<Peer> peer)
{
    for (;;) {
        Header h;
        std::vector<uint8_t> payload;
        if (!receiveMessage(peer->fd, &h, &payload) || peer->dead)
            break;
        kern_request_scope scope(peer->who);
        handle(peer, h, payload);
    }
    closePeer(*peer);
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (it->get() == peer.get()) {
            m_peers.erase(it);
            break;
        }
    peer->finished = true;
}

void ControlServer::serveOneForTest(int fd, pid_t pid, uid_t uid, gid_t gid, uint16_t op,
                                    const std::vector<uint8_t>& payload)
{
    auto peer = std::make_shared<Peer>();
    peer->fd = fd;
    peer->who = {pid, uid, gid};
    Header h;
    h.op = op;
    h.seq = 1;
    {
        kern_request_scope scope(peer->who);
        handle(peer, h, payload);
    }
    closePeer(*peer);
}

void ControlServer::handle(const std::shared_ptr<Peer>& peer, const Header& h, const std::vector<uint8_t>& payload)
{
    Reader r(payload);
    Writer out;
    Writer body;
    IOReturn result = kIOReturnSuccess;
    auto reply = [&] {
        out.i32(result);
        out.bytes.insert(out.bytes.end(), body.bytes.begin(), body.bytes.end());
        peer->send(h.op | kReplyBit, h.seq, out);
    };
    auto decodeMatching = [&](OSValueDictionary* d) {
        const auto bytes = r.blob();
        const auto v = OSValue::decode(bytes.data(), bytes.size());
        if (r.bad || !v || !v->getDictionary())
            return false;
        *d = *v->getDictionary();
        return true;
    };

    switch (h.op) {
    case kOpRegistryMatch: {
        OSValueDictionary matching;
        if (!decodeMatching(&matching)) {
            result = kIOReturnBadArgument;
            break;
        }
        const auto services = IOService::getMatchingServices(matching);
        body.u32(static_cast<uint32_t>(services.size()));
        for (auto& s : services)
            body.u64(s->getRegistryEntryID());
        break;
    }
    case kOpRegistryProperties: {
        auto e = IORegistryEntry::fromID(r.u64());
        if (!e) {
            result = kIOReturnNotFound;
            break;
        }
        body.blob(OSValue::dictionary(e->dictionaryWithProperties()).encode());
        break;
    }
    case kOpRegistryEntry: {
        auto e = IORegistryEntry::fromID(r.u64());
        if (!e) {
            result = kIOReturnNotFound;
            break;
        }
        std::vector<std::string> classes;
        for (const OSMetaClass* m = e->getMetaClass(); m; m = m->getSuperClass())
            classes.push_back(m->getClassName());
        body.u32(static_cast<uint32_t>(classes.size()));
        for (auto& c : classes)
            body.str(c);
        body.str(e->getName());
        const auto parents = e->getParents(gIOServicePlane);
        body.u32(static_cast<uint32_t>(parents.size()));
        for (auto& p : parents)
            body.u64(p->getRegistryEntryID());
        const auto children = e->getChildren(gIOServicePlane);
        body.u32(static_cast<uint32_t>(children.size()));
        for (auto& c : children)
            body.u64(c->getRegistryEntryID());
        break;
    }
    case kOpRegistryDump: {
        std::ostringstream text;
        dumpEntry(text, IORegistryEntry::getRegistryRoot(), 0);
        body.str(text.str());
        break;
    }
    case kOpAddNotification: {
        const std::string type = r.str();
        OSValueDictionary matching;
        const char* kind = matchingKind(type);
        if (!decodeMatching(&matching) || !kind) {
            result = kIOReturnBadArgument;
            break;
        }
        const uint32_t id = peer->next++;
        std::weak_ptr<Peer> weak = peer;
        // The reply goes first: services already there are sent right after it.
        body.u32(id);
        reply();
        IONotifier* n = IOService::addMatchingNotification(kind, matching, [weak, id, type](IOService* s, IONotifier*) {
            if (auto p = weak.lock()) {
                Writer w;
                w.u32(id);
                w.str(type);
                w.u64(s->getRegistryEntryID());
                p->send(kOpEventMatching, 0, w);
            }
            return true;
        });
        if (n)
            peer->notifiers[id] = n;
        return;
    }
    case kOpAddInterest: {
        auto e = IORegistryEntry::fromID(r.u64());
        auto* s = e ? OSDynamicCast(IOService, e.get()) : nullptr;
        if (!s) {
            result = kIOReturnNotFound;
            break;
        }
        const uint32_t id = peer->next++;
        const uint64_t entryId = s->getRegistryEntryID();
        std::weak_ptr<Peer> weak = peer;
        IONotifier* n = s->registerInterest(gIOGeneralInterest, [weak, id, entryId](uint32_t type, IOService*, void*) {
            if (auto p = weak.lock()) {
                Writer w;
                w.u32(id);
                w.u64(entryId);
                w.u32(type);
                p->send(kOpEventInterest, 0, w);
            }
            return kIOReturnSuccess;
        });
        if (!n) {
            result = kIOReturnError;
            break;
        }
        peer->notifiers[id] = n;
        peer->interestServices[id] = OSPtr<IOService>(s);
        body.u32(id);
        break;
    }
    case kOpRemoveNotification: {
        auto it = peer->notifiers.find(r.u32());
        if (it == peer->notifiers.end()) {
            result = kIOReturnNotFound;
            break;
        }
        it->second->remove();
        peer->interestServices.erase(it->first);
        peer->notifiers.erase(it);
        break;
    }
    case kOpServiceOpen: {
        auto e = IORegistryEntry::fromID(r.u64());
        const uint32_t type = r.u32();
        auto* s = e ? OSDynamicCast(IOService, e.get()) : nullptr;
        if (!s || r.bad) {
            result = kIOReturnNotFound;
            break;
        }
        task t{peer->who.pid, peer->who.uid, peer->who.gid};
        IOUserClient* client = nullptr;
        result = s->newUserClient(&t, nullptr, type, nullptr, &client);
        if (result != kIOReturnSuccess)
            break;
        const uint32_t id = peer->next++;
        peer->clients[id] = client;
        body.u32(id);
        const auto fields = pointerFieldsOf(client);
        body.u32(static_cast<uint32_t>(fields.size()));
        for (const auto& f : fields) {
            body.u32(f.selector);
            body.u32(f.addressOffset);
            body.u32(f.lengthOffset);
        }
        break;
    }
    case kOpServiceClose: {
        auto it = peer->clients.find(r.u32());
        if (it == peer->clients.end()) {
            result = kIOReturnBadArgument;
            break;
        }
        result = it->second->clientClose();
        it->second->release();
        peer->clients.erase(it);
        break;
    }
    case kOpCallMethod: {
        auto it = peer->clients.find(r.u32());
        const uint32_t selector = r.u32();
        const uint32_t nIn = r.u32();
        std::vector<uint64_t> scalars;
        for (uint32_t i = 0; i < nIn && i < 16 && !r.bad; ++i)
            scalars.push_back(r.u64());
        std::vector<uint8_t> structIn = r.blob(kMaxRegion);
        const uint32_t scalarRoom = std::min<uint32_t>(r.u32(), 16);
        const uint32_t structRoom = std::min<uint32_t>(r.u32(), kMaxRegion);
        MappedRegions regions;
        if (r.bad || nIn > 16 || !regions.read(r)) {
            result = kIOReturnBadArgument;
            break;
        }
        if (it == peer->clients.end()) {
            result = kIOReturnBadArgument;
            break;
        }
        const auto fields = pointerFieldsOf(it->second);
        regions.patch(structIn.data(), structIn.size(), fields, selector, true, true);
        std::vector<uint64_t> scalarOut(scalarRoom);
        std::vector<uint8_t> structOut(structRoom);
        IOExternalMethodArguments a;
        a.selector = selector;
        a.scalarInput = scalars.data();
        a.scalarInputCount = static_cast<uint32_t>(scalars.size());
        a.structureInput = structIn.empty() ? nullptr : structIn.data();
        a.structureInputSize = static_cast<uint32_t>(structIn.size());
        a.scalarOutput = scalarOut.data();
        a.scalarOutputCount = scalarRoom;
        a.structureOutput = structOut.empty() ? nullptr : structOut.data();
        a.structureOutputSize = structRoom;
        {
            kern_user_scope memory(regions.space);
            result = it->second->callMethod(selector, &a);
        }
        structOut.resize(std::min(a.structureOutputSize, structRoom));
        regions.patch(structOut.data(), structOut.size(), fields, selector, false, true);
        const uint32_t nOut = std::min(a.scalarOutputCount, scalarRoom);
        body.u32(nOut);
        for (uint32_t i = 0; i < nOut; ++i)
            body.u64(scalarOut[i]);
        body.blob(structOut);
        regions.write(body);
        break;
    }
    case kOpBSDIoctl: {
        const std::string name = r.str();
        const uint64_t code = r.u64();
        std::vector<uint8_t> record = r.blob(0x1FFF);
        const auto fields = ioctlPointerFields(code);
        MappedRegions regions;
        if (r.bad || !regions.read(r) || record.size() != ((code >> 16) & 0x1FFF)) {
            result = EINVAL;
            body.blob(record);
            regions.write(body);
            break;
        }
        auto client = IOMediaBSDClient::withBSDName(name);
        if (!client) {
            result = ENOENT;
        } else if (code == DKIOCEJECT && !qxmem_caller_is_admin(peer->who.pid, peer->who.uid, peer->who.gid)) {
            // The disk node is the administrators' for what changes the card.
            result = EACCES;
        } else {
            regions.patch(record.data(), record.size(), fields, 0, true, false);
            kern_user_scope memory(regions.space);
            uint8_t none = 0;
            result = client->dispatchIoctl(0, static_cast<unsigned long>(code),
                                           reinterpret_cast<caddr_t>(record.empty() ? &none : record.data()),
                                           kUserFileFlags, nullptr);
            regions.patch(record.data(), record.size(), fields, 0, false, false);
        }
        body.blob(record);
        regions.write(body);
        break;
    }
    case kOpHostSetMedia: {
        const uint32_t index = r.u32();
        const bool inserted = r.u8() != 0;
        if (r.bad) {
            result = kIOReturnBadArgument;
        } else if (peer->who.uid != 0 && peer->who.uid != ::geteuid()) {
            result = kIOReturnNotPrivileged;
        } else if (!m_host.setMedia(index, inserted)) {
            result = kIOReturnNotFound;
        } else {
            IOLog("qxkernd: drive %u: card %s\n", index, inserted ? "inserted" : "removed");
        }
        break;
    }
    default:
        result = kIOReturnUnsupported;
        break;
    }
    reply();
}
