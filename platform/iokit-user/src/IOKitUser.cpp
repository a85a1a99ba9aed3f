/*
 * Turns IOKit-style calls into messages on the kernel host's control socket and unpacks the
 * replies into the caller's variables. Registry queries, ioctls and host controls borrow a socket
 * from a shared pool, while an opened user client and a notification port each own one.
 * Channel::call matches a reply by operation and sequence number, and the callers read its fields
 * in the host's order. Memory that a record points to travels as separate regions, found through
 * pointer fields the host declares, and is copied back afterwards. Pool, user clients and cached
 * ioctl fields have separate locks; a notification port has none.
 */
#include "IOKitUser.h"

#include "qxkernd_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

using namespace qx::control;

namespace {

// One socket connection: requests with replies, and events that arrive in between. Used by one
// thread at a time.
class Channel {
public:
    ~Channel() { close(); }
    bool open()
    {
        if (fd_ >= 0)
            return true;
        fd_ = qx::msg::connectUnix(socketPath());
        return fd_ >= 0;
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    // Open, and not hung up on (the host ends connections that stay quiet holding nothing).
    bool alive() const
    {
        // Only POLLRDHUP is asked for, so unread events do not make a connection look dead; poll
        // reports errors and hang-ups unasked. The timeout of 0 keeps this from waiting. poll
        // ignores a negative descriptor and would return 0 for it, hence the separate test of fd_.
        pollfd p{fd_, POLLRDHUP, 0};
        return fd_ >= 0 && ::poll(&p, 1, 0) == 0;
    }

    // Sends a request and waits for its reply; the reply's result and the rest of its payload.
    // A socket this caller may not open (outside its group) is a refusal, not a host that is away.
    IOReturn call(uint16_t op, const Writer& request, std::vector<uint8_t>* reply)
    {
        // A closed channel connects here, on its first call or after a failure closed it. errno
        // must be read before anything else can change it.
        if (!open())
            return errno == EACCES || errno == EPERM ? kIOReturnNotPrivileged : kIOReturnNotResponding;
        Header h;
        h.op = op;
        // Counts up before use, so the first request is number 1 and does not look like an event,
        // whose number is 0.
        h.seq = ++seq_;
        if (!sendMessage(fd_, h, request.bytes)) {
            // A message may have gone out in part, which leaves the stream at an unknown position.
            // Dropping the socket lets the next call start on a clean one.
            close();
            return kIOReturnNotResponding;
        }
        for (;;) {
            Header in;
            std::vector<uint8_t> payload;
            if (!receiveMessage(fd_, &in, &payload)) {
                close();
                return kIOReturnNotResponding;
            }
            if (in.op & kEventBit) {
                // An event may arrive ahead of the reply. It is queued for
                // IONotificationPortDispatch, since running a callback here would re-enter the
                // library in the middle of a call.
                events_.push_back({in, std::move(payload)});
                continue;
            }
            // A message that does not answer this request is dropped and the wait goes on.
            if (in.seq != h.seq || in.op != (op | kReplyBit))
                continue;
            Reader r(payload);
            const IOReturn result = r.i32();
            if (r.bad)
                return kIOReturnNotResponding;
            // Skips the four bytes of the result, which the check above has shown to be there: a
            // 12-byte payload leaves 8 bytes for the caller to read.
            reply->assign(payload.begin() + 4, payload.end());
            return result;
        }
    }
    struct Event {
        Header h;
        std::vector<uint8_t> payload;
    };
    // Events in order of arrival, filled by call() and by IONotificationPortDispatch, which also
    // empties it.
    std::deque<Event> events_;

private:
    int fd_ = -1;
    uint32_t seq_ = 0;
};

// Connections that hold nothing on the host's side, for calls that need no particular one: each
// call takes one (or opens one) and gives it back, so calls of different threads never wait for
// each other here.
class ChannelPool {
public:
    IOReturn call(uint16_t op, const Writer& request, std::vector<uint8_t>* reply)
    {
        std::unique_ptr<Channel> channel = take();
        // Has to be asked before the call, which opens a closed channel and closes a failed one. A
        // channel that was new and still failed means the host is away, so a retry is kept for
        // reused ones.
        const bool reused = channel->fd() >= 0;
        IOReturn r = channel->call(op, request, reply);
        if (r == kIOReturnNotResponding && reused) {
            // Ended by the host just as it went quiet too long: the host read nothing of it.
            channel = std::make_unique<Channel>();
            // Tried once more at most; the result of this second call is returned whatever it is.
            r = channel->call(op, request, reply);
        }
        give(std::move(channel));
        return r;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        // Closes the idle sockets. A channel lent to a running call is not in the list and comes
        // back through give() later.
        idle_.clear();
    }

private:
    // A limit on what is kept, not on what runs at once: six simultaneous calls open six channels,
    // of which four are kept and two closed as they come back.
    static constexpr size_t kKeep = 4; // idle connections kept open

    std::unique_ptr<Channel> take()
    {
        std::lock_guard<std::mutex> g(lock_);
        while (!idle_.empty()) {
            // The channel returned last is taken first, as it has been quiet for the shortest
            // time. One that was hung up on is closed when c goes out of scope, and the search
            // goes on.
            std::unique_ptr<Channel> c = std::move(idle_.back());
            idle_.pop_back();
            if (c->alive())
                return c;
        }
        return std::make_unique<Channel>();
    }
    void give(std::unique_ptr<Channel> c)
    {
        std::lock_guard<std::mutex> g(lock_);
        // A channel whose call failed has closed its socket and is not worth keeping. One not
        // moved into the list is closed with c.
        if (c->fd() >= 0 && idle_.size() < kKeep)
            idle_.push_back(std::move(c));
    }

    std::mutex lock_;
    std::vector<std::unique_ptr<Channel>> idle_; // under lock_
};

ChannelPool g_pool;

IOReturn callDefault(uint16_t op, const Writer& w, std::vector<uint8_t>* reply)
{
    return g_pool.call(op, w, reply);
}

// A user client: it lives on a connection of its own, so that calls on different user clients
// run side by side; calls on one user client take turns.
struct Connection {
    std::mutex lock; // one call at a time on the channel
    Channel channel;
    // Set by IOServiceOpen, like fields, before the connection can be found in g_connections, and
    // not changed afterwards. It is the number sent to the host; the caller holds the library's
    // own io_connect_t instead.
    uint32_t remote = 0; // the host's connection number
    std::vector<PointerField> fields;
};

std::mutex g_connectionsLock;
std::map<io_connect_t, std::shared_ptr<Connection>> g_connections; // under g_connectionsLock
// Handles come from this library and not from the host, because two connections may well be given
// the same number by the host. Counting starts at 1, so a zeroed handle does not name the first
// client.
io_connect_t g_nextConnect = 1;                                      // under g_connectionsLock

std::shared_ptr<Connection> connection(io_connect_t connect)
{
    // The lock covers the lookup alone, not the call that follows. The shared pointer handed out
    // keeps the connection alive if another thread closes it meanwhile.
    std::lock_guard<std::mutex> g(g_connectionsLock);
    auto it = g_connections.find(connect);
    return it == g_connections.end() ? nullptr : it->second;
}

// Regions of the caller's memory named by pointer fields of a record: sends them along.
void writeRegions(Writer& w, const uint8_t* record, size_t size, const std::vector<PointerField>& fields,
                  std::vector<std::pair<uint8_t*, uint32_t>>* regions)
{
    std::vector<std::pair<uint8_t*, uint32_t>> found;
    for (const PointerField& f : fields) {
        // A field that does not fit in the record is skipped. With a 16-byte record, an address at
        // offset 8 ends at 16 and fits, while one at offset 12 would end at 20 and does not.
        if (f.addressOffset + 8 > size || f.lengthOffset + 4 > size)
            continue;
        uint64_t address;
        uint32_t length;
        // Copied bytewise because the record carries no promise of alignment.
        std::memcpy(&address, record + f.addressOffset, 8);
        std::memcpy(&length, record + f.lengthOffset, 4);
        // A null address or a zero length names no buffer, so nothing is sent for it and nothing
        // will be expected back.
        if (address && length)
            found.push_back({reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), length});
    }
    w.u32(static_cast<uint32_t>(found.size()));
    // Each region goes as address, full length, then the bytes. The length is sent uncut even if
    // the data is cut: for 0x180000 bytes the host is told 0x180000 and receives 0x100000. The
    // order matters, since readRegions pairs the answers with the regions by position.
    for (auto& [p, n] : found) {
        w.u64(reinterpret_cast<uintptr_t>(p));
        w.u32(n);
        w.blob(p, std::min(n, kMaxRegion));
    }
    *regions = found;
}

// Writes back what the kernel host returned for each region.
bool readRegions(Reader& r, const std::vector<std::pair<uint8_t*, uint32_t>>& regions)
{
    const uint32_t n = r.u32();
    // Regions are matched by position alone, so a different count would put data into the wrong
    // buffers. Nothing has been written yet at this point.
    if (r.bad || n != regions.size())
        return false;
    for (auto& [p, len] : regions) {
        const auto bytes = r.blob(kMaxRegion);
        if (r.bad)
            return false;
        // Bounded by what came back and by what the caller's buffer holds, so a longer answer is
        // cut and a shorter one leaves the buffer's tail as it was. Regions before a malformed one
        // have already been written.
        std::memcpy(p, bytes.data(), std::min<size_t>(bytes.size(), std::min(len, kMaxRegion)));
    }
    return true;
}

// The pointer fields of ioctl records, as the host names them, by disk and code.
std::mutex g_ioctlFieldsLock;
std::map<std::pair<std::string, unsigned long>, std::vector<PointerField>> g_ioctlFields; // under g_ioctlFieldsLock

// 0 and the fields, or the errno of the question.
int ioctlFields(const std::string& bsdName, unsigned long code, std::vector<PointerField>* fields)
{
    {
        // Held for the lookup and again for the store, not while the host is asked. Two threads
        // may therefore ask the same question at once, and the later answer replaces the earlier.
        std::lock_guard<std::mutex> g(g_ioctlFieldsLock);
        auto it = g_ioctlFields.find({bsdName, code});
        if (it != g_ioctlFields.end()) {
            *fields = it->second;
            return 0;
        }
    }
    Writer w;
    w.str(bsdName);
    w.u64(code);
    std::vector<uint8_t> reply;
    const IOReturn r = callDefault(kOpBSDIoctlFields, w, &reply);
    if (r == kIOReturnNotResponding)
        return ENXIO;
    // Failures are not cached, so the next ioctl asks again.
    if (r != 0)
        return r;
    Reader rd(reply);
    const uint32_t n = rd.u32();
    fields->clear();
    // At most 16 pairs are taken, whatever count the host sends. The selector stays 0, as ioctl
    // records are told apart by their code.
    for (uint32_t i = 0; i < n && i < 16 && !rd.bad; ++i) {
        PointerField f;
        f.addressOffset = rd.u32();
        f.lengthOffset = rd.u32();
        fields->push_back(f);
    }
    if (rd.bad)
        return ENXIO;
    // Stored even when the list is empty, so that a code without pointer fields costs one question
    // too.
    std::lock_guard<std::mutex> g(g_ioctlFieldsLock);
    g_ioctlFields[{bsdName, code}] = *fields;
    return 0;
}

} // namespace

// ---- matching and the registry ----

OSValueDictionary IOServiceMatching(const char* className)
{
    return {{"IOProviderClass", OSValue::string(className)}};
}

OSValueDictionary IOServiceNameMatching(const char* name)
{
    return {{"IONameMatch", OSValue::string(name)}};
}

OSValueDictionary IOBSDNameMatching(const char* bsdName)
{
    return {{"BSD Name", OSValue::string(bsdName)}};
}

kern_return_t IOServiceGetMatchingServices(const OSValueDictionary& matching, std::vector<io_service_t>* services)
{
    Writer w;
    w.blob(OSValue::dictionary(matching).encode());
    std::vector<uint8_t> reply;
    const IOReturn r = callDefault(kOpRegistryMatch, w, &reply);
    // Emptied before the result is looked at, so a failed call does not leave the caller with the
    // ids of an earlier one.
    services->clear();
    if (r != kIOReturnSuccess)
        return r;
    Reader rd(reply);
    const uint32_t n = rd.u32();
    for (uint32_t i = 0; i < n && !rd.bad; ++i)
        services->push_back(rd.u64());
    // A reply that ends early is a failure although some ids may already be in the vector; use
    // them on success alone.
    return rd.bad ? kIOReturnNotResponding : kIOReturnSuccess;
}

io_service_t IOServiceGetMatchingService(const OSValueDictionary& matching)
{
    std::vector<io_service_t> all;
    // A failed query and a query without a match both give 0. Callers that must tell them apart
    // need IOServiceGetMatchingServices.
    if (IOServiceGetMatchingServices(matching, &all) != kIOReturnSuccess || all.empty())
        return 0;
    return all.front();
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, OSValueDictionary* properties)
{
    Writer w;
    w.u64(entry);
    std::vector<uint8_t> reply;
    const IOReturn r = callDefault(kOpRegistryProperties, w, &reply);
    if (r != kIOReturnSuccess)
        return r;
    Reader rd(reply);
    const auto bytes = rd.blob();
    const auto value = OSValue::decode(bytes.data(), bytes.size());
    // A cut reply, undecodable bytes and a value that is not a dictionary are treated alike, and
    // the caller's properties stay untouched.
    if (rd.bad || !value || !value->getDictionary())
        return kIOReturnNotResponding;
    *properties = *value->getDictionary();
    return kIOReturnSuccess;
}

OSValue IORegistryEntryCreateCFProperty(io_registry_entry_t entry, const std::string& key)
{
    OSValueDictionary all;
    // Fetches the whole dictionary for one key, so several keys are cheaper through
    // IORegistryEntryCreateCFProperties. An absent key and a failed query both give an empty
    // OSValue.
    if (IORegistryEntryCreateCFProperties(entry, &all) != kIOReturnSuccess)
        return OSValue();
    auto it = all.find(key);
    return it == all.end() ? OSValue() : it->second;
}

namespace {

struct EntryInfo {
    // The class chain in the host's order; IOObjectGetClass takes the first as the object's own
    // class.
    std::vector<std::string> classes;
    std::string name;
    std::vector<uint64_t> parents, children;
};

// Asks for everything about an entry in one message; the getters below each pick their part. The
// lists are appended to, so info must be fresh. The reading order is fixed: counted classes, name,
// counted parents, counted children.
IOReturn entryInfo(io_registry_entry_t entry, EntryInfo* info)
{
    Writer w;
    w.u64(entry);
    std::vector<uint8_t> reply;
    const IOReturn r = callDefault(kOpRegistryEntry, w, &reply);
    if (r != kIOReturnSuccess)
        return r;
    Reader rd(reply);
    const uint32_t nc = rd.u32();
    for (uint32_t i = 0; i < nc && !rd.bad; ++i)
        info->classes.push_back(rd.str());
    info->name = rd.str();
    const uint32_t np = rd.u32();
    for (uint32_t i = 0; i < np && !rd.bad; ++i)
        info->parents.push_back(rd.u64());
    const uint32_t nch = rd.u32();
    for (uint32_t i = 0; i < nch && !rd.bad; ++i)
        info->children.push_back(rd.u64());
    // An entry without a class counts as a malformed reply, which is what allows IOObjectGetClass
    // to call front() unchecked.
    return rd.bad || info->classes.empty() ? kIOReturnNotResponding : kIOReturnSuccess;
}

} // namespace

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, std::string* name)
{
    EntryInfo info;
    const IOReturn r = entryInfo(entry, &info);
    if (r == kIOReturnSuccess)
        *name = info.name;
    return r;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane, io_registry_entry_t* parent)
{
    if (!plane || std::strcmp(plane, kIOServicePlane) != 0)
        return kIOReturnUnsupported;
    EntryInfo info;
    const IOReturn r = entryInfo(entry, &info);
    if (r != kIOReturnSuccess)
        return r;
    // An entry without parents is an error here, whereas IORegistryEntryGetChildEntries reports
    // success with an empty list. With several parents the first is returned.
    if (info.parents.empty())
        return kIOReturnNoDevice;
    *parent = info.parents.front();
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetChildEntries(io_registry_entry_t entry, const char* plane,
                                             std::vector<io_registry_entry_t>* children)
{
    if (!plane || std::strcmp(plane, kIOServicePlane) != 0)
        return kIOReturnUnsupported;
    EntryInfo info;
    const IOReturn r = entryInfo(entry, &info);
    if (r == kIOReturnSuccess)
        *children = info.children;
    return r;
}

kern_return_t IOObjectGetClass(io_object_t object, std::string* className)
{
    EntryInfo info;
    const IOReturn r = entryInfo(object, &info);
    if (r == kIOReturnSuccess)
        *className = info.classes.front();
    return r;
}

bool IOObjectConformsTo(io_object_t object, const char* className)
{
    EntryInfo info;
    // A query that fails reads as "does not conform". The comparison is by text against the whole
    // chain, so a base class matches too.
    if (entryInfo(object, &info) != kIOReturnSuccess)
        return false;
    for (const std::string& c : info.classes)
        if (c == className)
            return true;
    return false;
}

// ---- user clients ----

kern_return_t IOServiceOpen(io_service_t service, uint32_t type, io_connect_t* connect)
{
    Writer w;
    w.u64(service);
    w.u32(type);
    auto c = std::make_shared<Connection>();
    std::vector<uint8_t> reply;
    // Opens the client's own socket. On each early return below, c is the last owner, so the
    // socket closes with it.
    const IOReturn r = c->channel.call(kOpServiceOpen, w, &reply);
    if (r != kIOReturnSuccess)
        return r;
    Reader rd(reply);
    c->remote = rd.u32();
    const uint32_t count = rd.u32();
    // At most 64 fields are taken. One selector may have several, each with its own entry.
    for (uint32_t i = 0; i < count && i < 64 && !rd.bad; ++i) {
        PointerField f;
        f.selector = rd.u32();
        f.addressOffset = rd.u32();
        f.lengthOffset = rd.u32();
        c->fields.push_back(f);
    }
    if (rd.bad)
        return kIOReturnNotResponding;
    // The connection becomes visible to other threads here, once it is completely filled in.
    std::lock_guard<std::mutex> g(g_connectionsLock);
    *connect = g_nextConnect++;
    g_connections[*connect] = c;
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect)
{
    // Declared outside the block and ahead of the guard on c->lock, so the mutex is released
    // before the connection that contains it can be destroyed.
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> g(g_connectionsLock);
        auto it = g_connections.find(connect);
        if (it == g_connections.end())
            return kIOReturnBadArgument;
        c = it->second;
        // Removed before the host is told: new calls on the handle fail at once with
        // kIOReturnBadArgument, as does a second close. The lock below then waits for a call still
        // running.
        g_connections.erase(it);
    }
    std::lock_guard<std::mutex> g(c->lock);
    Writer w;
    w.u32(c->remote);
    std::vector<uint8_t> reply;
    const IOReturn r = c->channel.call(kOpServiceClose, w, &reply);
    c->channel.close();
    return r;
}

kern_return_t IOConnectCallMethod(io_connect_t connect, uint32_t selector, const uint64_t* input, uint32_t inputCnt,
                                  const void* inputStruct, size_t inputStructCnt, uint64_t* output,
                                  uint32_t* outputCnt, void* outputStruct, size_t* outputStructCnt)
{
    // Both structures have to fit in a message, so an oversized one is refused before anything is
    // sent.
    if (inputStructCnt > kMaxRegion || (outputStructCnt && *outputStructCnt > kMaxRegion))
        return kIOReturnBadArgument;
    const std::shared_ptr<Connection> c = connection(connect);
    if (!c)
        return kIOReturnBadArgument;
    std::lock_guard<std::mutex> g(c->lock);
    std::vector<PointerField> fields;
    // Pointer fields are declared per selector; those of another method would read addresses from
    // the wrong places in this record.
    for (const PointerField& f : c->fields)
        if (f.selector == selector)
            fields.push_back(f);
    Writer w;
    w.u32(c->remote);
    w.u32(selector);
    w.u32(inputCnt);
    for (uint32_t i = 0; i < inputCnt; ++i)
        w.u64(input[i]);
    w.blob(inputStruct, inputStruct ? inputStructCnt : 0);
    // Tells the host how much room the caller has; a missing count is sent as 0.
    w.u32(outputCnt ? *outputCnt : 0);
    w.u32(outputStructCnt ? static_cast<uint32_t>(*outputStructCnt) : 0);
    std::vector<std::pair<uint8_t*, uint32_t>> regions;
    writeRegions(w, static_cast<const uint8_t*>(inputStruct), inputStruct ? inputStructCnt : 0, fields, &regions);
    std::vector<uint8_t> reply;
    const IOReturn r = c->channel.call(kOpCallMethod, w, &reply);
    // A method that fails may still return outputs. Only a failure with nothing after the result
    // ends here; otherwise the outputs are copied and r is returned at the end.
    if (r == kIOReturnNotResponding || (r != kIOReturnSuccess && reply.empty()))
        return r;
    Reader rd(reply);
    const uint32_t nOut = rd.u32();
    // Values beyond the caller's room are still read, as the structure follows them in the reply.
    // If the host sends 3 and *outputCnt is 2, two are stored, the third is dropped and the count
    // stays 2.
    for (uint32_t i = 0; i < nOut && !rd.bad; ++i) {
        const uint64_t v = rd.u64();
        if (output && outputCnt && i < *outputCnt)
            output[i] = v;
    }
    if (outputCnt)
        *outputCnt = std::min(nOut, *outputCnt);
    const auto out = rd.blob();
    if (outputStruct && outputStructCnt) {
        // *outputStructCnt goes in as the buffer's size and comes out as the bytes copied.
        const size_t n = std::min(out.size(), *outputStructCnt);
        std::memcpy(outputStruct, out.data(), n);
        *outputStructCnt = n;
    }
    if (!readRegions(rd, regions))
        return kIOReturnNotResponding;
    return r;
}

kern_return_t IOConnectCallStructMethod(io_connect_t connect, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt)
{
    return IOConnectCallMethod(connect, selector, nullptr, 0, inputStruct, inputStructCnt, nullptr, nullptr,
                               outputStruct, outputStructCnt);
}

kern_return_t IOConnectCallScalarMethod(io_connect_t connect, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt)
{
    return IOConnectCallMethod(connect, selector, input, inputCnt, nullptr, 0, output, outputCnt, nullptr, nullptr);
}

// ---- notification ports ----

struct IONotificationPort {
    Channel channel;
    struct Matching {
        IOServiceMatchingCallback callback;
        void* refcon;
    };
    struct Interest {
        IOServiceInterestCallback callback;
        void* refcon;
    };
    // Callbacks by the host's notifier id. Both maps being empty is also how add() knows that the
    // host holds nothing for this port.
    std::map<uint32_t, Matching> matching;
    std::map<uint32_t, Interest> interest;

    // A port that holds no notification may have been ended by the host for being quiet: it
    // connects again before its next notification is added.
    IOReturn add(uint16_t op, const Writer& w, std::vector<uint8_t>* reply)
    {
        if (matching.empty() && interest.empty() && !channel.alive())
            channel.close();
        return channel.call(op, w, reply);
    }
};

IONotificationPortRef IONotificationPortCreate(uint32_t)
{
    auto port = std::make_unique<IONotificationPort>();
    // Connects at once, so the descriptor can be polled before a notification is added and an
    // unreachable host shows as a null port. The caller owns the port until
    // IONotificationPortDestroy.
    if (!port->channel.open())
        return nullptr;
    return port.release();
}

void IONotificationPortDestroy(IONotificationPortRef port)
{
    delete port;
}

int IONotificationPortGetFileDescriptor(IONotificationPortRef port)
{
    // The number may change when add() reconnects an idle port, so ask again after adding the
    // first notification.
    return port ? port->channel.fd() : -1;
}

// Delivers queued events, then reads more until the socket has none, and returns how many
// callbacks ran. It gives -1 when the connection is gone and nothing was delivered. Callbacks run
// on this thread and may add or remove notifications, but must not destroy the port, which the
// loop goes on using.
int IONotificationPortDispatch(IONotificationPortRef port, int timeoutMs)
{
    if (!port || port->channel.fd() < 0)
        return -1;
    int delivered = 0;
    for (;;) {
        // Events that Channel::call set aside are no longer on the socket, so poll would not
        // report them; the queue has to be emptied first.
        while (!port->channel.events_.empty()) {
            // Taken off the queue before the callback runs, because a callback that makes a call
            // on this port may append to the queue.
            Channel::Event e = std::move(port->channel.events_.front());
            port->channel.events_.pop_front();
            Reader r(e.payload);
            const uint32_t id = r.u32();
            if (e.h.op == kOpEventMatching) {
                // Skips a string that the callback is not given; the service id lies behind it.
                r.str();
                const uint64_t service = r.u64();
                auto it = port->matching.find(id);
                // An event whose notification has been removed in the meantime finds no entry and
                // is dropped uncounted.
                if (!r.bad && it != port->matching.end()) {
                    it->second.callback(it->second.refcon, service);
                    ++delivered;
                }
            } else if (e.h.op == kOpEventInterest) {
                const uint64_t service = r.u64();
                const uint32_t type = r.u32();
                auto it = port->interest.find(id);
                if (!r.bad && it != port->interest.end()) {
                    it->second.callback(it->second.refcon, service, type, nullptr);
                    ++delivered;
                }
            }
        }
        pollfd p{port->channel.fd(), POLLIN, 0};
        // The caller's timeout applies while nothing has been delivered. After that, poll just
        // checks for what is already there. An interrupted wait starts again with the full
        // timeout.
        const int n = ::poll(&p, 1, delivered ? 0 : timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return delivered;
        Header h;
        std::vector<uint8_t> payload;
        if (!receiveMessage(port->channel.fd(), &h, &payload)) {
            port->channel.close();
            // Deliveries already made are reported first; the next call finds the descriptor
            // closed and returns -1.
            return delivered ? delivered : -1;
        }
        if (h.op & kEventBit)
            port->channel.events_.push_back({h, std::move(payload)});
    }
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               const OSValueDictionary& matching, IOServiceMatchingCallback callback,
                                               void* refcon, io_object_t* notification)
{
    if (!port || !callback || !notificationType)
        return kIOReturnBadArgument;
    Writer w;
    w.str(notificationType);
    w.blob(OSValue::dictionary(matching).encode());
    std::vector<uint8_t> reply;
    const IOReturn r = port->add(kOpAddNotification, w, &reply);
    if (r != kIOReturnSuccess)
        return r;
    Reader rd(reply);
    const uint32_t id = rd.u32();
    // Events for this notifier that arrived along with the reply are still queued, so the entry is
    // in place before a dispatch looks for it.
    port->matching[id] = {callback, refcon};
    if (notification)
        *notification = id;
    return kIOReturnSuccess;
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef port, io_service_t service,
                                               const char* interestType, IOServiceInterestCallback callback,
                                               void* refcon, io_object_t* notification)
{
    // General interest is the one type accepted; the request therefore carries the service alone.
    if (!port || !callback || !interestType || std::strcmp(interestType, kIOGeneralInterest) != 0)
        return kIOReturnBadArgument;
    Writer w;
    w.u64(service);
    std::vector<uint8_t> reply;
    const IOReturn r = port->add(kOpAddInterest, w, &reply);
    if (r != kIOReturnSuccess)
        return r;
    Reader rd(reply);
    const uint32_t id = rd.u32();
    port->interest[id] = {callback, refcon};
    if (notification)
        *notification = id;
    return kIOReturnSuccess;
}

kern_return_t IONotificationRemove(IONotificationPortRef port, io_object_t notification)
{
    if (!port)
        return kIOReturnBadArgument;
    Writer w;
    w.u32(static_cast<uint32_t>(notification));
    std::vector<uint8_t> reply;
    // Forgotten locally before the host is asked, so events already queued are not delivered even
    // if the call fails. The id does not say which kind it is, hence both maps.
    port->matching.erase(static_cast<uint32_t>(notification));
    port->interest.erase(static_cast<uint32_t>(notification));
    return port->channel.call(kOpRemoveNotification, w, &reply);
}

// ---- BSD ioctls and the host ----

int qx_bsd_ioctl(const std::string& bsdName, unsigned long code, void* data)
{
    // The size is part of the code: 0x40086419 shifted right by 16 is 0x4008, and masked with
    // 0x1FFF it gives 8 bytes. The caller's data must have at least that many.
    const size_t length = ioctlParameterLength(code);
    if (length && !data)
        return EFAULT;
    std::vector<PointerField> fields;
    // A code without a record has no place for pointer fields, which saves the question to the
    // host.
    if (length) {
        const int err = ioctlFields(bsdName, code, &fields);
        if (err)
            return err;
    }
    Writer w;
    w.str(bsdName);
    w.u64(code);
    w.blob(data, length);
    std::vector<std::pair<uint8_t*, uint32_t>> regions;
    writeRegions(w, static_cast<const uint8_t*>(data), length, fields, &regions);
    std::vector<uint8_t> reply;
    const IOReturn r = callDefault(kOpBSDIoctl, w, &reply);
    if (r == kIOReturnNotResponding)
        return ENXIO;
    // As with user clients, a failed ioctl may still return its record and regions, which are then
    // written back before r is returned.
    if (r != 0 && reply.empty())
        return r;
    Reader rd(reply);
    const auto record = rd.blob();
    if (rd.bad || !readRegions(rd, regions))
        return ENXIO;
    if (data)
        std::memcpy(data, record.data(), std::min(record.size(), length));
    return r;
}

kern_return_t qxkernd_registry_dump(std::string* text)
{
    std::vector<uint8_t> reply;
    const IOReturn r = callDefault(kOpRegistryDump, Writer(), &reply);
    if (r == kIOReturnSuccess) {
        Reader rd(reply);
        *text = rd.str(16 << 20);
    }
    return r;
}

kern_return_t qxkernd_host_set_media(uint32_t driveIndex, bool inserted)
{
    Writer w;
    w.u32(driveIndex);
    w.u8(inserted ? 1 : 0);
    std::vector<uint8_t> reply;
    return callDefault(kOpHostSetMedia, w, &reply);
}

kern_return_t qxkernd_host_add_fault(uint32_t driveIndex, const std::string& faultJson)
{
    Writer w;
    w.u32(driveIndex);
    w.u8(kHostScriptFault);
    w.str(faultJson);
    // The number is unused for a fault but belongs to the message's layout, which both kinds
    // share.
    w.u32(0);
    std::vector<uint8_t> reply;
    return callDefault(kOpHostDriveScript, w, &reply);
}

kern_return_t qxkernd_host_set_busy_polls(uint32_t driveIndex, const std::string& operation, uint32_t polls)
{
    Writer w;
    w.u32(driveIndex);
    w.u8(kHostScriptBusy);
    w.str(operation);
    w.u32(polls);
    std::vector<uint8_t> reply;
    return callDefault(kOpHostDriveScript, w, &reply);
}

// Drops the library's shared state without telling the host of open user clients; their sockets
// just close. A running call keeps its connection until it returns. Handles given out before
// become unknown, and their numbers are not used again since the counter goes on. Notification
// ports are left alone. The locks are taken one after the other, never nested.
void qxkernd_disconnect()
{
    g_pool.clear();
    {
        std::lock_guard<std::mutex> g(g_connectionsLock);
        g_connections.clear();
    }
    std::lock_guard<std::mutex> g(g_ioctlFieldsLock);
    g_ioctlFields.clear();
}
