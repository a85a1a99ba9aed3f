// A metadata set ready for coding: its key and its property values keyed by label; and a primer.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "KLVAPI/KLVKey.h"

struct MXFPrimedSet {
    KLVKey key;
    std::map<KLVKey, std::vector<unsigned char>> properties;
};

// (local tag, property label) pairs, in the order they are written.
using MXFPrimer = std::vector<std::pair<unsigned short, KLVKey>>;
