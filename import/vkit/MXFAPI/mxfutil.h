// Byte forms of the MXF value types (big-endian), as the coders write and read them.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "KLVAPI/KLVKey.h"
#include "MXFAPI/MXFIndexTableSegment.h"
#include "MXFAPI/MXFPartitionValue.h"
#include "MXFAPI/MXFUID.h"

namespace mxfutil {

// The n low octets of v, most significant first.
void appendBigEndian(std::vector<unsigned char>& out, std::uint64_t v, unsigned n);

void externalize(std::vector<unsigned char>& out, const MXFPartitionValue& value, bool clear);
// count, item length 16, the keys
void externalize(std::vector<unsigned char>& out, const std::vector<KLVKey>& keys, bool clear);
// The random index pack value: entries, then the pack's overall length for the given BER form.
// Always appends (the flag is not used).
void externalize(std::vector<unsigned char>& out, const MXFRandomIndex& rip, unsigned char form, bool);
void externalize(std::vector<unsigned char>& out, const MXFDeltaEntry& entry, bool clear);
void externalize(std::vector<unsigned char>& out, const MXFIndexEntry& entry, bool clear);
// count, item length 6, the entries
void externalize(std::vector<unsigned char>& out, const std::vector<MXFDeltaEntry>& entries, bool clear);
// count, item length (11 + 4 slices + 8 position entries of the first entry), the entries
void externalize(std::vector<unsigned char>& out, const std::vector<MXFIndexEntry>& entries, bool clear);

// Reading property values back; every byte must be used ("valid external length").
template <class T>
void internalize(const std::vector<unsigned char>& bytes, T& value);
template <>
void internalize<unsigned short>(const std::vector<unsigned char>& bytes, unsigned short& value);
template <>
void internalize<MXFUID>(const std::vector<unsigned char>& bytes, MXFUID& value);
// A batch of labels: count, item length (at least 16), labels each followed by item length - 16
// skipped bytes.
template <>
void internalize<std::vector<KLVKey>>(const std::vector<unsigned char>& bytes, std::vector<KLVKey>& value);
void internalize(std::istream& in, std::vector<KLVKey>& value);

} // namespace mxfutil
