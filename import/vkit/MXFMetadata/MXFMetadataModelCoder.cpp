/*
 * Walks a metadata tree breadth-first from its root, codes each object through the factory and
 * collects the sets while one primer grows alongside. Dynamic tags are given out only after the
 * walk, so that they can avoid static tags found late. The handler therefore gets the primer
 * first, then the sets in coding order with the root's set in front.
 */
#include "MXFMetadata/MXFMetadataModelCoder.h"

#include <deque>
#include <set>

#include "MXFMetadata/MXFMetadataKeys.h"
#include "util/assertion.h"

void MXFMetadataModelCoder::model(const std::vector<std::shared_ptr<MetadataRoot>>& roots)
{
    // The root must be unowned because children are kept only if their top owner is the root
    // itself.
    util::assertion_check(roots.size() == 1 && roots.front() != nullptr && roots.front()->getOwner() == nullptr,
                          "valid model");
    const std::shared_ptr<MetadataRoot>& root = roots.front();

    std::deque<std::shared_ptr<MetadataRoot>> work{root};
    std::set<const MetadataRoot*> queued{root.get()};
    Primer primer;
    std::vector<MXFPrimedSet> sets;
    while (!work.empty()) {
        const std::shared_ptr<MetadataRoot> object = work.front();
        work.pop_front();
        const MetadataRoot& target = *object;
        const std::type_info& type = typeid(target);
        // This must precede code and getSetPrimer: a MXFMetadataModelFactory finds its sub-factory
        // for a type only after canCode has accepted it.
        util::assertion_check(factory.canCode(type), "can handle object");
        MXFMetadataFactory::CodeResult coded = factory.code(object);
        insertPrimerForSet(primer, factory.getSetPrimer(type), coded.first);
        for (const auto& property : object->getDarkProperties())
            if (!NON_CODED_PROPERTY.matches(property.first))
                primer[property.first] = 0;
        sets.push_back(std::move(coded.first));
        // Only objects of this tree, each once: a listed object that another tree owns, or one
        // already coded, would make the walk loop or write a set twice.
        for (const auto& child : coded.second) {
            if (!child || queued.count(child.get()) || child->getTopOwner() != root)
                continue;
            queued.insert(child.get());
            work.push_back(child);
        }
    }
    const MXFPrimer entries = allocateDynamicTags(primer);
    handler.primer(entries);
    for (const MXFPrimedSet& set : sets)
        handler.handle(set);
}

void MXFMetadataModelCoder::insertPrimerForSet(Primer& primer, const MXFMetadataFactory::SetPrimer& setPrimer,
                                               const MXFPrimedSet& set)
{
    for (const auto& entry : setPrimer) {
        if (NON_CODED_PROPERTY.matches(entry.first))
            continue;
        // Properties the set doesn't carry get no primer entry, so the primer lists only labels in
        // use.
        if (!set.properties.count(entry.first))
            continue;
        // A new label starts at 0 here, and a static tag replaces that 0. Two different static
        // tags for one label fail the check below.
        unsigned short& current = primer[entry.first];
        if (current == 0)
            current = entry.second;
        else
            util::assertion_check(entry.second == 0 || entry.second == current, "consistent primer entry");
    }
}

MXFPrimer MXFMetadataModelCoder::allocateDynamicTags(const Primer& primer)
{
    std::map<unsigned short, KLVKey> byTag;
    for (const auto& entry : primer) {
        if (entry.second == 0)
            continue;
        // emplace reports false when the tag is already taken, which catches two labels with the
        // same static tag.
        util::assertion_check(byTag.emplace(entry.second, entry.first).second, "consistent primer entry");
    }
    unsigned last = 0x7FFF;
    for (const auto& entry : primer) {
        if (entry.second != 0)
            continue;
        util::assertion_check(last < 0xFFFF, "dynamic tag available");
        unsigned tag = last + 1;
        // With 0x8000 already static, the first dynamic label gets 0x8001. The tag is a wider
        // unsigned, so it can reach 0x10000 and end the loop instead of wrapping to 0.
        while (tag <= 0xFFFF && byTag.count(static_cast<unsigned short>(tag)))
            ++tag;
        util::assertion_check(tag <= 0xFFFF, "dynamic tag available");
        byTag.emplace(static_cast<unsigned short>(tag), entry.first);
        last = tag;
    }
    return MXFPrimer(byTag.begin(), byTag.end());
}
