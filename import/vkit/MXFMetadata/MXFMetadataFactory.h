// Set factories: what each set class is coded as, and how sets are turned back into objects.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "MXFAPI/MXFPrimedSet.h"
#include "MXFMetadata/MXFMetadataErrors.h"
#include "MXFMetadata/MetadataRoot.h"

class MXFMetadataFactory {
public:
    using ParseResult = std::pair<std::shared_ptr<MetadataRoot>, std::multimap<MXFUID, std::shared_ptr<dangling_ref_base>>>;
    using CodeResult = std::pair<MXFPrimedSet, std::list<std::shared_ptr<MetadataRoot>>>;
    // Property label -> static local tag (0: none).
    using SetPrimer = std::map<KLVKey, unsigned short>;

    virtual ~MXFMetadataFactory() = default;
    virtual void setErrorHandler(std::shared_ptr<ErrorHandler> handler) = 0;
    virtual bool canParse(const KLVKey& setKey) = 0;
    virtual ParseResult parse(const MXFPrimedSet& set) = 0;
    virtual const std::type_info& getType(const KLVKey& setKey) = 0;
    virtual bool canCode(const std::type_info& type) = 0;
    // The set of one object, and the objects to code after it.
    virtual CodeResult code(std::shared_ptr<const MetadataRoot> object) = 0;
    virtual const SetPrimer& getSetPrimer(const std::type_info& type) = 0;
    virtual const KLVKey& getSetKey(const std::type_info& type) = 0;
};

// Handles nothing itself: each request goes to the first sub-factory that accepts the key or
// class, and that choice is remembered.
class MXFMetadataModelFactory : public MXFMetadataFactory {
public:
    MXFMetadataModelFactory() = default;

    void setErrorHandler(std::shared_ptr<ErrorHandler> handler) override;
    bool canParse(const KLVKey& setKey) override;
    ParseResult parse(const MXFPrimedSet& set) override;
    const std::type_info& getType(const KLVKey& setKey) override;
    bool canCode(const std::type_info& type) override;
    CodeResult code(std::shared_ptr<const MetadataRoot> object) override;
    const SetPrimer& getSetPrimer(const std::type_info& type) override;
    const KLVKey& getSetKey(const std::type_info& type) override;

    // Must return the same vector object at every call.
    virtual const std::vector<std::shared_ptr<MXFMetadataFactory>>& getFactories() = 0;
    // Whether a dark property of a set holds a reference by UID.
    virtual bool isReferenceDarkProperty(const KLVKey& setKey, const KLVKey& propertyKey);

protected:
    void fireReferenceDarkPropertyInternalizeError(const KLVKey& key, const std::exception& e);

private:
    MXFMetadataFactory& byKey(const KLVKey& setKey);
    MXFMetadataFactory& byType(const std::type_info& type);

    std::map<KLVKey, std::shared_ptr<MXFMetadataFactory>> factoriesByKey;
    std::map<std::string, std::shared_ptr<MXFMetadataFactory>> factoriesByType;
    std::weak_ptr<ErrorHandler> errorHandler;
};
