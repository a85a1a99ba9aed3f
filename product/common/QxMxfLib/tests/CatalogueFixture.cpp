/*
 * Builds raw catalogue records in memory and writes them out as a small card image. A record
 * starts from a zeroed base with the values both clip kinds share, then receives its own video,
 * audio and frame count bytes, and a test may patch further bytes afterwards. The records are then
 * laid out in blocks behind a filler header, and the resulting bytes are stored as the catalogue
 * beside a saved card description.
 */
#include "CatalogueFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "cardimage.h"

namespace qxtest {

using VFAMCORE::RAW_FILE_ENTRY;

// Frame counts are stored with the high byte first, so 100 becomes 00 00 00 64, while ids and
// timecodes in the same record go through setLE32.
void setBE32(RAW_FILE_ENTRY& r, size_t o, uint32_t v)
{
    r.bytes[o] = uint8_t(v >> 24);
    r.bytes[o + 1] = uint8_t(v >> 16);
    r.bytes[o + 2] = uint8_t(v >> 8);
    r.bytes[o + 3] = uint8_t(v);
}

void setLE32(RAW_FILE_ENTRY& r, size_t o, uint32_t v)
{
    r.bytes[o] = uint8_t(v);
    r.bytes[o + 1] = uint8_t(v >> 8);
    r.bytes[o + 2] = uint8_t(v >> 16);
    r.bytes[o + 3] = uint8_t(v >> 24);
}

void setName(RAW_FILE_ENTRY& r, const std::string& name)
{
    // Clearing first removes the tail of a longer earlier name. A name of 61 bytes or more fills
    // the field and leaves no terminator.
    std::memset(r.bytes + RAW_FILE_ENTRY::FILE_NAME, 0, 61);
    std::memcpy(r.bytes + RAW_FILE_ENTRY::FILE_NAME, name.data(), std::min<size_t>(name.size(), 61));
}

void setFolder(RAW_FILE_ENTRY& r, const std::string& folder)
{
    // As with names, a folder of 32 bytes or more is cut to the field and has no terminator.
    std::memset(r.bytes + RAW_FILE_ENTRY::SUB_FOLDER, 0, 32);
    std::memcpy(r.bytes + RAW_FILE_ENTRY::SUB_FOLDER, folder.data(), std::min<size_t>(folder.size(), 32));
}

static RAW_FILE_ENTRY common(const std::string& name, uint32_t id)
{
    RAW_FILE_ENTRY r;
    std::memset(r.bytes, 0, sizeof r.bytes);
    setLE32(r, RAW_FILE_ENTRY::ENTRY_ID, id);
    r.bytes[RAW_FILE_ENTRY::FILE_TYPE] = 0;
    r.bytes[RAW_FILE_ENTRY::FILE_KIND] = 2;
    r.bytes[RAW_FILE_ENTRY::MODEL_TYPE] = 0x41;
    r.bytes[RAW_FILE_ENTRY::AUDIO_CODEC_FREQ_TYPE] = 0;
    r.bytes[RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE] = 10;
    setLE32(r, RAW_FILE_ENTRY::FIRST_TIMECODE, 0x01000000);  // 00:00:00:01 as BCD bytes
    // The low byte is stored first, so the hours sit in the lowest byte: 0x02000010 becomes 10 00
    // 00 02.
    setLE32(r, RAW_FILE_ENTRY::SECOND_TIMECODE, 0x02000010); // 10:00:00:02
    setName(r, name);
    return r;
}

RAW_FILE_ENTRY sstpRecord(const std::string& name, uint32_t id)
{
    RAW_FILE_ENTRY r = common(name, id);
    r.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = (1 << 6) | 1; // progressive, pixel type 1
    r.bytes[RAW_FILE_ENTRY::VIDEO_SAMPLING] = 0x00;
    r.bytes[RAW_FILE_ENTRY::VIDEO_CODEC] = 0x10;          // SStP, HQ
    r.bytes[RAW_FILE_ENTRY::FRAME_RATE_TYPE] = 3;
    r.bytes[RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL] = 8;
    setBE32(r, RAW_FILE_ENTRY::FRAME_NUM, 100);
    return r;
}

RAW_FILE_ENTRY qxrawRecord(const std::string& name, uint32_t id)
{
    RAW_FILE_ENTRY r = common(name, id);
    r.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = (1 << 6) | 4;
    r.bytes[RAW_FILE_ENTRY::VIDEO_SAMPLING] = 0x33;
    r.bytes[RAW_FILE_ENTRY::VIDEO_CODEC] = 0x20; // codec 2, HQ
    r.bytes[RAW_FILE_ENTRY::FRAME_RATE_TYPE] = 2;
    r.bytes[RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL] = 4;
    setBE32(r, RAW_FILE_ENTRY::FRAME_NUM, 50);
    return r;
}

RAW_FILE_ENTRY emptySlot()
{
    RAW_FILE_ENTRY r;
    std::memset(r.bytes, 0, sizeof r.bytes);
    // An id of all ones is what sets an empty slot apart; the other bytes stay zero.
    setLE32(r, RAW_FILE_ENTRY::ENTRY_ID, 0xFFFFFFFFu);
    return r;
}

std::vector<uint8_t> catalogueBytes(const std::vector<RAW_FILE_ENTRY>& records, bool fullLastBlock)
{
    std::vector<uint8_t> out(1024, 0xEE);
    for (size_t i = 0; i < records.size(); ++i) {
        // The tail is added only when another record follows, so the last block stays cut. It
        // completes 8192 bytes for 320-byte records: 25 * 320 + 192.
        if (i % 25 == 0 && i > 0)
            out.resize(out.size() + 192, 0xDD); // the unread tail of a full block
        out.insert(out.end(), records[i].bytes, records[i].bytes + RAW_FILE_ENTRY::SIZE);
    }
    if (fullLastBlock && !records.empty()) {
        // One record makes 1344 bytes, 320 of them in the block, so 7872 are added and the total
        // is 1024 + 8192 = 9216.
        size_t inBlock = (out.size() - 1024) % 8192;
        if (inBlock)
            out.resize(out.size() + 8192 - inBlock, 0xDD);
    }
    return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A stream that could not be opened also fails the write, so this check reports that case too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeCardImage(const std::string& dir, const std::vector<uint8_t>& catalogue, const std::string& label,
                    const std::string& mediumUniqueId)
{
    qx::CardImage card;
    card.label = label;
    card.mediumUniqueId = mediumUniqueId;
    card.save(dir);
    // Written after the save, so these bytes are what stands at the catalogue path.
    writeFile(dir + "/files/FileEntries.bin", catalogue);
}

} // namespace qxtest
