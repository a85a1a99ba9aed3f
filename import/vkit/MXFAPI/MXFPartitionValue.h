// The fields of a partition pack, and the random index pack's entries.
#pragma once

#include <cstdint>
#include <vector>

#include "KLVAPI/KLVKey.h"

struct MXFPartitionValue {
    std::uint16_t MajorVersion = 1;
    std::uint16_t MinorVersion = 2;
    std::uint32_t KAGSize = 0;
    std::uint64_t ThisPartition = 0;
    std::uint64_t PreviousPartition = 0;
    std::uint64_t FooterPartition = 0;
    std::uint64_t HeaderByteCount = 0;
    std::uint64_t IndexByteCount = 0;
    std::uint32_t IndexSID = 0;
    std::uint64_t BodyOffset = 0;
    std::uint32_t BodySID = 0;
    KLVKey OperationalPattern;
    std::vector<KLVKey> EssenceContainers;
};

struct MXFRandomIndexEntry {
    std::uint32_t BodySID = 0;
    std::uint64_t ByteOffset = 0;
};

// One entry per partition, in file order.
using MXFRandomIndex = std::vector<MXFRandomIndexEntry>;
