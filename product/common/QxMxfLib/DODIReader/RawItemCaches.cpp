/*
 * Builds the items of one edit unit from cached raw pieces: system and picture items from frame
 * slots, sound and data items from a segment's head. The getters look up their piece through
 * RawCache::find, wait for its read, check the ranges and write into the caller's buffer,
 * returning the bytes written. None of them starts a read, so RawCache::update must have covered
 * the frame beforehand. The sound and data writers take a fetch callback and the number of bytes
 * available, so they do not depend on where the segment head is held.
 */
#include "RawItemCaches.h"

#include <cstring>

#include "BodyText.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFKeys.h"

namespace VFAMCORE {

namespace {

const uint64_t k2G = uint64_t(1) << 32;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint8_t packageRate(uint32_t frameRateType)
{
    switch (frameRateType) {
    case 0: return 0x03;
    case 1: return 0x02;
    case 2: return 0x04;
    case 3: return 0x07;
    case 7: return 0x0A;
    case 8: return 0x0D;
    default: return 0x00;
    }
}

std::string notInCache(uint64_t frame, const char* between, uint64_t begin, uint64_t size)
{
    return "frame offset (" + std::to_string(frame) + ")" + between + "of getting data is not in cache(cache begin=" +
           std::to_string(begin) + ", cache size=" + std::to_string(size) + ")";
}

// The head piece of the frame's segment, waited for; checks buff and that the frame lies in the
// segment. `between` is the separator of the data item's text.
RAW_CACHE_SEGMENT headPiece(RawCache& raw, const HEADER_INFO& h, const uint8_t* buff, uint64_t frame,
                            const char* between)
{
    RAW_CACHE_SEGMENT piece;
    if (!raw.find(frame, 1, RAW_CACHE_HEAD, &piece, DODI_TRUE))
        BODY_FAIL("cache not found.");
    SDK_CHECK_POINTER(buff, "buff");
    const uint64_t first = piece.segment_no * h.frames_per_segment;
    if (frame < first || frame >= first + h.frames_per_segment)
        BODY_FAIL(notInCache(frame, between, first, h.frames_per_segment));
    return piece;
}

void roomCheck(uint64_t room, uint64_t copy, const char* what)
{
    if (copy > room)
        BODY_FAIL(std::string("no room for the ") + what + " (room=" + std::to_string(room) +
                  ", copy=" + std::to_string(copy) + ")");
}

} // namespace

// ---- RawVideoCache --------------------------------------------------------------------------

std::shared_ptr<RawVideoCache> RawVideoCache::create(const std::shared_ptr<RawCache>& rawcache_,
                                                     const std::shared_ptr<HEADER_INFO>& HeaderInfo_, uint32_t tcMode)
{
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    SDK_CHECK_SHARED(rawcache_, "rawcache_");
    return std::shared_ptr<RawVideoCache>(new RawVideoCache(rawcache_, HeaderInfo_, tcMode));
}

bool RawVideoCache::pairedSlots() const
{
    // Must give the same answer as RawCache::pairedSlots, since slotOffset relies on the pairing
    // getVideoReadInfo applied.
    return m_headerInfo->scanning_type == 2 && m_headerInfo->pixel_type == 0;
}

RAW_CACHE_SEGMENT RawVideoCache::slotPiece(const uint8_t* buff, uint64_t frame, const char* function, int line)
{
    RAW_CACHE_SEGMENT piece;
    if (!m_rawCache->find(frame, 1, RAW_CACHE_VIDEO, &piece, DODI_TRUE))
        failArgument(__FILE__, line, function, "cache not found.");
    if (!buff)
        failArgument(__FILE__, line, function, "pointer (buff) is NULL");
    if (frame < piece.frame_offset || frame >= piece.frame_offset + piece.frame_num)
        failArgument(__FILE__, line, function, notInCache(frame, " ", piece.frame_offset, piece.frame_num));
    return piece;
}

uint64_t RawVideoCache::slotOffset(const RAW_CACHE_SEGMENT& piece, uint64_t frame) const
{
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t r = frame - piece.frame_offset;
    // Two frames share a paired slot, and a piece read as video starts on an even frame: from
    // frame_offset 12, frame 15 has r = 3, which is slot 1 and its second picture.
    uint64_t o = (pairedSlots() ? r / 2 : r) * h.frame_slot_size;
    // A type 3 piece begins with the segment head, which has to be skipped.
    if (piece.cache_type & RAW_CACHE_HEAD)
        o += h.audio_area_size + h.metadata_area_size;
    return o;
}

uint64_t RawVideoCache::getSystemItem(uint8_t* buff, uint32_t size, uint64_t frame)
{
    RAW_CACHE_SEGMENT piece = slotPiece(buff, frame, __FUNCTION__, __LINE__);
    uint64_t rtmAt = slotOffset(piece, frame);
    // The odd frame of a pair has its own RTM further into the same slot.
    if (pairedSlots() && (frame - piece.frame_offset) % 2)
        rtmAt += kPairedRtmOffset;
    const ByteBuffer& data = *piece.data;
    if (rtmAt + kRtmSize > data.size())
        BODY_FAIL("offset (" + std::to_string(rtmAt) + ") and size(" + std::to_string(kRtmSize) +
                  ") of reading RTM is not in cache size(" + std::to_string(data.size()) + ")");
    return systemItemFromRtm(buff, size, frame, data.data() + rtmAt);
}

uint64_t RawVideoCache::systemItemFromRtm(uint8_t* buff, uint32_t size, uint64_t frame, const uint8_t* rtm) const
{
    SDK_CHECK_POINTER(buff, "buff");
    const HEADER_INFO& h = *m_headerInfo;
    uint32_t w0 = le32(rtm), w1 = le32(rtm + 4), w2 = le32(rtm + 8), w3 = le32(rtm + 12);
    uint32_t tc1, tc2;
    if (m_tcMode != 0) {
        tc1 = w2;
        tc2 = w3;
    } else {
        // At these rates one bit of the third word is merged into the first: bit 7 at 50, bit 23
        // at 59.94 and 60. With w0 = 0x01000000 and w2 = 0x00000080 at 50, tc1 becomes 0x01000080.
        if (h.frame_rate_type == FRAMERATE_50)
            w0 |= w2 & 0x80;
        else if (h.frame_rate_type == FRAMERATE_59_94 || h.frame_rate_type == FRAMERATE_60)
            w0 |= w2 & 0x800000;
        tc1 = w0;
        tc2 = w1;
    }

    uint8_t pack[57] = {};
    // The two values differ in bit 2, which is set when there is audio.
    pack[0] = h.audio_channel_num ? 0x5E : 0x5A;
    pack[1] = packageRate(h.frame_rate_type);
    // Only the low 16 bits of the frame number fit, so the count wraps: frame 65537 is written as
    // 00 01.
    pack[5] = uint8_t(frame >> 8);
    pack[6] = uint8_t(frame);
    std::memcpy(pack + 7, MULTIPLE_ESSENCE.data(), 16);
    pack[40] = 0x81;
    be32(pack + 41, tc1);
    be32(pack + 45, tc2);

    uint8_t set[35] = {0x83, 0x00, 0x20, 0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05};
    std::memcpy(set + 11, h.material_umid_tail, 24);
    // Flipping different bits derives separate identifiers from the same tail: type 2 changes 0x0C
    // in all, type 3 changes 0x0A and the others 0x08. Byte 19 of the set is byte 8 of the tail.
    if (h.dimension_type == 2)
        set[19] ^= 0x04;
    else if (h.dimension_type == 3)
        set[19] ^= 0x02;
    set[19] ^= 0x08;

    // The two sets take 77 and 55 bytes, 132 together, and a filler of 20 + 360 brings the item to
    // 512, the one block finishLayout allows for it. Passing size - n lets KLVWrite check the
    // remaining room.
    uint64_t n = m_rawCache->KLVWrite(buff, size, SYSTEM_METADATA_KEY, sizeof pack, pack);
    n += m_rawCache->KLVWrite(buff + n, size - n, PACKAGE_METADATA_KEY, sizeof set, set);
    n += m_rawCache->KLVWriteFiller(buff + n, size - n, n, 512);
    return n;
}

uint64_t RawVideoCache::getPictureItem(uint8_t* buff, uint32_t size, uint64_t frame)
{
    const HEADER_INFO& h = *m_headerInfo;
    RAW_CACHE_SEGMENT piece = slotPiece(buff, frame, __FUNCTION__, __LINE__);
    const ByteBuffer& data = *piece.data;
    const uint64_t slot = slotOffset(piece, frame);
    const bool odd = pairedSlots() && (frame - piece.frame_offset) % 2;
    const uint64_t element = slot + (odd ? h.second_picture_offset_in_slot : h.picture_offset_in_slot);
    // The 20 bytes of key and length stored ahead of the picture are copied along, so no KLV
    // header is built here.
    const uint64_t length = h.picture_data_size + 20;
    if (length >= k2G)
        BODY_FAIL(over2GB("size", static_cast<long long>(length)));
    auto overflow = [&](uint64_t offset, uint64_t copy) {
        BODY_FAIL("reading Video cache size is overflow, offset=" + std::to_string(offset) + ", copy size=" +
                  std::to_string(copy) + ", cache size" + std::to_string(data.size()));
    };
    if (element + length > data.size())
        overflow(element, length);
    roomCheck(size, length, "picture item");
    std::memcpy(buff, data.data() + element, static_cast<size_t>(length));
    uint64_t n = length;
    // The picture is stored as two halves. The second has no key and length of its own and is
    // appended directly, so 20 bytes plus twice picture_data_size form one element.
    if (h.scanning_type == 0) {
        const uint64_t second = slot + h.second_picture_offset_in_slot;
        if (second + h.picture_data_size > data.size())
            overflow(second, h.picture_data_size);
        // size - n cannot wrap, because the check above ensured that length fits.
        roomCheck(size - n, h.picture_data_size, "picture item");
        std::memcpy(buff + n, data.data() + second, static_cast<size_t>(h.picture_data_size));
        n += h.picture_data_size;
    }
    // Pictures of codec type 1 are padded to 512 here; the sizes laid out for types 2 and 3 are
    // multiples of 512 with their 20 bytes included.
    if (h.video_codec_type == 1)
        n += m_rawCache->KLVWriteFiller(buff + n, size - n, n, 512);
    return n;
}

// ---- RawAudioCache --------------------------------------------------------------------------

std::shared_ptr<RawAudioCache> RawAudioCache::create(const std::shared_ptr<RawCache>& rawcache_,
                                                     const std::shared_ptr<HEADER_INFO>& HeaderInfo_)
{
    SDK_CHECK_SHARED(rawcache_, "rawcache_");
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    return std::shared_ptr<RawAudioCache>(new RawAudioCache(rawcache_, HeaderInfo_));
}

uint64_t RawAudioCache::getSoundItems(uint8_t* buff, uint32_t size, uint64_t frame)
{
    RAW_CACHE_SEGMENT piece = headPiece(*m_rawCache, *m_headerInfo, buff, frame, " ");
    const ByteBuffer& data = *piece.data;
    return writeSoundItems(buff, size, frame, data.size(), [&](uint8_t* to, uint64_t count, uint64_t at) {
        std::memcpy(to, data.data() + at, static_cast<size_t>(count));
    });
}

uint64_t RawAudioCache::writeSoundItems(uint8_t* buff, uint32_t size, uint64_t frame, uint64_t have,
                                        const HeadReader& fetch) const
{
    const HEADER_INFO& h = *m_headerInfo;
    const framerate_type_t rate = static_cast<framerate_type_t>(h.frame_rate_type);
    // The position in the segment is enough to place the frame in the five-frame cycle, since
    // segments of 10 or 20 frames hold whole cycles.
    const uint64_t p = frame % h.frames_per_segment;
    const uint64_t u = GetAudioUnitSize(rate, h.audio_codec_freq_type, p, h.audio_start_sequence);
    uint64_t o = kChannelHeader;
    // Units vary in size, so the offset is the sum of those before this frame: at rate 3 with
    // start 0, p = 2 adds 4806 + 4803 = 9609.
    for (uint64_t q = 0; q < p; ++q)
        o += GetAudioUnitSize(rate, h.audio_codec_freq_type, q, h.audio_start_sequence);
    KLVKey key = AES3_FRAME_WRAP_ELEMENT.pattern();
    key[13] = static_cast<uint8_t>(h.audio_channel_num);
    uint64_t n = 0;
    for (uint32_t c = 0; c < h.audio_channel_num; ++c) {
        const uint64_t at = c * kChannelBlock + o;
        if (at + u > have)
            BODY_FAIL("reading Audio cache size is overflow, offset=" + std::to_string(at) + ", copy size=" +
                      std::to_string(u) + ", cache size" + std::to_string(have));
        key[15] = static_cast<uint8_t>(c);
        // Key and length, then the value read into its place, then the fill item.
        uint64_t item = m_rawCache->KLVWrite(buff + n, size - n, key, u, nullptr);
        // KLVWrite has zeroed the last u bytes of the item, and the audio is read over them.
        if (u)
            fetch(buff + n + item - u, u, at);
        // The filler counts from this item's start: for u = 4800, 4820 bytes plus 20 + 280 give
        // 5120, the layout's sound_element_size.
        item += m_rawCache->KLVWriteFiller(buff + n + item, size - n - item, item, 512);
        n += item;
    }
    return n;
}

// ---- RawMetadataCache -----------------------------------------------------------------------

std::shared_ptr<RawMetadataCache> RawMetadataCache::create(const std::shared_ptr<RawCache>& rawcache_,
                                                           const std::shared_ptr<HEADER_INFO>& HeaderInfo_)
{
    SDK_CHECK_SHARED(rawcache_, "rawcache_");
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    return std::shared_ptr<RawMetadataCache>(new RawMetadataCache(rawcache_, HeaderInfo_));
}

uint64_t RawMetadataCache::getDataItem(uint8_t* buff, uint32_t size, uint64_t frame)
{
    RAW_CACHE_SEGMENT piece = headPiece(*m_rawCache, *m_headerInfo, buff, frame, "");
    const ByteBuffer& data = *piece.data;
    return writeDataItem(buff, size, frame, data.size(), [&](uint8_t* to, uint64_t count, uint64_t at) {
        std::memcpy(to, data.data() + at, static_cast<size_t>(count));
    });
}

uint64_t RawMetadataCache::writeDataItem(uint8_t* buff, uint32_t size, uint64_t frame, uint64_t have,
                                         const HeadReader& fetch) const
{
    const HEADER_INFO& h = *m_headerInfo;
    const uint64_t r = frame % h.frames_per_segment;
    const uint64_t L = h.frame_metadata_size;
    if (L >= k2G)
        BODY_FAIL(over2GB("size", static_cast<long long>(L)));
    uint64_t offset;
    // Types 2 and 3 keep two blocks per frame; type 2 takes the second and type 3 the first. For r
    // = 3 the offsets are 3, 7 and 6 times L for types 1, 2 and 3.
    switch (h.dimension_type) {
    case 1: offset = r * L; break;
    case 2: offset = (2 * r + 1) * L; break;
    case 3: offset = 2 * r * L; break;
    default: {
        std::string path = bodyPathText(h.mxf_file_path);
        DODI_LOG(LOG_ERROR, L"unknown dimension type(%d) on \"%s\"", static_cast<int>(h.dimension_type), path.c_str());
        SDK_THROW(DODI_ERROR_INTERNAL, path);
    }
    }
    const uint64_t at = h.audio_area_size + offset;
    if (at + L > have)
        BODY_FAIL("reading Metadata cache size is overflow, offset=" + std::to_string(at) + ", copy size=" +
                  std::to_string(L) + ", cache size" + std::to_string(have));
    roomCheck(size, L, "data item");
    // No key, length or filler is added, so the item is exactly the frame_metadata_size counted in
    // edit_unit_size.
    fetch(buff, L, at);
    return L;
}

} // namespace VFAMCORE
