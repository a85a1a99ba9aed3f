/*
 * Turns one object of the metadata tree at a time into its set key, its property values and the
 * list of objects it references. The four factories differ only in the class-to-key table their
 * constructors pass to VKITSetFactory, whose lookups walk that table. code() finds the entry by
 * the object's dynamic type, copies the stored properties and adds the InstanceUID and an ordering
 * hint. It does not descend into children: they are handed back beside the set. One primer, built
 * on first use, is shared by all the classes.
 */
#include <typeinfo>

#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/mxfutil.h"
#include "MXFMetadata/MXFMetadataKeys.h"
#include "MXFVonqRaw/StoredPrimers.h"
#include "RP210/RP210Keys.h"
#include "VKITMetadataModel.h"
#include "VKITSets.h"
#include "util/assertion.h"

using namespace vkitmodel;

namespace {

// Label -> static local tag of every property the library codes; the MPEG-4 sub-descriptor
// properties and the sub-descriptor list have no static tag (0: the model coder gives a dynamic one).
const MXFMetadataFactory::SetPrimer& staticPrimer()
{
    // Inverts the stored primer, which runs from tag to label. Tags from 0x8000 up are the dynamic
    // range, so their labels are entered with 0 instead of the stored number.
    static const MXFMetadataFactory::SetPrimer primer = [] {
        MXFMetadataFactory::SetPrimer p;
        for (const auto& entry : VFAMCORE::MPEG4_SSTP::storedPrimer)
            p[entry.second] = entry.first < 0x8000 ? entry.first : 0;
        return p;
    }();
    return primer;
}

} // namespace

MXFMetadataFactory::ParseResult VKITSetFactory::parse(const MXFPrimedSet&)
{
    throw util::assertion_failure("can parse set");
}

const VKITSetFactory::Entry& VKITSetFactory::find(const std::type_info& type) const
{
    // Compares the type_info objects themselves, not their addresses, as one class can have
    // several of them across shared libraries.
    for (const Entry& entry : m_entries)
        if (*entry.type == type)
            return entry;
    throw util::assertion_failure("can handle type");
}

const std::type_info& VKITSetFactory::getType(const KLVKey& setKey)
{
    for (const Entry& entry : m_entries)
        if (entry.key == setKey)
            return *entry.type;
    throw util::assertion_failure("can handle set key");
}

// The one lookup by class that answers an unknown class with false; getSetKey, getSetPrimer and
// code throw for it.
bool VKITSetFactory::canCode(const std::type_info& type)
{
    for (const Entry& entry : m_entries)
        if (*entry.type == type)
            return true;
    return false;
}

MXFMetadataFactory::CodeResult VKITSetFactory::code(std::shared_ptr<const MetadataRoot> object)
{
    util::assertion_check(object != nullptr, "can handle type");
    // typeid applied to a reference to a polymorphic class gives the dynamic type, so a Preface is
    // looked up as Preface and not as MetadataRoot.
    const MetadataRoot& target = *object;
    const Entry& entry = find(typeid(target));
    const auto& set = dynamic_cast<const VKITSet&>(target);

    CodeResult result;
    result.first.key = entry.key;
    result.first.properties = set.properties();
    const auto& uid = set.getInstanceUID().bytes();
    // Set after the copy, so the object's own UID replaces any value stored under this label.
    result.first.properties[INTERCHANGE_OBJECT__INSTANCE_UID] = std::vector<unsigned char>(uid.begin(), uid.end());
    // The InstanceUID first, the other items by label.
    std::vector<unsigned char> order;
    mxfutil::externalize(order, std::vector<KLVKey>{INTERCHANGE_OBJECT__INSTANCE_UID}, true);
    result.first.properties[MXF_PRIMED_SET_PROPERTIES_ORDER_HINT] = order;
    result.second.assign(set.references().begin(), set.references().end());
    return result;
}

const MXFMetadataFactory::SetPrimer& VKITSetFactory::getSetPrimer(const std::type_info& type)
{
    // Called only for its exception: a class outside the table gets no primer.
    find(type);
    return staticPrimer();
}

const KLVKey& VKITSetFactory::getSetKey(const std::type_info& type)
{
    return find(type).key;
}

MXFFormatMetadataModelFactory::MXFFormatMetadataModelFactory()
    : VKITSetFactory({{&typeid(Preface), PREFACE},
                      {&typeid(Identification), IDENTIFICATION},
                      {&typeid(ContentStorage), CONTENT_STORAGE},
                      {&typeid(EssenceContainerData), ESSENCE_CONTAINER_DATA},
                      {&typeid(MaterialPackage), MATERIAL_PACKAGE},
                      {&typeid(SourcePackage), SOURCE_PACKAGE},
                      {&typeid(TimelineTrack), TIMELINE_TRACK},
                      {&typeid(Sequence), SEQUENCE},
                      {&typeid(SourceClip), SOURCE_CLIP},
                      {&typeid(TimecodeComponent), TIMECODE12M_SEGMENT},
                      {&typeid(MultipleDescriptor), MULTIPLE_DESCRIPTOR},
                      {&typeid(CDCIDescriptor), CDCI_DESCRIPTOR},
                      {&typeid(RGBADescriptor), RGBA_DESCRIPTOR}})
{
}

MXFAES3MetadataModelFactory::MXFAES3MetadataModelFactory()
    : VKITSetFactory({{&typeid(AES3AudioDescriptor), AES3_AUDIO_DESCRIPTOR}})
{
}

MXFMPEGMetadataModelFactory::MXFMPEGMetadataModelFactory()
    : VKITSetFactory({{&typeid(MPEG4VisualSubDescriptor), MPEG4_VIDEO_SUB_DESCRIPTOR}})
{
}

MXFVBIANCMetadataModelFactory::MXFVBIANCMetadataModelFactory()
    : VKITSetFactory({{&typeid(ANCDataDescriptor), ANC_DATA_DESCRIPTOR}})
{
}
