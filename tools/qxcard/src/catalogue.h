// The clip catalogue "FileEntries.bin": a 1024-byte header, then blocks of 8192 bytes with 25
// records of 320 bytes each.
#pragma once

#include "clip.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qxcard {

constexpr size_t kCatalogueHeader = 1024;
constexpr size_t kCatalogueBlock = 8192;
constexpr size_t kRecordsPerBlock = 25;
constexpr size_t kRecordSize = 320;
using Record = std::array<uint8_t, kRecordSize>;
using UmidTail = std::array<uint8_t, 24>;

// Bytes 8 to 31 of the clip's material UMID, made from the card's unique id and the clip path.
UmidTail umidTail(const std::string& cardId, const Clip& c);

Record encodeRecord(const Clip& c, uint32_t entryId, const UmidTail& umid);

// The whole file. The last block holds only the records it needs (whole records, no tail).
std::vector<uint8_t> buildCatalogue(const std::vector<Record>& records);

// One line per record for `qxcard ls`.
std::vector<std::string> describeCatalogue(const std::vector<uint8_t>& file);

} // namespace qxcard
