// A small OP1a file without essence: header partition pack, primer pack, Preface with
// Identification and ContentStorage, one index table segment, footer partition pack and random
// index pack, written with the kit's coders.
#pragma once

#include <cstdint>
#include <vector>

#include "MXFAPI/MXFRational.h"

struct Op1aSkeleton {
    std::vector<unsigned char> bytes;
    std::uint64_t footerOffset = 0;
    std::uint64_t headerByteCount = 0;
    std::uint64_t indexByteCount = 0;
    std::uint64_t primerLength = 0; // value length of the primer pack
    std::uint64_t primerEntries = 0;
    MXFRational indexEditRate;
    std::uint32_t indexSID = 0;
    std::uint32_t bodySID = 0;
};

Op1aSkeleton writeOp1aSkeleton();
