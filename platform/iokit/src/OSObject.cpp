/*
 * Keeps a table of classes by name and ends the life of reference-counted objects. Constructing an
 * OSMetaClass enters it in the table, which lookup and allocation by name then search under the
 * same lock. Subclass checks need no lock, as they only follow the superclass pointers from the
 * class upwards.
 */
#include "OSObject.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct MetaClassTable {
    std::mutex lock;
    std::map<std::string, const OSMetaClass*> byName;
};

MetaClassTable& table()
{
    // Built on first use, because metaclasses are global objects and one in another source file
    // may be constructed before the globals of this one.
    static MetaClassTable t;
    return t;
}

} // namespace

const OSMetaClass OSObject::gMetaClass("OSObject", nullptr, nullptr);

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, OSObject* (*alloc)())
    : name_(className), super_(superClass), alloc_(alloc)
{
    MetaClassTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.byName.emplace(className, this).second) {
        std::fprintf(stderr, "OSMetaClass: class %s is defined twice\n", className);
        std::abort();
    }
}

bool OSMetaClass::isSubclassOf(const OSMetaClass* other) const
{
    // The walk starts at the class itself, so a class counts as its own subclass.
    for (const OSMetaClass* m = this; m; m = m->super_)
        if (m == other)
            return true;
    return false;
}

bool OSMetaClass::isSubclassOf(const std::string& className) const
{
    for (const OSMetaClass* m = this; m; m = m->super_)
        if (className == m->name_)
            return true;
    return false;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const std::string& className)
{
    MetaClassTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byName.find(className);
    return it == t.byName.end() ? nullptr : it->second;
}

OSObject* OSMetaClass::allocClassWithName(const std::string& className)
{
    const OSMetaClass* m = getMetaClassWithName(className);
    return m ? m->alloc() : nullptr;
}

void OSObject::release() const
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire and release ordering makes writes by other former holders visible before free()
    // runs.
    const int before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        const_cast<OSObject*>(this)->free();
    else if (before <= 0) {
        std::fprintf(stderr, "OSObject: release of a freed %s\n", getMetaClass()->getClassName());
        std::abort();
    }
}

void OSObject::free()
{
    delete this;
}
