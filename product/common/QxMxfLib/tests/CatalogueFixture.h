// Small catalogue records and card images made in code, for the engine's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HeaderInfo.h"
#include "qxtest.h"

namespace qxtest {

// A valid record: SStP 29.97 HQ, pixel 1, progressive, 2D, 8 channels, 100 frames.
VFAMCORE::RAW_FILE_ENTRY sstpRecord(const std::string& name, uint32_t id = 1);
// A valid record: QXRAW codec 2 HQ, 25 frames/s, 4 channels, 50 frames.
VFAMCORE::RAW_FILE_ENTRY qxrawRecord(const std::string& name, uint32_t id = 2);
VFAMCORE::RAW_FILE_ENTRY emptySlot();

void setName(VFAMCORE::RAW_FILE_ENTRY& r, const std::string& name);
void setFolder(VFAMCORE::RAW_FILE_ENTRY& r, const std::string& folder);
void setBE32(VFAMCORE::RAW_FILE_ENTRY& r, size_t offset, uint32_t value);
void setLE32(VFAMCORE::RAW_FILE_ENTRY& r, size_t offset, uint32_t value);

// The 1024-byte header, then 8192-byte blocks of 25 records; the last block is cut after its
// last record unless `fullLastBlock`.
std::vector<uint8_t> catalogueBytes(const std::vector<VFAMCORE::RAW_FILE_ENTRY>& records, bool fullLastBlock = false);

// Writes DIR/card.json (label, medium unique id) and DIR/files/FileEntries.bin.
void writeCardImage(const std::string& dir, const std::vector<uint8_t>& catalogue,
                    const std::string& label = "QXCARD", const std::string& mediumUniqueId = "QX12345 CARD01");
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace qxtest
