/*
 * Keeps the ownership tree in step with the dark properties that hold references. Changes to a
 * property go through swapOwnership first, which clears the old object's owner and sets the new
 * one's. Its checks give an object at most one living owner and prevent owner cycles.
 */
#include "MXFMetadata/MetadataRoot.h"

#include "util/assertion.h"

bool MetadataRoot::isReferenceDarkProperty(const KLVKey& key) const
{
    const auto found = darkProperties.find(key);
    util::assertion_check(found != darkProperties.end(), "property is present");
    return std::holds_alternative<std::shared_ptr<MetadataRoot>>(found->second);
}

const std::vector<unsigned char>& MetadataRoot::getDarkProperty(const KLVKey& key) const
{
    const auto found = darkProperties.find(key);
    util::assertion_check(found != darkProperties.end(), "property is present");
    const auto* bytes = std::get_if<std::vector<unsigned char>>(&found->second);
    util::assertion_check(bytes != nullptr, "property is a non-reference value");
    return *bytes;
}

void MetadataRoot::setDarkProperty(const KLVKey& key, const std::vector<unsigned char>& bytes)
{
    // Must come before the assignment, because the old object is found through the value still
    // stored under the key.
    swapOwnership(key, nullptr);
    darkProperties[key] = bytes;
}

void MetadataRoot::removeDarkProperty(const KLVKey& key)
{
    // For an absent key both steps do nothing.
    swapOwnership(key, nullptr);
    darkProperties.erase(key);
}

void MetadataRoot::swapOwnership(const KLVKey& key, std::shared_ptr<MetadataRoot> newObject)
{
    std::shared_ptr<MetadataRoot> oldObject;
    const auto found = darkProperties.find(key);
    if (found != darkProperties.end())
        if (const auto* held = std::get_if<std::shared_ptr<MetadataRoot>>(&found->second))
            oldObject = *held;
    swapOwnership(std::move(oldObject), std::move(newObject));
}

void MetadataRoot::swapOwnership(std::shared_ptr<MetadataRoot> oldObject, std::shared_ptr<MetadataRoot> newObject)
{
    // Both objects are checked before either owner changes, so a failed check leaves the tree as
    // it was.
    if (oldObject) {
        const std::shared_ptr<MetadataRoot> self = shared_from_this();
        util::assertion_check(oldObject->owner.lock() == self, "current owner is this");
    }
    if (newObject) {
        util::assertion_check(newObject->owner.expired(), "object is not owned");
        // An unowned object can be above this one only as the top of its chain, so this single
        // comparison rules out a cycle, including an object owning itself.
        util::assertion_check(newObject != getTopOwner(), "object does not own this");
    }
    if (oldObject)
        oldObject->owner.reset();
    if (newObject)
        newObject->owner = weak_from_this();
}

// Needs the object to be held by a shared pointer, otherwise shared_from_this throws. An owner
// that has been destroyed ends the chain.
std::shared_ptr<MetadataRoot> MetadataRoot::getTopOwner()
{
    std::shared_ptr<MetadataRoot> current = shared_from_this();
    while (std::shared_ptr<MetadataRoot> up = current->owner.lock())
        current = up;
    return current;
}

void resolveDanglingDarkRef(MetadataRoot& holder, const KLVKey& key, std::shared_ptr<MetadataRoot> object)
{
    util::assertion_check(object != nullptr, "object is value type");
    // Replaces the coded UID bytes with the object itself, and fails if that object already has an
    // owner.
    holder.setDarkProperty(key, object);
}
