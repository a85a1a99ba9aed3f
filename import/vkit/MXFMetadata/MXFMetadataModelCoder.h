// Turns a tree of metadata objects into one primer and one primed set per object.
#pragma once

#include <memory>
#include <vector>

#include "MXFAPI/MXFMetadataCoder.h"
#include "MXFMetadata/MXFMetadataFactory.h"

class MXFMetadataModelHandler {
public:
    virtual ~MXFMetadataModelHandler() = default;
    virtual void startMetadata() = 0;
    virtual void endMetadata() = 0;
    virtual void model(const std::vector<std::shared_ptr<MetadataRoot>>& roots) = 0;
};

class MXFMetadataModelCoder : public MXFMetadataModelHandler {
public:
    // label -> tag, in KLVKey order; tag 0 = needs a dynamic tag
    using Primer = std::map<KLVKey, unsigned short>;

    MXFMetadataModelCoder(MXFMetadataHandler& handler, MXFMetadataFactory& factory)
        : handler(handler), factory(factory)
    {
    }

    void startMetadata() override { handler.startMetadata(); }
    void endMetadata() override { handler.endMetadata(); }
    // Codes the tree of the single unowned root breadth-first, each object the tree owns once,
    // then passes the primer and the sets to the handler.
    void model(const std::vector<std::shared_ptr<MetadataRoot>>& roots) override;

    static void insertPrimerForSet(Primer& primer, const MXFMetadataFactory::SetPrimer& setPrimer,
                                   const MXFPrimedSet& set);
    // Static tags kept; the others get 0x8000 upward, skipping tags in use, in key order.
    static MXFPrimer allocateDynamicTags(const Primer& primer);

private:
    MXFMetadataHandler& handler;
    MXFMetadataFactory& factory;
};
