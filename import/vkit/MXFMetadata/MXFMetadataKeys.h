// Keys of the in-memory-only (non-coded) properties.
#pragma once

#include "KLVAPI/KLVKey.h"
#include "MXFAPI/MXFKeys.h"

// Every non-coded property key matches this mask (bytes 7, 10 and 11 are free).
inline constexpr KLVKeyMask NON_CODED_PROPERTY(createNonCodedPropertyKey(0x00, 0x00));
// The preferred order of a primed set's items, a batch of labels.
inline constexpr KLVKey MXF_PRIMED_SET_PROPERTIES_ORDER_HINT = createNonCodedPropertyKey(0x00, 0x01);
