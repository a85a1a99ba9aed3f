/*
 * Turns clips into the fixed-size records of the clip catalogue and reads such a file back as
 * text. umidTail's bytes are passed into encodeRecord, whose records buildCatalogue lays out in
 * blocks behind a header; describeCatalogue walks the same layout and undoes the packing. Offsets
 * and bit positions are written out in both encodeRecord and describeCatalogue, so a change to one
 * must be made in the other. Multi-byte numbers are big-endian except the entry id.
 */
#include "catalogue.h"

#include "hash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxcard {

namespace {

void be16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
uint32_t rdbe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t rdle32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// The rate with twice as many frames a second, where the catalogue has one.
uint32_t doubledRate(uint32_t t)
{
    // Going by rateFromText's names, types 0 to 4 are 23.98 to 30 and 5 to 9 their doubles, so 2
    // (25) gives 7 (50). Other types come back unchanged.
    switch (t) {
    case 0: return 5;
    case 1: return 6;
    case 2: return 7;
    case 3: return 8;
    case 4: return 9;
    default: return t;
    }
}

std::string text(const uint8_t* p, size_t max)
{
    size_t n = 0;
    while (n < max && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace

UmidTail umidTail(const std::string& cardId, const Clip& c)
{
    UmidTail t{};
    // Bytes 8..15 of the UMID: the rest of its label, its length and the instance number.
    const uint8_t head[8] = {0x01, 0x01, 0x0D, 0x13, 0x13, 0x00, 0x00, 0x00};
    std::memcpy(t.data(), head, 8);
    // Bytes 16..31: the material number, from the card and the clip path.
    std::string key = cardId + "|" + c.clipPath();
    uint64_t a = fnv1a64(key.data(), key.size());
    // The second hash depends on the first, which gives 16 bytes from one key; the same card id
    // and clip path give the same number again.
    uint64_t b = fnv1a64(key.data(), key.size(), a ^ 0x5bd1e995u);
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first. Index 0 of the tail is UMID byte 8, so byte 16 lands at
        // index 8.
        t[size_t(8 + i)] = uint8_t(a >> (56 - 8 * i));
        t[size_t(16 + i)] = uint8_t(b >> (56 - 8 * i));
    }
    return t;
}

Record encodeRecord(const Clip& c, uint32_t entryId, const UmidTail& umid)
{
    Record r{};
    if (c.emptySlot) {
        std::memset(r.data(), 0, r.size());
        be32(&r[0], 0xFFFFFFFF);
        // An empty slot carries its all-ones id and whatever the pokes set; the clip's other
        // options are ignored.
        for (const auto& [off, val] : c.pokes)
            r[off] = val;
        return r;
    }
    // entry id: little-endian as the host reads it
    r[0] = uint8_t(entryId); r[1] = uint8_t(entryId >> 8); r[2] = uint8_t(entryId >> 16); r[3] = uint8_t(entryId >> 24);

    // Byte 4 keeps the clip's own type while byte 20 may hold the doubled one: 25 interlaced
    // stores 2 and 7. With rateByFlag the top bit of flags marks the doubling, whatever the
    // scanning.
    uint32_t byte20 = c.rateType, byte4 = c.rateType, flags = 0;
    if (c.scanning == 0 && (c.rateType == 2 || c.rateType == 3))
        byte20 = doubledRate(c.rateType); // interlaced 25 and 29.97 name their field rate
    if (c.rateByFlag) {
        byte20 = doubledRate(c.rateType);
        flags = 0x8000;
    }
    r[4] = uint8_t(byte4 & 0x3F);
    r[5] = uint8_t(c.fileType);
    r[6] = uint8_t(c.fileKind);
    r[12] = uint8_t(c.model);
    r[16] = uint8_t((c.scanning & 3) << 6 | (c.pixel & 0x3F));
    r[17] = uint8_t((c.sampling & 15) << 4 | (c.depth & 15));
    r[18] = uint8_t((uint32_t(c.codec) & 15) << 4 | (c.bitrate & 15));
    r[19] = uint8_t(c.stereo3d ? 0x40 : 0);
    r[20] = uint8_t(byte20);
    r[24] = 0;
    r[25] = uint8_t(c.channels);
    r[26] = uint8_t(c.audioSequence);
    uint32_t fps = framesPerSegment(c.rateType);
    // A negative wbSequence asks for the derived value, 20 at 20 frames a segment and 10
    // otherwise.
    r[27] = uint8_t(c.wbSequence >= 0 ? uint32_t(c.wbSequence) : (fps == 20 ? 20 : 10));
    be16(&r[28], c.channelFlags);
    r[30] = uint8_t(c.excluded);
    be32(&r[32], c.channelCodes);
    std::memcpy(&r[36], c.created.data(), 8);
    std::memcpy(&r[44], c.modified.data(), 8);
    // With offset 0 the timecode names the first frame of its address, so the pair flag stays
    // clear here.
    auto tc1 = timecodeBytes(c, c.tc1, 0, true);
    auto tc2 = timecodeBytes(c, c.tc2, 0, true);
    std::memcpy(&r[52], tc1.data(), 4);
    std::memcpy(&r[56], tc2.data(), 4);
    be32(&r[60], c.frames);
    std::memcpy(&r[76], umid.data(), umid.size());
    // Fills bytes 103 to 162 at most. The zeroed record supplies the terminator, as nothing but a
    // poke writes byte 163.
    std::memcpy(&r[103], c.name.data(), std::min<size_t>(c.name.size(), 60));
    be32(&r[208], c.invalidFrames);
    be16(&r[214], flags);
    std::memcpy(&r[224], c.folder.data(), std::min<size_t>(c.folder.size(), 30));
    // Pokes come last so that they override any field. The index is unchecked here; parseClip
    // limits it to 319.
    for (const auto& [off, val] : c.pokes)
        r[off] = val;
    return r;
}

std::vector<uint8_t> buildCatalogue(const std::vector<Record>& records)
{
    std::vector<uint8_t> f(kCatalogueHeader, 0);
    const char magic[] = "QXCARD FILEENTRY";
    std::memcpy(f.data(), magic, 16);
    f[16] = 1; // layout version of this header
    be32(&f[20], uint32_t(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        // Record 25 is slot 0 of block 1, at 1024 + 8192 = 9216.
        size_t block = i / kRecordsPerBlock, slot = i % kRecordsPerBlock;
        size_t off = kCatalogueHeader + block * kCatalogueBlock + slot * kRecordSize;
        if (slot == 0 && i > 0) // the unread 192-byte tail of the previous block
            f.resize(kCatalogueHeader + block * kCatalogueBlock, 0);
        f.resize(off + kRecordSize, 0);
        std::memcpy(&f[off], records[i].data(), kRecordSize);
    }
    return f;
}

std::vector<std::string> describeCatalogue(const std::vector<uint8_t>& f)
{
    std::vector<std::string> out;
    for (size_t block = kCatalogueHeader; block < f.size(); block += kCatalogueBlock) {
        for (size_t slot = 0; slot < kRecordsPerBlock; ++slot) {
            size_t off = block + slot * kRecordSize;
            // The last block is cut off after its final record, so the file's length ends the
            // walk, not the count in the header.
            if (off + kRecordSize > f.size())
                break;
            const uint8_t* r = &f[off];
            uint32_t id = rdle32(r);
            if (id == 0xFFFFFFFF) {
                out.push_back("(empty slot)");
                continue;
            }
            std::string name = text(r + 103, 60), folder = text(r + 224, 31);
            uint32_t codec = r[18] >> 4;
            bool is3d = (r[19] >> 6) != 0;
            uint32_t scan = r[16] >> 6;
            // Picks the clip's own rate: 25 interlaced has 7 in byte 20 and gives 2 from byte 4,
            // while 50 progressive shows its 7 directly.
            uint32_t rate = ((r[214] & 0x80) || (scan == 0 && (r[20] == 7 || r[20] == 8))) ? (r[4] & 0x3F) : r[20];
            std::string base = "/Clip/" + (folder.empty() ? "" : folder + "/") + name;
            std::string files;
            if (codec == 1 && is3d)
                files = base + "_L.stp " + base + "_R.stp";
            else if (codec == 1)
                files = base + ".stp";
            else if (codec == 2 || codec == 3)
                files = base + ".s8r";
            else
                files = base + " (codec " + std::to_string(codec) + ")";
            std::array<uint8_t, 4> tc1{r[52], r[53], r[54], r[55]}, tc2{r[56], r[57], r[58], r[59]};
            char line[512];
            std::snprintf(line, sizeof line,
                          "%08x %-36s %s %s scan %u pixel %u bitrate %u rate %u frames %u (+%u invalid) "
                          "channels %u (%u excluded) tc %s / %s",
                          id, files.c_str(), codec == 1 ? "SStP" : "QXRAW", is3d ? "3D" : "2D", scan, r[16] & 0x3F, r[18] & 15, rate, rdbe32(r + 60), rdbe32(r + 208),
                          r[25], r[30], timecodeText(tc1).c_str(), timecodeText(tc2).c_str());
            out.push_back(line);
        }
    }
    return out;
}

} // namespace qxcard
