// Base of every header metadata object: its InstanceUID, its dark properties (coded bytes, or a
// strong reference that owns another object) and the ownership that makes the objects a tree.
// Objects live in shared pointers; a child keeps its owner by a weak pointer only.
#pragma once

#include <map>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "KLVAPI/KLVKey.h"
#include "MXFAPI/MXFUID.h"

class MetadataRoot : public std::enable_shared_from_this<MetadataRoot> {
public:
    using DarkValue = std::variant<std::vector<unsigned char>, std::shared_ptr<MetadataRoot>>;
    using DarkProperties = std::map<KLVKey, DarkValue>;

    // No owner, no dark properties, a fresh InstanceUID.
    MetadataRoot() = default;
    virtual ~MetadataRoot() = default;
    MetadataRoot(const MetadataRoot&) = delete;
    MetadataRoot& operator=(const MetadataRoot&) = delete;

    MetadataRoot& setInstanceUID(const MXFUID& uid)
    {
        instanceUID = uid;
        return *this;
    }
    const MXFUID& getInstanceUID() const { return instanceUID; }

    bool hasDarkProperty(const KLVKey& key) const { return darkProperties.count(key) != 0; }
    // The property must be present; true when it holds a strong reference.
    bool isReferenceDarkProperty(const KLVKey& key) const;
    // The property must be present and hold bytes.
    const std::vector<unsigned char>& getDarkProperty(const KLVKey& key) const;
    void setDarkProperty(const KLVKey& key, const std::vector<unsigned char>& bytes);
    template <class T, class = std::enable_if_t<std::is_convertible_v<T*, MetadataRoot*>>>
    void setDarkProperty(const KLVKey& key, std::shared_ptr<T> object)
    {
        std::shared_ptr<MetadataRoot> root = object;
        swapOwnership(key, root);
        darkProperties[key] = root;
    }
    void removeDarkProperty(const KLVKey& key);
    const DarkProperties& getDarkProperties() const { return darkProperties; }

    // Moves ownership from oldObject to newObject (either may be empty); checks first, then changes.
    void swapOwnership(std::shared_ptr<MetadataRoot> oldObject, std::shared_ptr<MetadataRoot> newObject);
    void swapOwnership(const KLVKey& key, std::shared_ptr<MetadataRoot> newObject);
    void takeOwnership(std::shared_ptr<MetadataRoot> object) { swapOwnership(nullptr, std::move(object)); }
    void releaseOwnership(std::shared_ptr<MetadataRoot> object) { swapOwnership(std::move(object), nullptr); }

    // The living owner, or empty.
    std::shared_ptr<MetadataRoot> getOwner() const { return owner.lock(); }
    // The top of this object's owner chain (this object when it has no owner).
    std::shared_ptr<MetadataRoot> getTopOwner();

private:
    std::weak_ptr<MetadataRoot> owner;
    MXFUID instanceUID;
    DarkProperties darkProperties;
};

// A reference, found while parsing, to an object not known yet.
class dangling_ref_base {
public:
    virtual ~dangling_ref_base() = default;
    virtual bool strong() const = 0;
    virtual void set(std::shared_ptr<MetadataRoot> object) = 0;
};

// A dark property of holder that will hold the object once it is known.
template <class T>
class dangling_dark_ref_t : public dangling_ref_base {
public:
    dangling_dark_ref_t(std::shared_ptr<T> holder, const KLVKey& key) : holder(std::move(holder)), key(key) {}
    bool strong() const override { return true; }
    // Asserts "object is value type"; the holder then owns the object under the key.
    void set(std::shared_ptr<MetadataRoot> object) override;

    std::shared_ptr<T> holder;
    KLVKey key;
};

template <class T>
std::shared_ptr<dangling_dark_ref_t<T>> dangling_dark_ref(std::shared_ptr<T> holder, const KLVKey& key)
{
    return std::make_shared<dangling_dark_ref_t<T>>(std::move(holder), key);
}

void resolveDanglingDarkRef(MetadataRoot& holder, const KLVKey& key, std::shared_ptr<MetadataRoot> object);

template <class T>
void dangling_dark_ref_t<T>::set(std::shared_ptr<MetadataRoot> object)
{
    resolveDanglingDarkRef(*holder, key, std::move(object));
}
