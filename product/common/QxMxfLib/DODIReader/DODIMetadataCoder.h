// The engine's metadata coder: the metadata-model library's factories, and a primer pack that is
// the clip's stored primer reduced to the properties the clip has.
#pragma once

#include <memory>
#include <vector>

#include "HeaderInfo.h"
#include "KLVAPI/KLVHandler.h"
#include "MXFAPI/MXFMetadataCoder.h"
#include "MXFMetadata/MXFMetadataFactory.h"
#include "MXFMetadata/MXFMetadataModelCoder.h"
#include "VKITAPI/VKITEssenceFormat.h"
#include "VKITAPI/VKITMetadataHandler.h"

namespace VFAMCORE {

// The four model factories of the metadata-model library, the format factory first.
class DODIMetadataFactory : public MXFMetadataModelFactory {
public:
    DODIMetadataFactory();
    const std::vector<std::shared_ptr<MXFMetadataFactory>>& getFactories() override { return m_factories; }

private:
    std::vector<std::shared_ptr<MXFMetadataFactory>> m_factories;
};

class DODIMetadataCoder : public VKITMetadataHandler {
public:
    // modelFactories false would ask for the library's set factories one by one; the library
    // gathers them in its four model factories, so both give a DODIMetadataFactory.
    DODIMetadataCoder(KLVHandler& handler, VKITEssenceFormat::Enum format, bool modelFactories,
                      std::shared_ptr<HEADER_INFO> info);
    ~DODIMetadataCoder() override;
    DODIMetadataCoder(const DODIMetadataCoder&) = delete;
    DODIMetadataCoder& operator=(const DODIMetadataCoder&) = delete;

    void startMetadata() override;
    void endMetadata() override;
    void model(const std::vector<std::shared_ptr<MetadataRoot>>& roots) override;
    // One individual item of XML_DOCUMENT_TEXT on the output chain.
    void xmlMetadata(const unsigned char* data, unsigned long length) override;

    // The stored primer of the format, less the entries the clip does not need; an essence format
    // other than 2 or 4 is DODI_ERROR_INTERNAL "essence format = N".
    static MXFPrimer reducedStoredPrimer(VKITEssenceFormat::Enum format, const HEADER_INFO& info);

private:
    KLVHandler& m_handler;
    MXFMetadataHandler* m_metadataHandler;
    MXFMetadataFactory* m_factory;
    MXFMetadataModelCoder* m_modelCoder;
};

} // namespace VFAMCORE
