// Index table segment values.
#pragma once

#include <cstdint>
#include <vector>

#include "MXFAPI/MXFRational.h"
#include "MXFAPI/MXFUID.h"

struct MXFDeltaEntry {
    std::int8_t PosTableIndex = 0;
    std::uint8_t Slice = 0;
    std::uint32_t ElementDelta = 0;
};

struct MXFIndexEntry {
    std::int8_t TemporalOffset = 0;
    std::int8_t KeyFrameOffset = 0;
    std::uint8_t Flags = 0;
    std::uint64_t StreamOffset = 0;
    std::vector<std::uint32_t> SliceOffsets;
    std::vector<MXFRational> PosTable;
};

struct MXFIndexTableSegment {
    // All zero: the index coder writes a fresh UID instead.
    MXFUID InstanceUID{MXFUID::bytes_type{}};
    MXFRational IndexEditRate;
    std::int64_t IndexStartPosition = 0;
    std::int64_t IndexDuration = 0;
    std::uint32_t EditUnitByteCount = 0;
    std::uint32_t IndexSID = 0;
    std::uint32_t BodySID = 0;
    std::uint8_t SliceCount = 0;
    std::uint8_t PosTableCount = 0;
    std::vector<MXFDeltaEntry> DeltaEntryArray;
    std::vector<MXFIndexEntry> IndexEntryArray;

    // Makes this the next segment: starts where this one ended, with no entries and no UID.
    void restart()
    {
        InstanceUID = MXFUID(MXFUID::bytes_type{});
        IndexStartPosition += IndexDuration;
        IndexDuration = 0;
        IndexEntryArray.clear();
    }
};
