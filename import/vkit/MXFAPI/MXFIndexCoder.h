// Index table segments as local sets, each following one on the 512-byte grid of the index stream.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "KLVAPI/KLVFiller.h"
#include "KLVAPI/KLVMonitor.h"
#include "MXFAPI/MXFIndexTableSegment.h"
#include "MXFAPI/mxfutil.h"

class MXFIndexHandler {
public:
    virtual ~MXFIndexHandler() = default;
    virtual void startIndex() = 0;
    virtual void endIndex() = 0;
    virtual void handle(const MXFIndexTableSegment& segment) = 0;
    virtual bool alwaysIncludeDecoderRequiredProperties() = 0;
};

class MXFIndexCoder : public MXFIndexHandler {
public:
    using Items = std::vector<std::pair<unsigned, std::vector<unsigned char>>>;

    // Writes through its own monitor and filler in front of out.
    explicit MXFIndexCoder(KLVHandler& out);
    ~MXFIndexCoder() override;

    void startIndex() override;
    void endIndex() override;
    void handle(const MXFIndexTableSegment& segment) override;
    // Always true: EditUnitByteCount, IndexSID, SliceCount and IndexEntryArray are always written.
    bool alwaysIncludeDecoderRequiredProperties() override { return true; }

    // One (tag, value bytes) pair per written property, in the order of the segment's items.
    static void externalize(Items& items, const MXFIndexTableSegment& segment, bool alwaysInclude);

    template <class T>
    static void externalizeProperty(unsigned tag, bool include, Items& items, const T& value)
    {
        if (!include)
            return;
        std::vector<unsigned char> bytes;
        valueBytes(bytes, value);
        items.emplace_back(tag, std::move(bytes));
    }

private:
    static void valueBytes(std::vector<unsigned char>& out, const MXFUID& v);
    static void valueBytes(std::vector<unsigned char>& out, const MXFRational& v);
    static void valueBytes(std::vector<unsigned char>& out, long long v);
    static void valueBytes(std::vector<unsigned char>& out, unsigned int v);
    static void valueBytes(std::vector<unsigned char>& out, unsigned char v);
    static void valueBytes(std::vector<unsigned char>& out, const std::vector<MXFDeltaEntry>& v);
    static void valueBytes(std::vector<unsigned char>& out, const std::vector<MXFIndexEntry>& v);

    std::unique_ptr<KLVMonitor> m_monitor;
    std::unique_ptr<KLVFiller> m_filler;
    int m_state = 0;
};
