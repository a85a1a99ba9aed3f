// The control socket's operations: one handler each, in one table. A handler decodes its request,
// acts with the peer's identity (set by the caller) and writes its reply's body; the server sends
// the one reply.
#include "ControlSession.h"
#include "FileSystemOperations.h"

#include "IOStorage.h"
#include "IOUserClient.h"
#include "KernelHost.h"
#include "QXMemAccess.h"
#include "kern_log.h"
#include "kern_uio.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qx::control {

namespace {

constexpr int kUserFileFlags = FREAD | FWRITE; // a peer's descriptor is never an in-kernel caller
constexpr uint32_t kMaxRegions = 8;
constexpr uint32_t kMaxScalars = 16;

std::vector<PointerField> toPointerFields(const std::vector<IOUserBufferField>& fields)
{
    std::vector<PointerField> out;
    for (const IOUserBufferField& f : fields)
        out.push_back({f.selector, f.addressOffset, f.lengthOffset});
    return out;
}

// The caller's buffers of one call, mapped as its memory; the record's address fields point at
// them while the call runs.
struct MappedRegions {
    kern_user_space space;
    // The three vectors run in parallel: buffers[i] holds the bytes of region i,
    // clientAddresses[i] the address the peer knows it by, and mapped[i] the address that stands
    // for it during the call.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint64_t> clientAddresses;
    std::vector<user_addr_t> mapped;

    // Takes a count, then an address, a length and the bytes of each region. A false return leaves
    // the regions read so far in buffers with nothing mapped, and bsdIoctl still echoes them in
    // its error reply.
    bool read(Reader& r)
    {
        const uint32_t n = r.u32();
        if (r.bad || n > kMaxRegions)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t address = r.u64();
            const uint32_t length = r.u32();
            // A peer may send fewer bytes than the length it declares: 16 bytes with length 512
            // become 512, the rest zero, so an output buffer need not be sent in full.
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
    void patch(uint8_t* record, size_t size, const std::vector<PointerField>& fields, bool toMapped) const
    {
        // Only an exact match is replaced. With a region sent for 0x1000 and mapped at 0x9000, a
        // field holding 0x1000 becomes 0x9000 and the way back restores 0x1000, while 0x1010 stays
        // as it is. When two regions carry the same address, the first one wins.
        for (const PointerField& f : fields) {
            // A field that does not fit whole in the record is passed over; a method's output can
            // be shorter than its input.
            if (f.addressOffset + 8 > size)
                continue;
            uint64_t a;
            std::memcpy(&a, record + f.addressOffset, 8);
            for (size_t i = 0; i < buffers.size(); ++i) {
                const uint64_t from = toMapped ? clientAddresses[i] : mapped[i];
                const uint64_t to = toMapped ? mapped[i] : clientAddresses[i];
                // A null address is never matched, so an absent buffer stays null even when a
                // region was sent with address 0.
                if (a == from && a) {
                    std::memcpy(record + f.addressOffset, &to, 8);
                    break;
                }
            }
        }
    }
    // Counts what write() adds for the regions: 4 bytes of length and the data of each. Regions of
    // 512 and 16 bytes give 536; the leading count is left to the margin in tooLargeToAnswer().
    size_t bytes() const
    {
        size_t n = 0;
        for (const auto& b : buffers)
            n += 4 + b.size();
        return n;
    }
    void write(Writer& w) const
    {
        w.u32(static_cast<uint32_t>(buffers.size()));
        for (const auto& b : buffers)
            w.blob(b);
    }
};

// Whether a reply whose variable part takes `bytes` would pass the frame limit.
bool tooLargeToAnswer(size_t bytes)
{
    // The 64 bytes stand for the parts callers leave out of their sum, such as the result code and
    // the counts.
    return bytes + 64 > kMaxPayload;
}

bool decodeMatching(Reader& r, OSValueDictionary* d)
{
    const auto bytes = r.blob();
    const auto v = OSValue::decode(bytes.data(), bytes.size());
    if (r.bad || !v || !v->getDictionary())
        return false;
    *d = *v->getDictionary();
    return true;
}

// Compares by text and hands back the kernel's own constant, so the pointer given to
// addMatchingNotification does not depend on the request's string. Null means an unknown type.
const char* matchingKind(const std::string& type)
{
    for (const char* k : {gIOPublishNotification, gIOFirstPublishNotification, gIOMatchedNotification,
                          gIOFirstMatchNotification, gIOTerminatedNotification})
        if (type == k)
            return k;
    return nullptr;
}

// Prints one entry, then its children in the service plane, depth first and two spaces deeper per
// level.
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

// ---- the registry ----

int32_t registryMatch(Call& c)
{
    OSValueDictionary matching;
    if (!decodeMatching(c.in, &matching))
        return kIOReturnBadArgument;
    const auto services = IOService::getMatchingServices(matching);
    c.out.u32(static_cast<uint32_t>(services.size()));
    for (auto& s : services)
        c.out.u64(s->getRegistryEntryID());
    return kIOReturnSuccess;
}

int32_t registryProperties(Call& c)
{
    auto e = IORegistryEntry::fromID(c.in.u64());
    if (!e)
        return kIOReturnNotFound;
    c.out.blob(OSValue::dictionary(e->dictionaryWithProperties()).encode());
    return kIOReturnSuccess;
}

// The class names run from the entry's own class up to the root class, so a peer can test
// inheritance by name. The entry's name, parents and children follow, each list led by its count.
int32_t registryEntry(Call& c)
{
    auto e = IORegistryEntry::fromID(c.in.u64());
    if (!e)
        return kIOReturnNotFound;
    std::vector<std::string> classes;
    for (const OSMetaClass* m = e->getMetaClass(); m; m = m->getSuperClass())
        classes.push_back(m->getClassName());
    c.out.u32(static_cast<uint32_t>(classes.size()));
    for (auto& cls : classes)
        c.out.str(cls);
    c.out.str(e->getName());
    const auto parents = e->getParents(gIOServicePlane);
    c.out.u32(static_cast<uint32_t>(parents.size()));
    for (auto& p : parents)
        c.out.u64(p->getRegistryEntryID());
    const auto children = e->getChildren(gIOServicePlane);
    c.out.u32(static_cast<uint32_t>(children.size()));
    for (auto& ch : children)
        c.out.u64(ch->getRegistryEntryID());
    return kIOReturnSuccess;
}

int32_t registryDump(Call& c)
{
    std::ostringstream text;
    dumpEntry(text, IORegistryEntry::getRegistryRoot(), 0);
    c.out.str(text.str());
    return kIOReturnSuccess;
}

// ---- notifications ----

int32_t addNotification(Call& c)
{
    const std::string type = c.in.str();
    OSValueDictionary matching;
    const char* kind = matchingKind(type);
    if (!decodeMatching(c.in, &matching) || !kind)
        return kIOReturnBadArgument;
    ControlServer::Session& s = c.session;
    // Notifiers and user clients draw from this one counter, so a notifier and a client of a
    // session get different ids.
    const uint32_t id = s.next++;
    // The callback holds the session weakly: a strong pointer would let the notifier keep its own
    // session alive, and an event after the session's end is simply dropped.
    std::weak_ptr<ControlServer::Session> weak = s.shared_from_this();
    // The reply goes first: services already there are sent right after it.
    c.out.u32(id);
    c.replyNow(kIOReturnSuccess);
    IONotifier* n = IOService::addMatchingNotification(kind, matching, [weak, id, type](IOService* service, IONotifier*) {
        if (auto p = weak.lock()) {
            Writer w;
            w.u32(id);
            w.str(type);
            w.u64(service->getRegistryEntryID());
            p->send(kOpEventMatching, 0, w);
        }
        return true;
    });
    if (n)
        s.notifiers[id] = n;
    // This value is not sent, because replyNow() has already marked the call as answered.
    return kIOReturnSuccess;
}

int32_t addInterest(Call& c)
{
    auto e = IORegistryEntry::fromID(c.in.u64());
    auto* service = e ? OSDynamicCast(IOService, e.get()) : nullptr;
    if (!service)
        return kIOReturnNotFound;
    ControlServer::Session& s = c.session;
    const uint32_t id = s.next++;
    const uint64_t entryId = service->getRegistryEntryID();
    std::weak_ptr<ControlServer::Session> weak = s.shared_from_this();
    IONotifier* n = service->registerInterest(gIOGeneralInterest, [weak, id, entryId](uint32_t type, IOService*, void*) {
        if (auto p = weak.lock()) {
            Writer w;
            w.u32(id);
            w.u64(entryId);
            w.u32(type);
            p->send(kOpEventInterest, 0, w);
        }
        return kIOReturnSuccess;
    });
    if (!n)
        return kIOReturnError;
    // The service is kept beside its notifier for as long as the interest lasts;
    // removeNotification and closed() drop it after the notifier is removed.
    s.notifiers[id] = n;
    s.interestServices[id] = OSPtr<IOService>(service);
    c.out.u32(id);
    return kIOReturnSuccess;
}

int32_t removeNotification(Call& c)
{
    ControlServer::Session& s = c.session;
    auto it = s.notifiers.find(c.in.u32());
    if (it == s.notifiers.end())
        return kIOReturnNotFound;
    // The notifier is removed before its service is let go. A matching notification has nothing in
    // interestServices, so that erase does nothing for it; it comes before notifiers.erase, which
    // ends the iterator that supplies the id.
    it->second->remove();
    s.interestServices.erase(it->first);
    s.notifiers.erase(it);
    return kIOReturnSuccess;
}

// ---- user clients ----

int32_t serviceOpen(Call& c)
{
    auto e = IORegistryEntry::fromID(c.in.u64());
    const uint32_t type = c.in.u32();
    auto* service = e ? OSDynamicCast(IOService, e.get()) : nullptr;
    if (!service || c.in.bad)
        return kIOReturnNotFound;
    ControlServer::Session& s = c.session;
    task t{s.who.pid, s.who.uid, s.who.gid, s.who.groups};
    IOUserClient* client = nullptr;
    const IOReturn result = service->newUserClient(&t, nullptr, type, nullptr, &client);
    if (result != kIOReturnSuccess)
        return result;
    const uint32_t id = s.next++;
    // The session owns this pointer from here on and gives it up by release() in serviceClose or,
    // when the peer ends first, in closed().
    s.clients[id] = client;
    c.out.u32(id);
    const auto fields = client->getUserBufferFields();
    c.out.u32(static_cast<uint32_t>(fields.size()));
    for (const auto& f : fields) {
        c.out.u32(f.selector);
        c.out.u32(f.addressOffset);
        c.out.u32(f.lengthOffset);
    }
    return kIOReturnSuccess;
}

int32_t serviceClose(Call& c)
{
    ControlServer::Session& s = c.session;
    auto it = s.clients.find(c.in.u32());
    if (it == s.clients.end())
        return kIOReturnBadArgument;
    // The client leaves the session whatever clientClose() returns, so its id is gone even when
    // the peer gets an error.
    const IOReturn result = it->second->clientClose();
    it->second->release();
    s.clients.erase(it);
    return result;
}

// Reads the whole request before judging it, then runs the method on local copies and writes back
// scalars, structure and regions. The outputs go into the body for a failed method too, next to
// its result.
int32_t callMethod(Call& c)
{
    Reader& r = c.in;
    ControlServer::Session& s = c.session;
    auto it = s.clients.find(r.u32());
    const uint32_t selector = r.u32();
    const uint32_t nIn = r.u32();
    std::vector<uint64_t> scalars;
    // Reads at most kMaxScalars values however large nIn is. With nIn at 17 the loop stops after
    // 16 and the check below refuses the request, so the misplaced reads in between have no
    // effect.
    for (uint32_t i = 0; i < nIn && i < kMaxScalars && !r.bad; ++i)
        scalars.push_back(r.u64());
    std::vector<uint8_t> structIn = r.blob(kMaxRegion);
    const uint32_t scalarRoom = std::min<uint32_t>(r.u32(), kMaxScalars);
    const uint32_t structRoom = std::min<uint32_t>(r.u32(), kMaxRegion);
    MappedRegions regions;
    if (r.bad || nIn > kMaxScalars || !regions.read(r) || it == s.clients.end())
        return kIOReturnBadArgument;
    // Refused before it runs when its reply could not be sent.
    if (tooLargeToAnswer(8 * scalarRoom + structRoom + regions.bytes()))
        return kIOReturnMessageTooLarge;
    // Fields of other selectors are left out, since the same offset in this selector's record may
    // hold plain data.
    std::vector<PointerField> fields;
    for (const PointerField& f : toPointerFields(it->second->getUserBufferFields()))
        if (f.selector == selector)
            fields.push_back(f);
    regions.patch(structIn.data(), structIn.size(), fields, true);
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
    IOReturn result;
    {
        kern_user_scope memory(regions.space);
        result = it->second->callMethod(selector, &a);
    }
    // The method may lower these sizes to what it produced, and the minimum keeps a larger value
    // from reaching past the room allocated. A room of 64 and a reported 24 give a 24-byte
    // structure.
    structOut.resize(std::min(a.structureOutputSize, structRoom));
    // The output record can repeat addresses from the input, which have to be the peer's own again
    // before they leave the daemon.
    regions.patch(structOut.data(), structOut.size(), fields, false);
    const uint32_t nOut = std::min(a.scalarOutputCount, scalarRoom);
    c.out.u32(nOut);
    for (uint32_t i = 0; i < nOut; ++i)
        c.out.u64(scalarOut[i]);
    c.out.blob(structOut);
    regions.write(c.out);
    return result;
}

// ---- BSD ioctls ----

// The disk node is the administrators' for what changes the card.
bool ioctlAllowed(uint64_t code, const kern_identity& who)
{
    return code != DKIOCEJECT || qxmem_caller_is_admin(who.uid, who.gid, who.groups);
}

// The checks go from the request to the device, the permission and the reply size, and the first
// failure sets the errno. The record and the regions go into the body in every case, the record
// unchanged when a check failed.
int32_t bsdIoctl(Call& c)
{
    Reader& r = c.in;
    const std::string name = r.str();
    const uint64_t code = r.u64();
    std::vector<uint8_t> record = r.blob(0x1FFF);
    MappedRegions regions;
    auto client = IOMediaBSDClient::withBSDName(name);
    int32_t result = 0;
    // The record must be exactly as long as the code says, because the dispatch works on it in
    // place and is given no separate length.
    if (r.bad || !regions.read(r) || record.size() != ioctlParameterLength(code)) {
        result = EINVAL;
    } else if (!client) {
        result = ENOENT;
    } else if (!ioctlAllowed(code, c.session.who)) {
        result = EACCES;
    } else if (tooLargeToAnswer(record.size() + regions.bytes())) {
        result = EMSGSIZE;
    } else {
        const auto fields = toPointerFields(client->ioctlUserBufferFields(static_cast<unsigned long>(code)));
        regions.patch(record.data(), record.size(), fields, true);
        kern_user_scope memory(regions.space);
        // A code without a parameter has an empty record, and this byte gives the dispatch a valid
        // pointer all the same.
        uint8_t none = 0;
        result = client->dispatchIoctl(0, static_cast<unsigned long>(code),
                                       reinterpret_cast<caddr_t>(record.empty() ? &none : record.data()),
                                       kUserFileFlags, nullptr);
        regions.patch(record.data(), record.size(), fields, false);
    }
    c.out.blob(record);
    regions.write(c.out);
    return result;
}

int32_t bsdIoctlFields(Call& c)
{
    const std::string name = c.in.str();
    const uint64_t code = c.in.u64();
    if (c.in.bad)
        return EINVAL;
    auto client = IOMediaBSDClient::withBSDName(name);
    if (!client)
        return ENOENT;
    const auto fields = client->ioctlUserBufferFields(static_cast<unsigned long>(code));
    c.out.u32(static_cast<uint32_t>(fields.size()));
    for (const auto& f : fields) {
        c.out.u32(f.addressOffset);
        c.out.u32(f.lengthOffset);
    }
    return 0;
}

// ---- the host ----

int32_t hostSetMedia(Call& c)
{
    const uint32_t index = c.in.u32();
    const bool inserted = c.in.u8() != 0;
    if (c.in.bad)
        return kIOReturnBadArgument;
    const IOReturn r = c.session.host.setMedia(index, inserted);
    // Only an unknown drive returns before the log line. Other failures are logged as a card that
    // moved without its state being saved, and the peer still gets the error.
    if (r == kIOReturnNotFound)
        return r;
    IOLog("qxkernd: drive %u: card %s%s\n", index, inserted ? "inserted" : "removed",
          r == kIOReturnSuccess ? "" : " (card.json not saved)");
    return r;
}

// A fault as card.json writes it: opcode (number or "0x.." text), nth, count, and either sense
// [key, asc, ascq] or transport "timeout" / "failure".
bool parseFaultJson(const nlohmann::json& j, qx::drive::Fault* f);

// Any value of a wrong type is refused (nlohmann's getters throw on one).
bool parseFault(const std::string& text, qx::drive::Fault* f)
{
    try {
        // With exceptions off, malformed text parses to a discarded value, which fails the
        // is_object() test. The catch is for a member of the wrong type, such as a string for nth.
        return parseFaultJson(nlohmann::json::parse(text, nullptr, false), f);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool parseFaultJson(const nlohmann::json& j, qx::drive::Fault* f)
{
    if (!j.is_object() || !j.contains("opcode"))
        return false;
    const auto& op = j["opcode"];
    // 256 is past the range, so an opcode that is neither an unsigned number nor text fails the
    // test below. Text may carry a base prefix: "0x2A" gives 42.
    unsigned long opcode = 256;
    if (op.is_number_unsigned())
        opcode = op.get<unsigned long>();
    else if (op.is_string())
        opcode = std::strtoul(op.get<std::string>().c_str(), nullptr, 0);
    if (opcode > 0xFF)
        return false;
    f->opcode = static_cast<uint8_t>(opcode);
    f->nth = j.value("nth", 1u);
    f->count = j.value("count", 1u);
    const std::string transport = j.value("transport", "");
    if (transport == "timeout") {
        f->kind = qx::drive::Fault::Kind::Timeout;
    } else if (transport == "failure") {
        f->kind = qx::drive::Fault::Kind::TransportFailure;
    } else {
        // Reached for an absent transport or an unknown one. The unknown one is refused; without a
        // transport the list must hold three numbers up to 255, so [3, 17, 0] gives key 3, asc 17
        // and ascq 0, and a missing list fails by its size.
        const auto sense = j.value("sense", nlohmann::json::array());
        if (!transport.empty() || sense.size() != 3)
            return false;
        for (const auto& b : sense)
            if (!b.is_number_unsigned() || b.get<unsigned>() > 0xFF)
                return false;
        f->kind = qx::drive::Fault::Kind::Sense;
        f->key = sense[0].get<uint8_t>();
        f->asc = sense[1].get<uint8_t>();
        f->ascq = sense[2].get<uint8_t>();
    }
    // Both counts start at 1, so a zero is refused. The fault may be partly filled on a false
    // return, and hostDriveScript uses it only after success.
    return f->nth >= 1 && f->count >= 1;
}

int32_t hostDriveScript(Call& c)
{
    // All four values are in every request. A fault uses only the text; a busy script takes the
    // text as the operation's name and the number as its polls.
    const uint32_t index = c.in.u32();
    const uint8_t kind = c.in.u8();
    const std::string text = c.in.str();
    const uint32_t number = c.in.u32();
    if (c.in.bad)
        return kIOReturnBadArgument;
    qx::drive::SimulatedDrive* drive = c.session.host.simulatedDrive(index);
    if (!drive)
        return kIOReturnNotFound;
    if (kind == kHostScriptFault) {
        qx::drive::Fault f;
        if (!parseFault(text, &f))
            return kIOReturnBadArgument;
        if (!drive->addFault(f))
            return kIOReturnNotWritable;
        IOLog("qxkernd: drive %u: fault on opcode %02x added\n", index, f.opcode);
        return kIOReturnSuccess;
    }
    if (kind == kHostScriptBusy) {
        static const std::pair<const char*, qx::drive::LongOperation> kOps[] = {
            {"format", qx::drive::LongOperation::Format},
            {"salvage", qx::drive::LongOperation::Salvage},
            {"firmware", qx::drive::LongOperation::Firmware}};
        for (const auto& [name, op] : kOps)
            if (text == name)
                return drive->setBusyPolls(op, number) ? kIOReturnSuccess : kIOReturnNotWritable;
    }
    return kIOReturnBadArgument;
}

} // namespace

const std::vector<Operation>& operations()
{
    constexpr int32_t kTooLarge = kIOReturnMessageTooLarge;
    constexpr int32_t kRefused = kIOReturnNotPrivileged;
    // A row holds the operation, its handler, who may call it, the result for a refused caller and
    // the result for an oversized reply. Rows must stay in ascending order of operation, because
    // findOperation() does a binary search. The error columns follow the kind of result the
    // handler returns: IOKit codes for some, errno values for others.
    static const std::vector<Operation> table{
        {kOpRegistryMatch, registryMatch, Caller::Anyone, kRefused, kTooLarge},
        {kOpRegistryProperties, registryProperties, Caller::Anyone, kRefused, kTooLarge},
        {kOpRegistryEntry, registryEntry, Caller::Anyone, kRefused, kTooLarge},
        {kOpRegistryDump, registryDump, Caller::Anyone, kRefused, kTooLarge},
        {kOpAddNotification, addNotification, Caller::Anyone, kRefused, kTooLarge},
        {kOpRemoveNotification, removeNotification, Caller::Anyone, kRefused, kTooLarge},
        {kOpAddInterest, addInterest, Caller::Anyone, kRefused, kTooLarge},
        {kOpServiceOpen, serviceOpen, Caller::Anyone, kRefused, kTooLarge},
        {kOpServiceClose, serviceClose, Caller::Anyone, kRefused, kTooLarge},
        {kOpCallMethod, callMethod, Caller::Anyone, kRefused, kTooLarge},
        {kOpBSDIoctl, bsdIoctl, Caller::Anyone, EACCES, EMSGSIZE},
        {kOpBSDIoctlFields, bsdIoctlFields, Caller::Anyone, EACCES, EMSGSIZE},
        {kOpSysctlByName, sysctlByName, Caller::Anyone, EPERM, EMSGSIZE},
        {kOpMount, fsMount, Caller::Anyone, EPERM, EMSGSIZE},
        {kOpUnmount, fsUnmount, Caller::Anyone, EPERM, EMSGSIZE},
        {kOpVfsByName, vfsByName, Caller::Anyone, EPERM, EMSGSIZE},
        {kOpModuleStop, moduleStop, Caller::Anyone, EPERM, EMSGSIZE},
        {kOpVolumeName, volumeName, Caller::Anyone, EPERM, EMSGSIZE},
        {kOpHostSetMedia, hostSetMedia, Caller::HostUser, kRefused, kTooLarge},
        {kOpHostDriveScript, hostDriveScript, Caller::HostUser, kRefused, kTooLarge},
    };
    return table;
}

} // namespace qx::control
