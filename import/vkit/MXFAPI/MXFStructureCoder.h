// Partition packs and the random index pack.
#pragma once

#include "KLVAPI/KLVFiller.h"
#include "KLVAPI/KLVMonitor.h"
#include "MXFAPI/MXFPartitionValue.h"

class MXFStructureHandler {
public:
    virtual ~MXFStructureHandler() = default;
    virtual void runIn(unsigned long long length) = 0;
    virtual void startStream() = 0;
    virtual void endStream() = 0;
    virtual void startPartition(const KLVKey& key, const MXFPartitionValue& value, unsigned long long length) = 0;
    virtual void endPartition(const KLVKey& key) = 0;
    virtual void randomIndex(const MXFRandomIndex& rip) = 0;
};

class MXFStructureCoder : public MXFStructureHandler {
public:
    // Sets BER form 0x83 on the handler and writes the pack as a fixed-length pack.
    static void codePartitionPack(KLVHandler& handler, const KLVKey& partitionKey, const MXFPartitionValue& value);
    static void codeRandomIndexPack(KLVHandler& handler, const MXFRandomIndex& rip);
    // The value with PreviousPartition, ThisPartition and FooterPartition set for a pack about to
    // be written at the locator's position.
    static MXFPartitionValue getAdjustedPartitionValue(const MXFRandomIndex& rip, const Locator& locator,
                                                       const KLVKey& partitionKey, const MXFPartitionValue& value);

    // Lays out a whole file from partition events (its own filler on the monitor).
    MXFStructureCoder(KLVMonitor& monitor, KLVStreamPadder& headerPadder, KLVStreamPadder& indexPadder);

    void addRandomIndexEntry(const MXFPartitionValue& value);
    void runIn(unsigned long long length) override;
    void startStream() override;
    void endStream() override;
    void startPartition(const KLVKey& key, const MXFPartitionValue& value, unsigned long long length) override;
    void endPartition(const KLVKey& key) override;
    void randomIndex(const MXFRandomIndex& rip) override;

private:
    KLVFiller m_filler;
    const Locator* m_locator;
    KLVStreamPadder& m_headerPadder;
    KLVStreamPadder& m_indexPadder;
    MXFRandomIndex m_randomIndex;
};
