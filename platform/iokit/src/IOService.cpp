/*
 * Carries a service through its life: attach to a provider, start, register, be opened, terminate.
 * registerService() sets state bits, tells matching notifiers and lets matchDrivers() start one
 * driver per match category; terminate() marks the service and its orphaned clients inactive, then
 * stops and detaches them from the leaves up. State bits, notifiers and personalities share the
 * registry lock, which deliver(), matchDrivers() and messageClients() give up before they call
 * handlers or drivers. Services, personalities and notifications are all compared through
 * passiveMatch().
 */
#include "IOService.h"

#include "IOUserClient.h"
#include "RegistryLock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>

using qx::iokit::registryLock;
using Guard = std::lock_guard<std::recursive_mutex>;

const char* const gIOPublishNotification = "IOServicePublish";
const char* const gIOFirstPublishNotification = "IOServiceFirstPublish";
const char* const gIOMatchedNotification = "IOServiceMatched";
const char* const gIOFirstMatchNotification = "IOServiceFirstMatch";
const char* const gIOTerminatedNotification = "IOServiceTerminate";
const char* const gIOGeneralInterest = "IOGeneralInterest";

namespace {

// Life-cycle bits held in state_. stop() clears kStarted; the code here clears none of the others,
// so a service that became inactive stays inactive, and the two First bits let their notifications
// go out once per service.
enum : uint32_t {
    kRegistered = 1u << 0,
    kMatched = 1u << 1,
    kInactive = 1u << 2,
    kFirstPublished = 1u << 3,
    kFirstMatched = 1u << 4,
    kStarted = 1u << 5,
};

// disable() can be undone by enable(), but removed is final. Both flags are atomic because live()
// is tested without the registry lock while handlers are being called.
struct Notifier : IONotifier {
    std::atomic<bool> enabled{true};
    std::atomic<bool> removed{false};
    void disable() override { enabled = false; }
    void enable() override { enabled = true; }
    bool live() const { return enabled && !removed; }
};

struct MatchNotifier : Notifier {
    std::string type;
    OSValueDictionary matching;
    IOServiceMatchingNotificationHandler handler;
    void remove() override;
};

struct InterestNotifier : Notifier {
    IOService* service = nullptr; // not retained: the entry is dropped when the service is freed
    IOServiceInterestHandler handler;
    void remove() override;
};

// Everything below is guarded by the registry lock.
std::vector<std::shared_ptr<MatchNotifier>>& matchNotifiers()
{
    static std::vector<std::shared_ptr<MatchNotifier>> v;
    return v;
}

std::map<const IOService*, std::vector<std::shared_ptr<InterestNotifier>>>& interestNotifiers()
{
    static std::map<const IOService*, std::vector<std::shared_ptr<InterestNotifier>>> m;
    return m;
}

std::vector<OSValueDictionary>& personalities()
{
    // A function-local static is built on first use, so the table exists even when another source
    // file adds a personality from a static initialiser, whatever order the files are initialised
    // in.
    static std::vector<OSValueDictionary> v;
    return v;
}

void MatchNotifier::remove()
{
    Guard g(registryLock());
    // exchange() lets just the first call go on to the erase, so a repeated remove() on a notifier
    // that still exists does nothing.
    if (removed.exchange(true))
        return;
    auto& v = matchNotifiers();
    // The table owns a reference, so this erase may destroy the notifier itself. Nothing after it
    // may touch a member.
    v.erase(std::remove_if(v.begin(), v.end(), [this](const auto& n) { return n.get() == this; }), v.end());
}

void InterestNotifier::remove()
{
    Guard g(registryLock());
    if (removed.exchange(true))
        return;
    auto it = interestNotifiers().find(service);
    if (it == interestNotifiers().end())
        return;
    // The list stays in the map even when it runs empty; IOService::free() drops it along with the
    // service.
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [this](const auto& n) { return n.get() == this; }), v.end());
}

// Gives null both for a missing key and for a value that is not a string, so callers need one
// test. The pointer refers into the dictionary and lasts no longer than the entry does.
const std::string* stringAt(const OSValueDictionary& d, const char* key)
{
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.getString();
}

} // namespace

// The parts of IOService that reach its private state from free functions.
class IOServiceCore {
public:
    static uint32_t state(const IOService* s)
    {
        Guard g(registryLock());
        return s->state_;
    }
    // Sets the bits and returns the state from before, which makes it a test-and-set: if two
    // threads set kInactive, one of them sees the bit clear in the result and knows it was first.
    static uint32_t setState(IOService* s, uint32_t bits)
    {
        Guard g(registryLock());
        const uint32_t before = s->state_;
        s->state_ |= bits;
        return before;
    }
    static void clearState(IOService* s, uint32_t bits)
    {
        Guard g(registryLock());
        s->state_ &= ~bits;
    }

    // Calls every live matching notifier of `type` whose dictionary `service` satisfies.
    static void deliver(const char* type, IOService* service)
    {
        // The notifiers are copied under the lock and called without it, so a handler may add or
        // remove notifiers without disturbing this loop. The shared pointers keep a notifier alive
        // even if it is removed meanwhile.
        std::vector<std::shared_ptr<MatchNotifier>> snapshot;
        {
            Guard g(registryLock());
            for (const auto& n : matchNotifiers())
                if (n->type == type)
                    snapshot.push_back(n);
        }
        // A handler may drop the last outside reference to the service, so one is held here until
        // the loop ends.
        OSPtr<IOService> hold(service);
        // live() is tested just before each call, since an earlier handler may have disabled or
        // removed a later notifier in the copy.
        for (const auto& n : snapshot)
            if (n->live() && service->passiveMatch(n->matching))
                n->handler(service, n.get());
    }

    static void matchDrivers(IOService* provider)
    {
        std::vector<OSValueDictionary> candidates;
        {
            Guard g(registryLock());
            candidates = personalities();
        }
        // The whole personality goes to passiveMatch(), so keys it does not know, such as the
        // class and the probe score, end up in matchPropertyTable(). The base version accepts
        // them; an override must be ready to see them. A personality without a provider class is
        // dropped, as it would otherwise fit too widely.
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const OSValueDictionary& p) {
                                            return !p.count(kIOProviderClassKey) || !provider->passiveMatch(p);
                                        }),
                         candidates.end());
        auto score = [](const OSValueDictionary& p) {
            auto it = p.find(kIOProbeScoreKey);
            return it == p.end() ? 0 : static_cast<int32_t>(it->second.getNumber().value_or(0));
        };
        // Highest score first, and the stable sort keeps equal scores in the order they were
        // added: scores 0, 1000, 0 are tried as 1000, first 0, second 0. A missing or non-numeric
        // score counts as 0.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](const auto& a, const auto& b) { return score(a) > score(b); });

        // A category a driver already serves (the provider registered again) is not matched again.
        std::set<std::string> categoriesDone;
        for (auto& c : provider->getClients()) {
            // Clients that carry no class property are passed over, so they do not occupy a
            // category. An inactive driver does not either, which lets a replacement be matched.
            if (!c->hasProperty(kIOClassKey) || c->isInactive())
                continue;
            const OSValue category = c->getProperty(kIOMatchCategoryKey);
            categoriesDone.insert(category.getString() ? *category.getString() : "IODefaultMatchCategory");
        }
        // Each category gets at most one driver. A candidate that fails at any step leaves its
        // category open, so the next lower score is tried.
        for (const OSValueDictionary& p : candidates) {
            const std::string* category = stringAt(p, kIOMatchCategoryKey);
            const std::string cat = category ? *category : "IODefaultMatchCategory";
            if (categoriesDone.count(cat))
                continue;
            // Checked again for each candidate, because starting the previous driver may have
            // terminated the provider.
            if (provider->isInactive())
                return;
            const std::string* className = stringAt(p, kIOClassKey);
            OSObject* obj = className ? OSMetaClass::allocClassWithName(*className) : nullptr;
            IOService* driver = OSDynamicCast(IOService, obj);
            if (!driver) {
                std::fprintf(stderr, "IOService: personality names no service class (%s)\n",
                             className ? className->c_str() : "no IOClass");
                // The class exists but is not a service, so the object just allocated has to be
                // given back.
                if (obj)
                    obj->release();
                continue;
            }
            if (!driver->init(&p) || !driver->attach(provider)) {
                driver->release();
                continue;
            }
            int32_t probeScore = score(p);
            // The driver is attached before probe() and start(), so both can reach the provider
            // through the registry. Failure must therefore undo the link as well as the
            // allocation.
            if (!driver->probe(provider, &probeScore) || !driver->start(provider)) {
                driver->detach(provider);
                driver->release();
                continue;
            }
            categoriesDone.insert(cat);
            driver->release(); // the link to the provider keeps it
        }
    }
};

OSDefineMetaClassAndStructors(IOService, IORegistryEntry)

IOService* IOService::probe(IOService*, int32_t*)
{
    return this;
}

bool IOService::start(IOService*)
{
    IOServiceCore::setState(this, kStarted);
    return true;
}

void IOService::stop(IOService*)
{
    IOServiceCore::clearState(this, kStarted);
}

bool IOService::attach(IOService* provider)
{
    if (!provider || provider->isInactive())
        return false;
    // The link in the service plane is what getProvider(), getClients() and terminate() follow. An
    // inactive provider is refused, since its clients may already have been collected for
    // teardown.
    return attachToParent(provider, gIOServicePlane);
}

void IOService::detach(IOService* provider)
{
    detachFromParent(provider, gIOServicePlane);
}

IOService* IOService::getProvider() const
{
    return OSDynamicCast(IOService, getParentEntry(gIOServicePlane));
}

IOService* IOService::getClient() const
{
    return OSDynamicCast(IOService, getChildEntry(gIOServicePlane));
}

std::vector<OSPtr<IOService>> IOService::getProviders() const
{
    std::vector<OSPtr<IOService>> out;
    for (auto& e : getParents(gIOServicePlane))
        if (auto* s = OSDynamicCast(IOService, e.get()))
            out.emplace_back(s);
    return out;
}

std::vector<OSPtr<IOService>> IOService::getClients() const
{
    std::vector<OSPtr<IOService>> out;
    for (auto& e : getChildren(gIOServicePlane))
        if (auto* s = OSDynamicCast(IOService, e.get()))
            out.emplace_back(s);
    return out;
}

void IOService::registerService(IOOptionBits)
{
    // Handlers and drivers called below may release this service, so a reference is held to the
    // end.
    OSPtr<IOService> self(this);
    uint32_t before;
    {
        // The inactive test and the setting of the bits share one lock, so terminate() cannot mark
        // the service between them. setState() takes the same lock again, which works because the
        // mutex is recursive.
        Guard g(registryLock());
        if (state_ & kInactive)
            return;
        before = IOServiceCore::setState(this, kRegistered | kFirstPublished);
    }
    IOServiceCore::deliver(gIOPublishNotification, this);
    // Registering again sends the plain publish notification once more but not the first-publish
    // one, because the old state already has kFirstPublished.
    if (!(before & kFirstPublished))
        IOServiceCore::deliver(gIOFirstPublishNotification, this);

    // Runs between the publish and matched notifications, so a matched handler sees the properties
    // that drivers set while starting, and a first-time publish handler does not.
    IOServiceCore::matchDrivers(this);

    {
        Guard g(registryLock());
        // A driver or handler may have terminated the service during matching; it is then not
        // announced as matched.
        if (state_ & kInactive)
            return;
        before = IOServiceCore::setState(this, kMatched | kFirstMatched);
    }
    IOServiceCore::deliver(gIOMatchedNotification, this);
    if (!(before & kFirstMatched))
        IOServiceCore::deliver(gIOFirstMatchNotification, this);
}

bool IOService::isRegistered() const
{
    return IOServiceCore::state(this) & kRegistered;
}

bool IOService::isInactive() const
{
    return IOServiceCore::state(this) & kInactive;
}

bool IOService::terminate(IOOptionBits)
{
    std::vector<OSPtr<IOService>> victims;
    // The old state tells whether another call got here first; that call owns the teardown and
    // this one returns false.
    if (IOServiceCore::setState(this, kInactive) & kInactive)
        return false;
    victims.emplace_back(this);
    // Phase 1: every client left without an active provider goes too.
    for (size_t i = 0; i < victims.size(); ++i) {
        // victims grows while it is walked, which spreads the search level by level. For a chain
        // A, B, C with terminate() on A, it becomes A, then A B, then A B C.
        for (auto& client : victims[i]->getClients()) {
            if (client->isInactive())
                continue;
            const auto providers = client->getProviders();
            // A client with one dying and one active provider is not orphaned: it stays active and
            // merely loses its link to the dying one in phase 2.
            const bool orphaned = std::all_of(providers.begin(), providers.end(),
                                              [](const OSPtr<IOService>& p) { return p->isInactive(); });
            if (orphaned && !(IOServiceCore::setState(client.get(), kInactive) & kInactive))
                victims.push_back(client);
        }
    }
    // Messages and notifications go out for every victim before any link is cut, so handlers can
    // still walk the registry around the dying services.
    for (auto& v : victims)
        v->messageClients(kIOMessageServiceIsTerminated);
    for (auto& v : victims)
        if (IOServiceCore::state(v.get()) & kRegistered)
            IOServiceCore::deliver(gIOTerminatedNotification, v.get());
    // Phase 2: leaves first, each closes what it has open, stops and leaves its providers.
    for (auto it = victims.rbegin(); it != victims.rend(); ++it) {
        // A client joins the list only after its providers are inactive, so the reverse order
        // stops it before the victims it depends on: C, then B, then A.
        IOService* v = it->get();
        for (auto& p : v->getProviders()) {
            // Closed on the client's behalf before stop(), so a driver that closes its provider in
            // stop() finds nothing left to do there.
            if (p->isOpen(v))
                p->close(v);
            // IOService::stop() clears kStarted, so a driver that passes stop() on to it is
            // stopped once even if it has several providers.
            if (IOServiceCore::state(v) & kStarted)
                v->stop(p.get());
            v->detach(p.get());
        }
        // The clients left at this point are mainly those that survive through another provider;
        // terminated ones have normally detached in an earlier turn.
        for (auto& c : v->getClients())
            c->detach(v);
        v->detachAll();
    }
    return true;
}

bool IOService::open(IOService* forClient, IOOptionBits options, void* arg)
{
    if (!forClient || isInactive())
        return false;
    // Subclass overrides of handleOpen(), handleClose() and handleIsOpen() run with this lock
    // held. It is recursive, so they may call isOpen() on the same service.
    std::lock_guard<std::recursive_mutex> g(lock_);
    return handleOpen(forClient, options, arg);
}

void IOService::close(IOService* forClient, IOOptionBits options)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Closing for a client that is not open is a no-op, which makes a second close harmless.
    if (forClient && handleIsOpen(forClient))
        handleClose(forClient, options);
}

bool IOService::isOpen(const IOService* forClient) const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return handleIsOpen(forClient);
}

// Admits one opener at a time. After A opens, B is refused, while A opening again succeeds without
// a second entry, so a single close ends it.
bool IOService::handleOpen(IOService* forClient, IOOptionBits, void*)
{
    if (openers_.empty()) {
        openers_.push_back(forClient);
        return true;
    }
    return openers_.front() == forClient;
}

void IOService::handleClose(IOService* forClient, IOOptionBits)
{
    openers_.erase(std::remove(openers_.begin(), openers_.end(), forClient), openers_.end());
}

bool IOService::handleIsOpen(const IOService* forClient) const
{
    // Null asks whether anyone has the service open, instead of one given client.
    if (!forClient)
        return !openers_.empty();
    return std::find(openers_.begin(), openers_.end(), forClient) != openers_.end();
}

IOReturn IOService::message(uint32_t type, IOService*, void*)
{
    switch (type) {
    case kIOMessageServiceIsTerminated:
    case kIOMessageServicePropertyChange:
        return kIOReturnSuccess;
    default:
        return kIOReturnUnsupported;
    }
}

IOReturn IOService::messageClient(uint32_t type, IOService* client, void* argument)
{
    if (!client)
        return kIOReturnBadArgument;
    return client->message(type, this, argument);
}

// Clients hear the message first, then the interest handlers, from a copy taken under the lock so
// that they run without it. Individual results are dropped and success is returned.
IOReturn IOService::messageClients(uint32_t type, void* argument)
{
    OSPtr<IOService> self(this);
    for (auto& c : getClients())
        c->message(type, this, argument);
    std::vector<std::shared_ptr<InterestNotifier>> snapshot;
    {
        Guard g(registryLock());
        auto it = interestNotifiers().find(this);
        if (it != interestNotifiers().end())
            snapshot = it->second;
    }
    for (auto& n : snapshot)
        if (n->live())
            n->handler(type, this, argument);
    return kIOReturnSuccess;
}

// The returned pointer is not a reference for the caller: the table owns the notifier, which goes
// away on remove() or when the service is freed. Types other than general interest give null.
IONotifier* IOService::registerInterest(const char* typeOfInterest, IOServiceInterestHandler handler)
{
    if (!typeOfInterest || std::string(typeOfInterest) != gIOGeneralInterest || !handler)
        return nullptr;
    auto n = std::make_shared<InterestNotifier>();
    n->service = this;
    n->handler = std::move(handler);
    Guard g(registryLock());
    interestNotifiers()[this].push_back(n);
    return n.get();
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, uint32_t type,
                                  const OSValueDictionary* properties, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    if (isInactive())
        return kIOReturnNotAttached;
    // The property names the user client class to allocate, so a service without it, or with a
    // non-string value, does not support user clients.
    const OSValue cls = getProperty(kIOUserClientClassKey);
    if (!cls.getString())
        return kIOReturnUnsupported;
    OSObject* obj = OSMetaClass::allocClassWithName(*cls.getString());
    IOUserClient* client = OSDynamicCast(IOUserClient, obj);
    if (!client) {
        std::fprintf(stderr, "IOService: %s names no user client class\n", cls.getString()->c_str());
        if (obj)
            obj->release();
        return kIOReturnUnsupported;
    }
    if (!client->initWithTask(owningTask, securityID, type, properties)) {
        client->release();
        return kIOReturnBadArgument;
    }
    if (!client->attach(this)) {
        client->release();
        return kIOReturnNotAttached;
    }
    // Each failure undoes the steps before it, here the link and the allocation. On success the
    // allocation reference is not released, unlike in matchDrivers(): it passes to the caller.
    if (!client->start(this)) {
        client->detach(this);
        client->release();
        return kIOReturnError;
    }
    *handler = client;
    return kIOReturnSuccess;
}

// Every key present must hold, so an empty dictionary fits any service. Keys not handled here are
// gathered and judged together by matchPropertyTable().
bool IOService::passiveMatch(const OSValueDictionary& matching) const
{
    OSValueDictionary others;
    for (const auto& [key, value] : matching) {
        if (key == kIOProviderClassKey) {
            const std::string* name = value.getString();
            // metaCast() accepts superclasses too, so asking for a base class also finds services
            // of classes derived from it.
            if (!name || !metaCast(name->c_str()))
                return false;
        } else if (key == kIONameMatchKey) {
            const std::string name = getName();
            bool any = false;
            if (const std::string* s = value.getString())
                any = *s == name;
            else if (const OSValueArray* a = value.getArray())
                any = std::any_of(a->begin(), a->end(), [&](const OSValue& v) { return v.getString() && *v.getString() == name; });
            if (!any)
                return false;
        } else if (key == kIOPropertyMatchKey) {
            // All pairs in one dictionary must be equal to the service's properties, but an array
            // needs just one fitting dictionary: [{a:1, b:2}, {c:3}] matches a service that has
            // only c=3.
            auto matchAll = [&](const OSValue& d) {
                const OSValueDictionary* dict = d.getDictionary();
                if (!dict)
                    return false;
                for (const auto& [k, v] : *dict)
                    if (getProperty(k) != v)
                        return false;
                return true;
            };
            bool any = false;
            if (const OSValueArray* a = value.getArray())
                any = std::any_of(a->begin(), a->end(), matchAll);
            else
                any = matchAll(value);
            if (!any)
                return false;
        } else if (key == kIORegistryEntryIDKey) {
            // A value that is not a number yields an empty optional, which never equals an ID, so
            // it fails to match.
            if (value.getNumber() != getRegistryEntryID())
                return false;
        } else if (key == kIOBSDNameKey) {
            if (getProperty(kIOBSDNameKey) != value)
                return false;
        } else {
            others.emplace(key, value);
        }
    }
    if (others.empty())
        return true;
    int32_t score = 0;
    return matchPropertyTable(others, &score);
}

bool IOService::matchPropertyTable(const OSValueDictionary&, int32_t*) const
{
    return true;
}

OSValueDictionary IOService::serviceMatching(const std::string& className)
{
    return {{kIOProviderClassKey, OSValue::string(className)}};
}

OSValueDictionary IOService::nameMatching(const std::string& name)
{
    return {{kIONameMatchKey, OSValue::string(name)}};
}

OSValueDictionary IOService::propertyMatching(const std::string& key, const OSValue& value)
{
    return {{kIOPropertyMatchKey, OSValue::dictionary({{key, value}})}};
}

OSValueDictionary IOService::bsdNameMatching(const std::string& bsdName)
{
    return {{kIOProviderClassKey, OSValue::string("IOMedia")}, {kIOBSDNameKey, OSValue::string(bsdName)}};
}

std::vector<OSPtr<IOService>> IOService::getMatchingServices(const OSValueDictionary& matching)
{
    std::vector<OSPtr<IOService>> out;
    for (auto& e : IORegistryEntry::allEntries(gIOServicePlane)) {
        auto* s = OSDynamicCast(IOService, e.get());
        // Services that are attached but not yet registered stay hidden, as do terminated ones
        // that are still linked.
        if (s && s->isRegistered() && !s->isInactive() && s->passiveMatch(matching))
            out.emplace_back(s);
    }
    return out;
}

IONotifier* IOService::addMatchingNotification(const char* type, const OSValueDictionary& matching,
                                               IOServiceMatchingNotificationHandler handler)
{
    static const char* const kinds[] = {gIOPublishNotification, gIOFirstPublishNotification, gIOMatchedNotification,
                                        gIOFirstMatchNotification, gIOTerminatedNotification};
    const char* kind = nullptr;
    // Text is compared once, and kind then points at one of the constants, which is what makes the
    // pointer comparisons further down valid.
    for (const char* k : kinds)
        if (type && std::string(type) == k)
            kind = k;
    if (!kind || !handler)
        return nullptr;
    auto n = std::make_shared<MatchNotifier>();
    n->type = kind;
    n->matching = matching;
    n->handler = std::move(handler);
    {
        // The notifier is listed before existing services are scanned, so one that registers in
        // between is not missed.
        Guard g(registryLock());
        matchNotifiers().push_back(n);
    }
    if (kind != gIOTerminatedNotification) {
        // Services already present are replayed to the new handler, for the First types as well.
        // The matched types need kMatched, the publish types kRegistered; termination has nothing
        // to replay.
        const uint32_t need = (kind == gIOMatchedNotification || kind == gIOFirstMatchNotification) ? kMatched : kRegistered;
        for (auto& s : getMatchingServices(matching)) {
            // The handler may disable or remove its own notifier, and the replay then stops.
            if (!n->live())
                break;
            if (IOServiceCore::state(s.get()) & need)
                n->handler(s.get(), n.get());
        }
    }
    return n.get();
}

IOService* IOService::getResourceService()
{
    static IOService* resources = [] {
        auto* r = new IOService;
        r->init();
        r->setName("IOResources");
        r->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
        // The registry link keeps the object from here on, so the allocation reference can go.
        r->release();
        r->registerService();
        return r;
    }();
    return resources;
}

void IOService::addPersonality(const OSValueDictionary& personality)
{
    Guard g(registryLock());
    // Adding does not start matching. A provider that is already registered meets the new
    // personality when it registers again.
    personalities().push_back(personality);
}

void IOService::removePersonalities(const std::string& ioClass)
{
    Guard g(registryLock());
    auto& v = personalities();
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const OSValueDictionary& p) {
                               // Only the table entries go; drivers already started from them keep
                               // running.
                               const std::string* c = stringAt(p, kIOClassKey);
                               return c && *c == ioClass;
                           }),
            v.end());
}

void IOService::free()
{
    {
        Guard g(registryLock());
        // Entries are keyed by address, so this one must go before the memory is reused, or a
        // later service at the same address would inherit its handlers.
        auto it = interestNotifiers().find(this);
        if (it != interestNotifiers().end()) {
            for (auto& n : it->second)
                n->removed = true;
            interestNotifiers().erase(it);
        }
    }
    IORegistryEntry::free();
}
