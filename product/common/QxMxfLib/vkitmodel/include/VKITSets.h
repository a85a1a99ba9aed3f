// The set classes of a clip's header metadata tree. Each object holds its coded property values
// by label and the objects it references strongly (and owns), in reference order; the factories
// code them as they stand.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "KLVAPI/KLVKey.h"
#include "MXFMetadata/MetadataRoot.h"

namespace vkitmodel {

class VKITSet : public MetadataRoot {
public:
    using Bytes = std::vector<unsigned char>;

    // Replaces the value of a property.
    void set(const KLVKey& label, Bytes value) { m_properties[label] = std::move(value); }
    bool has(const KLVKey& label) const { return m_properties.count(label) != 0; }
    // The value of a present property; asserts "property is present".
    const Bytes& get(const KLVKey& label) const;
    const std::map<KLVKey, Bytes>& properties() const { return m_properties; }

    // A strong reference: the property holds the child's InstanceUID and this set owns the child.
    void reference(const KLVKey& label, const std::shared_ptr<VKITSet>& child);
    // A batch of strong references (count, item length 16, the InstanceUIDs), owned in order.
    void referenceBatch(const KLVKey& label, const std::vector<std::shared_ptr<VKITSet>>& children);
    const std::vector<std::shared_ptr<MetadataRoot>>& references() const { return m_references; }

private:
    void own(const std::shared_ptr<VKITSet>& child);

    std::map<KLVKey, Bytes> m_properties;
    std::vector<std::shared_ptr<MetadataRoot>> m_references;
};

// Structural sets.
class Preface final : public VKITSet {};
class Identification final : public VKITSet {};
class ContentStorage final : public VKITSet {};
class EssenceContainerData final : public VKITSet {};
class MaterialPackage final : public VKITSet {};
class SourcePackage final : public VKITSet {};
class TimelineTrack final : public VKITSet {};
class Sequence final : public VKITSet {};
class SourceClip final : public VKITSet {};
class TimecodeComponent final : public VKITSet {};

// Descriptors.
class MultipleDescriptor final : public VKITSet {};
class CDCIDescriptor final : public VKITSet {};
class RGBADescriptor final : public VKITSet {};
class AES3AudioDescriptor final : public VKITSet {};
class MPEG4VisualSubDescriptor final : public VKITSet {};
class ANCDataDescriptor final : public VKITSet {};

// The ANC data descriptor set key (not in the kit's core dictionary).
inline constexpr KLVKey ANC_DATA_DESCRIPTOR =
    createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x5C, 0x00);

} // namespace vkitmodel
