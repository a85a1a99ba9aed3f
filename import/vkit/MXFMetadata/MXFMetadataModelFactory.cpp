/*
 * Routes parse and code requests to sub-factories through two maps, one by set key and one by type
 * name. Only canParse and canCode search the sub-factories and fill the maps, and the other
 * lookups assert that the entry exists. A caller therefore asks canParse or canCode first. After a
 * parse, dark properties that a subclass declares to be references join the dangling references.
 */
#include "MXFAPI/mxfutil.h"
#include "MXFMetadata/MXFMetadataFactory.h"
#include "util/assertion.h"

void MXFMetadataModelFactory::setErrorHandler(std::shared_ptr<ErrorHandler> handler)
{
    // Kept only as a weak pointer here; the sub-factories are handed the shared pointer.
    errorHandler = handler;
    for (const auto& factory : getFactories())
        factory->setErrorHandler(handler);
}

bool MXFMetadataModelFactory::canParse(const KLVKey& setKey)
{
    if (factoriesByKey.count(setKey))
        return true;
    for (const auto& factory : getFactories()) {
        util::assertion_check(factory != nullptr, "factory is present");
        if (factory->canParse(setKey)) {
            factoriesByKey[setKey] = factory;
            // Recording the type as well lets an object of a parsed class be coded without another
            // search, and canCode does the same in the other direction.
            factoriesByType[factory->getType(setKey).name()] = factory;
            return true;
        }
    }
    return false;
}

bool MXFMetadataModelFactory::canCode(const std::type_info& type)
{
    // The map is keyed by the type's name because a type_info can't be copied.
    if (factoriesByType.count(type.name()))
        return true;
    for (const auto& factory : getFactories()) {
        util::assertion_check(factory != nullptr, "factory is present");
        if (factory->canCode(type)) {
            factoriesByType[type.name()] = factory;
            factoriesByKey[factory->getSetKey(type)] = factory;
            return true;
        }
    }
    return false;
}

// Looks only at remembered choices, so a key that canParse would accept still fails here until
// canParse or canCode has recorded it.
MXFMetadataFactory& MXFMetadataModelFactory::byKey(const KLVKey& setKey)
{
    const auto found = factoriesByKey.find(setKey);
    util::assertion_check(found != factoriesByKey.end(), "can handle set key");
    return *found->second;
}

MXFMetadataFactory& MXFMetadataModelFactory::byType(const std::type_info& type)
{
    const auto found = factoriesByType.find(type.name());
    util::assertion_check(found != factoriesByType.end(), "can handle type");
    return *found->second;
}

const std::type_info& MXFMetadataModelFactory::getType(const KLVKey& setKey)
{
    return byKey(setKey).getType(setKey);
}

MXFMetadataFactory::CodeResult MXFMetadataModelFactory::code(std::shared_ptr<const MetadataRoot> object)
{
    util::assertion_check(object != nullptr, "can handle type");
    const MetadataRoot& target = *object;
    // typeid on a reference to a polymorphic object gives its most derived class, which is what
    // selects the sub-factory.
    MXFMetadataFactory& factory = byType(typeid(target));
    return factory.code(std::move(object));
}

const MXFMetadataFactory::SetPrimer& MXFMetadataModelFactory::getSetPrimer(const std::type_info& type)
{
    return byType(type).getSetPrimer(type);
}

const KLVKey& MXFMetadataModelFactory::getSetKey(const std::type_info& type)
{
    return byType(type).getSetKey(type);
}

// By default no dark property counts as a reference, so parse leaves them as bytes unless a
// subclass overrides this.
bool MXFMetadataModelFactory::isReferenceDarkProperty(const KLVKey&, const KLVKey&)
{
    return false;
}

MXFMetadataFactory::ParseResult MXFMetadataModelFactory::parse(const MXFPrimedSet& set)
{
    ParseResult result = byKey(set.key).parse(set);
    util::assertion_check(result.first != nullptr, "factory has created object");
    const std::shared_ptr<MetadataRoot> object = result.first;
    for (const auto& property : object->getDarkProperties()) {
        const auto* bytes = std::get_if<std::vector<unsigned char>>(&property.second);
        // Skips properties that already hold an object, and bytes not declared to be a reference.
        if (bytes == nullptr || !isReferenceDarkProperty(set.key, property.first))
            continue;
        try {
            MXFUID uid;
            mxfutil::internalize(*bytes, uid);
            // The bytes stay in the property until the reference is set. Several properties may
            // name the same UID, since the result is a multimap.
            result.second.emplace(uid, dangling_dark_ref(object, property.first));
        } catch (const std::exception& e) {
            // One unreadable reference is reported and left as bytes; the set's other properties
            // are still handled.
            fireReferenceDarkPropertyInternalizeError(property.first, e);
        }
    }
    return result;
}

void MXFMetadataModelFactory::fireReferenceDarkPropertyInternalizeError(const KLVKey& key, const std::exception& e)
{
    const std::shared_ptr<ErrorHandler> handler = errorHandler.lock();
    if (!handler)
        return;
    handler->error(E_MXFMETADATA_ITEM_VALUE,
                   "invalid reference dark property (" + toString(key) + ") value - " + e.what());
}
