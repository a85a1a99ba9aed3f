// The registry: entries with names and properties, linked parent-to-child in planes.
//
// One process-wide registry with a root entry ("Root") and the planes "IOService" (providers and
// clients) and "IOPower". Links and properties are guarded by one registry lock; no callback of
// the layer ever runs under it. A link holds a reference on both of its ends, so an entry lives
// while it is attached anywhere. Left out: paths and locations in planes, and the device tree.
#pragma once

#include "IOReturn.h"
#include "OSObject.h"
#include "OSValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class IORegistryPlane {
public:
    explicit IORegistryPlane(std::string name) : name_(std::move(name)) {}
    const std::string& getName() const { return name_; }
    // A plane by its name ("IOService"), or null.
    static const IORegistryPlane* getPlane(const std::string& name);

private:
    std::string name_;
};

extern const IORegistryPlane* const gIOServicePlane;
extern const IORegistryPlane* const gIOPowerPlane;

class IORegistryEntry : public OSObject {
    OSDeclareDefaultStructors(IORegistryEntry)
public:
    IORegistryEntry();

    // Sets up the entry; `properties` (may be null) becomes its property table.
    virtual bool init(const OSValueDictionary* properties = nullptr);

    // The root of every plane.
    static IORegistryEntry* getRegistryRoot();

    uint64_t getRegistryEntryID() const { return id_; }
    // The entry's name; its class name until one is set.
    std::string getName() const;
    void setName(const std::string& name);

    // Properties. set/remove never send messages: the owner sends them when it wants to.
    bool setProperty(const std::string& key, const OSValue& value);
    bool setProperty(const std::string& key, const char* string);
    bool setProperty(const std::string& key, const std::string& string);
    bool setProperty(const std::string& key, bool value);
    bool setProperty(const std::string& key, uint64_t number, unsigned bits);
    void removeProperty(const std::string& key);
    // A copy of the property, or a value of Kind::None when absent.
    OSValue getProperty(const std::string& key) const;
    bool hasProperty(const std::string& key) const;
    OSValueDictionary dictionaryWithProperties() const;

    // Links. attachToParent links this entry below `parent` in `plane`; false when the link
    // exists already or would make a loop.
    virtual bool attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane);
    virtual void detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane);
    bool attachToChild(IORegistryEntry* child, const IORegistryPlane* plane);
    void detachFromChild(IORegistryEntry* child, const IORegistryPlane* plane);
    // Removes every link of this entry in every plane.
    void detachAll();

    bool inPlane(const IORegistryPlane* plane) const;
    bool isParent(const IORegistryEntry* parent, const IORegistryPlane* plane) const;
    // First parent / child in the plane (the earliest attached), or null. Not retained.
    IORegistryEntry* getParentEntry(const IORegistryPlane* plane) const;
    IORegistryEntry* getChildEntry(const IORegistryPlane* plane) const;
    std::vector<OSPtr<IORegistryEntry>> getParents(const IORegistryPlane* plane) const;
    std::vector<OSPtr<IORegistryEntry>> getChildren(const IORegistryPlane* plane) const;

    // Every entry below the root in `plane`, depth first, parents before children.
    static std::vector<OSPtr<IORegistryEntry>> allEntries(const IORegistryPlane* plane);
    // The entry with this id, or an empty pointer.
    static OSPtr<IORegistryEntry> fromID(uint64_t id);

protected:
    void free() override;

private:
    struct Links;
    uint64_t id_;
    std::string name_;
    OSValueDictionary properties_;
    Links* links_;
};
