// Header metadata: the primer pack, then primed sets coded with the primer's local tags.
#pragma once

#include <map>
#include <memory>

#include "KLVAPI/KLVFiller.h"
#include "KLVAPI/KLVMonitor.h"
#include "MXFAPI/MXFPrimedSet.h"

class MXFMetadataHandler {
public:
    virtual ~MXFMetadataHandler() = default;
    virtual void startMetadata() = 0;
    virtual void endMetadata() = 0;
    virtual void primer(const MXFPrimer& entries) = 0;
    virtual bool canHandle(const KLVKey& setKey) = 0;
    virtual void handle(const MXFPrimedSet& set) = 0;
};

class MXFMetadataCoder : public MXFMetadataHandler {
public:
    using PrimerMap = std::map<KLVKey, unsigned short>;

    // Writes through its own monitor and filler in front of out.
    explicit MXFMetadataCoder(KLVHandler& out);
    ~MXFMetadataCoder() override;

    void startMetadata() override;
    void endMetadata() override;
    void primer(const MXFPrimer& entries) override;
    bool canHandle(const KLVKey&) override { return true; }
    // A Preface of version 1.3 or later starts on the 512-byte grid after the primer pack.
    void handle(const MXFPrimedSet& set) override;

    static void codePrimer(KLVHandler& handler, const MXFPrimer& entries);
    // Adds a primer to a label-to-tag map, checking it against itself and the map.
    static void insert(PrimerMap& map, const MXFPrimer& entries);
    // Non-coded properties are left out; the order hint's labels come first, then the rest by label.
    static void codePrimedSet(KLVHandler& handler, const PrimerMap& primer, const MXFPrimedSet& set);

private:
    std::unique_ptr<KLVMonitor> m_monitor;
    std::unique_ptr<KLVFiller> m_filler;
    int m_state = 0;
    PrimerMap m_primer;
};
