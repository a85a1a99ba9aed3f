/*
 * Keeps each property of a metadata set as raw bytes under its label and links sets into a tree. A
 * link is made in two steps: the child is owned by its parent, then its instance UID is written as
 * the value of the parent's property.
 */
#include "VKITSets.h"

#include "MXFAPI/mxfutil.h"
#include "util/assertion.h"

namespace vkitmodel {

const VKITSet::Bytes& VKITSet::get(const KLVKey& label) const
{
    const auto found = m_properties.find(label);
    util::assertion_check(found != m_properties.end(), "property is present");
    return found->second;
}

void VKITSet::own(const std::shared_ptr<VKITSet>& child)
{
    util::assertion_check(child != nullptr, "valid reference");
    takeOwnership(child);
    m_references.push_back(child);
}

void VKITSet::reference(const KLVKey& label, const std::shared_ptr<VKITSet>& child)
{
    own(child);
    const auto& uid = child->getInstanceUID().bytes();
    m_properties[label] = Bytes(uid.begin(), uid.end());
}

void VKITSet::referenceBatch(const KLVKey& label, const std::vector<std::shared_ptr<VKITSet>>& children)
{
    Bytes value;
    // A batch opens with the item count and the item size, four bytes each, so two children give 8
    // + 2 * 16 = 40 bytes.
    mxfutil::appendBigEndian(value, children.size(), 4);
    mxfutil::appendBigEndian(value, 16, 4);
    for (const auto& child : children) {
        own(child);
        const auto& uid = child->getInstanceUID().bytes();
        value.insert(value.end(), uid.begin(), uid.end());
    }
    m_properties[label] = std::move(value);
}

} // namespace vkitmodel
