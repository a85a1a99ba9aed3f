/*
 * Implements a graph of named, reference-counted entries that carry properties and are linked as
 * parents and children, separately in each plane. One recursive registry lock guards the
 * properties, the links and the table of live entries, so methods can call each other while
 * holding it. Every link is stored on both sides and each side retains the other, which keeps both
 * entries alive until detachFromParent() removes the pair. Lookups that return OSPtr hand out
 * retained snapshots, while getParentEntry() and getChildEntry() return plain pointers.
 */
#include "IORegistryEntry.h"

#include "RegistryLock.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

namespace qx::iokit {
std::recursive_mutex& registryLock()
{
    // A function-local static is built on first use, so entries created during static
    // initialisation of other sources can already lock it.
    static std::recursive_mutex m;
    return m;
}
} // namespace qx::iokit

using qx::iokit::registryLock;
using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

const IORegistryPlane servicePlane("IOService");
const IORegistryPlane powerPlane("IOPower");

std::atomic<uint64_t> nextID{0x100000100};

// Live entries by id (not retained; an entry leaves the table when freed).
std::map<uint64_t, IORegistryEntry*>& liveEntries()
{
    static std::map<uint64_t, IORegistryEntry*> m;
    return m;
}

} // namespace

const IORegistryPlane* const gIOServicePlane = &servicePlane;
const IORegistryPlane* const gIOPowerPlane = &powerPlane;

// Planes are compared by address elsewhere, so a name has to be turned into one of the two static
// objects here. An unknown name gives null, which attachToParent() refuses.
const IORegistryPlane* IORegistryPlane::getPlane(const std::string& name)
{
    if (name == servicePlane.getName())
        return &servicePlane;
    if (name == powerPlane.getName())
        return &powerPlane;
    return nullptr;
}

// The link lists of one entry, keyed by plane. An entry in someone's parents list must also appear
// in that parent's children list for the same plane; detachFromParent() relies on this when it
// erases both.
struct IORegistryEntry::Links {
    struct PlaneLinks {
        std::vector<IORegistryEntry*> parents; // each retained
        std::vector<IORegistryEntry*> children; // each retained
    };
    std::map<const IORegistryPlane*, PlaneLinks> planes;
};

OSDefineMetaClassAndStructors(IORegistryEntry, OSObject)

IORegistryEntry::IORegistryEntry() : id_(nextID++), links_(new Links)
{
    Guard g(registryLock());
    liveEntries()[id_] = this;
}

bool IORegistryEntry::init(const OSValueDictionary* properties)
{
    Guard g(registryLock());
    if (properties)
        properties_ = *properties;
    return true;
}

void IORegistryEntry::free()
{
    {
        Guard g(registryLock());
        // Erased under the lock before the memory goes, so fromID() cannot reach a destroyed
        // entry. Deleting the links releases nobody: a linked entry is retained by its neighbour,
        // so the count can only reach zero once the links are gone.
        liveEntries().erase(id_);
        delete links_;
        links_ = nullptr;
    }
    OSObject::free();
}

IORegistryEntry* IORegistryEntry::getRegistryRoot()
{
    // The creating reference is never released, so the root outlives every detach.
    static IORegistryEntry* root = [] {
        auto* r = new IORegistryEntry;
        r->init();
        r->setName("Root");
        return r;
    }();
    return root;
}

std::string IORegistryEntry::getName() const
{
    Guard g(registryLock());
    return name_.empty() ? std::string(getMetaClass()->getClassName()) : name_;
}

void IORegistryEntry::setName(const std::string& name)
{
    Guard g(registryLock());
    name_ = name;
}

bool IORegistryEntry::setProperty(const std::string& key, const OSValue& value)
{
    // Refusing a none value keeps getProperty() unambiguous: an empty OSValue from it means that
    // the key is absent.
    if (key.empty() || value.isNone())
        return false;
    Guard g(registryLock());
    properties_[key] = value;
    return true;
}

// Without this overload a string literal would convert to bool rather than to std::string. A null
// pointer is refused.
bool IORegistryEntry::setProperty(const std::string& key, const char* string)
{
    return string && setProperty(key, OSValue::string(string));
}

bool IORegistryEntry::setProperty(const std::string& key, const std::string& string)
{
    return setProperty(key, OSValue::string(string));
}

bool IORegistryEntry::setProperty(const std::string& key, bool value)
{
    return setProperty(key, OSValue::boolean(value));
}

bool IORegistryEntry::setProperty(const std::string& key, uint64_t number, unsigned bits)
{
    return setProperty(key, OSValue::number(number, bits));
}

void IORegistryEntry::removeProperty(const std::string& key)
{
    Guard g(registryLock());
    properties_.erase(key);
}

OSValue IORegistryEntry::getProperty(const std::string& key) const
{
    Guard g(registryLock());
    auto it = properties_.find(key);
    return it == properties_.end() ? OSValue() : it->second;
}

bool IORegistryEntry::hasProperty(const std::string& key) const
{
    Guard g(registryLock());
    return properties_.count(key) != 0;
}

OSValueDictionary IORegistryEntry::dictionaryWithProperties() const
{
    Guard g(registryLock());
    return properties_;
}

namespace {

// Searches upwards through all parents, depth first. It ends because attachToParent() never lets a
// loop form.
bool isAncestor(const IORegistryEntry* candidate, const IORegistryEntry* of, const IORegistryPlane* plane)
{
    for (const auto& p : of->getParents(plane)) {
        if (p.get() == candidate || isAncestor(candidate, p.get(), plane))
            return true;
    }
    return false;
}

} // namespace

bool IORegistryEntry::attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane)
{
    if (!parent || !plane || parent == this)
        return false;
    Guard g(registryLock());
    if (!links_ || !parent->links_)
        return false;
    auto& mine = links_->planes[plane];
    if (std::find(mine.parents.begin(), mine.parents.end(), parent) != mine.parents.end())
        return false;
    // Keeps the plane free of loops. With B attached under A, attaching A under B finds A among
    // the parents of B and fails. The lock is held from this check to the insertion, so two
    // threads cannot close a loop between them.
    if (isAncestor(this, parent, plane))
        return false;
    parent->retain();
    mine.parents.push_back(parent);
    retain();
    parent->links_->planes[plane].children.push_back(this);
    return true;
}

bool IORegistryEntry::attachToChild(IORegistryEntry* child, const IORegistryPlane* plane)
{
    return child && child->attachToParent(this, plane);
}

void IORegistryEntry::detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane)
{
    if (!parent || !plane)
        return;
    bool linked = false;
    {
        Guard g(registryLock());
        if (!links_ || !parent->links_)
            return;
        auto& mine = links_->planes[plane].parents;
        auto it = std::find(mine.begin(), mine.end(), parent);
        if (it == mine.end())
            return;
        mine.erase(it);
        auto& theirs = parent->links_->planes[plane].children;
        // The find result is erased unchecked, which is valid because the parent was found in our
        // list and both lists change together.
        theirs.erase(std::find(theirs.begin(), theirs.end(), this));
        linked = true;
    }
    if (linked) {
        // Outside the lock: either release may free an entry.
        parent->release();
        release();
    }
}

void IORegistryEntry::detachFromChild(IORegistryEntry* child, const IORegistryPlane* plane)
{
    if (child)
        child->detachFromParent(this, plane);
}

void IORegistryEntry::detachAll()
{
    // Each detach drops a reference to this entry, so without self the last one could free it in
    // mid-loop. The loops walk copies of the lists, which detaching does not disturb.
    OSPtr<IORegistryEntry> self(this);
    for (const IORegistryPlane* plane : {gIOServicePlane, gIOPowerPlane}) {
        for (auto& p : getParents(plane))
            detachFromParent(p.get(), plane);
        for (auto& c : getChildren(plane))
            c->detachFromParent(this, plane);
    }
}

bool IORegistryEntry::inPlane(const IORegistryPlane* plane) const
{
    Guard g(registryLock());
    // The root has no parent yet belongs to every plane. Any other entry needs a parent there;
    // having children alone is not enough.
    if (this == getRegistryRoot())
        return true;
    if (!links_)
        return false;
    auto it = links_->planes.find(plane);
    return it != links_->planes.end() && !it->second.parents.empty();
}

bool IORegistryEntry::isParent(const IORegistryEntry* parent, const IORegistryPlane* plane) const
{
    Guard g(registryLock());
    if (!links_)
        return false;
    auto it = links_->planes.find(plane);
    if (it == links_->planes.end())
        return false;
    const auto& ps = it->second.parents;
    return std::find(ps.begin(), ps.end(), parent) != ps.end();
}

IORegistryEntry* IORegistryEntry::getParentEntry(const IORegistryPlane* plane) const
{
    Guard g(registryLock());
    if (!links_)
        return nullptr;
    auto it = links_->planes.find(plane);
    // Gives the parent attached longest among those still linked, without a retain, so the pointer
    // is good only while something else keeps that parent alive.
    return it == links_->planes.end() || it->second.parents.empty() ? nullptr : it->second.parents.front();
}

IORegistryEntry* IORegistryEntry::getChildEntry(const IORegistryPlane* plane) const
{
    Guard g(registryLock());
    if (!links_)
        return nullptr;
    auto it = links_->planes.find(plane);
    return it == links_->planes.end() || it->second.children.empty() ? nullptr : it->second.children.front();
}

std::vector<OSPtr<IORegistryEntry>> IORegistryEntry::getParents(const IORegistryPlane* plane) const
{
    Guard g(registryLock());
    std::vector<OSPtr<IORegistryEntry>> out;
    if (!links_)
        return out;
    auto it = links_->planes.find(plane);
    if (it != links_->planes.end())
        for (IORegistryEntry* e : it->second.parents)
            out.emplace_back(e);
    return out;
}

std::vector<OSPtr<IORegistryEntry>> IORegistryEntry::getChildren(const IORegistryPlane* plane) const
{
    Guard g(registryLock());
    std::vector<OSPtr<IORegistryEntry>> out;
    if (!links_)
        return out;
    auto it = links_->planes.find(plane);
    if (it != links_->planes.end())
        for (IORegistryEntry* e : it->second.children)
            out.emplace_back(e);
    return out;
}

std::vector<OSPtr<IORegistryEntry>> IORegistryEntry::allEntries(const IORegistryPlane* plane)
{
    Guard g(registryLock());
    std::vector<OSPtr<IORegistryEntry>> out;
    std::vector<IORegistryEntry*> seen;
    // Lists each entry before its own children and leaves out the root itself. The bare pointers
    // in seen stay valid because out retains the same entries.
    std::function<void(IORegistryEntry*)> walk = [&](IORegistryEntry* e) {
        for (auto& c : e->getChildren(plane)) {
            if (std::find(seen.begin(), seen.end(), c.get()) != seen.end())
                continue; // an entry with two parents is listed once
            seen.push_back(c.get());
            out.push_back(c);
            walk(c.get());
        }
    };
    walk(getRegistryRoot());
    return out;
}

OSPtr<IORegistryEntry> IORegistryEntry::fromID(uint64_t id)
{
    Guard g(registryLock());
    auto it = liveEntries().find(id);
    // An entry whose count has reached zero can still be in the table until free() gets the lock.
    // tryRetain() refuses it, and the id then counts as unknown.
    if (it == liveEntries().end() || !it->second->tryRetain())
        return {};
    // Adopted, because tryRetain() has already taken the reference that the OSPtr will release.
    return OSPtr<IORegistryEntry>::adopt(it->second);
}
