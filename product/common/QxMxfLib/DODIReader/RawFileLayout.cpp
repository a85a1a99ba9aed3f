// Sizes and offsets of the raw recordings and of the virtual MXF files.
#include "HeaderInfo.h"
#include "HeaderInfoProvider.h"
#include "SDKException.h"

namespace VFAMCORE {

namespace {

const uint64_t kAudioBlock = 61440;
const uint64_t kAudioArea = 16 * kAudioBlock;
const uint64_t kMetadataAlign = 122880;
const uint64_t kKag = 512;

// Audio samples per frame in a cycle of five. At 48 kHz five frames take 8008 samples at 29.97 and
// 4004 at 59.94, and neither divides evenly by five.
const uint64_t AUDIO_SAMPLE_NUM_ON_FREQ29[5] = {1602, 1601, 1602, 1601, 1602};
const uint64_t AUDIO_SAMPLE_NUM_ON_FREQ59[5] = {801, 801, 800, 801, 801};
const uint8_t TYPE_29[5] = {1, 4, 2, 0, 3};
const uint8_t TYPE_59[5] = {2, 0, 3, 1, 4};

uint64_t roundup(uint64_t x, uint64_t a)
{
    return (x + a - 1) / a * a;
}

uint64_t ceilDiv(uint64_t x, uint64_t a)
{
    return (x + a - 1) / a;
}

// An element of `payload` bytes after its key and length, padded past at least a 20-byte filler
// to the next KAG boundary.
uint64_t kagElement(uint64_t payload, uint64_t keyAndLength)
{
    // The + 1 adds a block even on an exact fit, as KLVWriteFiller does: payload 4800 with 20
    // gives 4840 / 512 = 9, so 10 blocks or 5120 bytes.
    return ((payload + keyAndLength + 20) / kKag + 1) * kKag;
}

// The layout steps both formats share, once the picture and metadata sizes are known.
void finishLayout(HEADER_INFO* h, uint64_t audioUnit, uint64_t pictureElement)
{
    uint64_t ch = h->audio_channel_num;
    if (h->frames_per_segment == 0)
        SDK_THROW(DODI_ERROR_INTERNAL, "no segment length for the frame rate");
    // A unit of 1 to 61440 bytes takes one area of sixteen blocks, 983040 bytes; a unit of 0, as
    // GetAudioUnitSize returns above rate 9, takes none.
    h->audio_area_size = ceilDiv(audioUnit, kAudioBlock) * kAudioArea;
    h->segment_size = h->metadata_area_size + h->audio_area_size + h->video_area_size;
    h->segment_count = static_cast<uint32_t>(ceilDiv(h->frame_num, h->frames_per_segment));
    h->header_partition_size = (ch + 1) * 1024 + 5120;
    h->header_length = h->header_partition_size + 1024;
    h->header_offset = 0;
    h->footer_length = h->header_partition_size + 560;
    h->sound_element_size = kagElement(audioUnit, audioUnit <= 0x0FFFFFFF ? 20 : 24);
    h->picture_item_size = pictureElement + kKag;
    // One block for the system item, then the data item, one sound element per channel and the
    // picture. The sum must equal what the item writers emit, since the body length and the footer
    // offset follow from it.
    h->edit_unit_size = kKag + h->frame_metadata_size + ch * h->sound_element_size + pictureElement;
    h->body_length = uint64_t(h->frame_num) * h->edit_unit_size;
    h->body_offset = h->header_length;
    h->footer_offset = h->header_length + h->body_length;
    h->file_size = h->header_length + h->body_length + h->footer_length;
}

uint64_t firstAudioUnit(const HEADER_INFO* h)
{
    // Frame 0 can stand for the whole cycle because units of 4806 and 4803 bytes, or 2403 and
    // 2400, round to the same element size.
    return GetAudioUnitSize(static_cast<framerate_type_t>(h->frame_rate_type), h->audio_codec_freq_type, 0, 0);
}

} // namespace

uint32_t FramesPerSegment(uint32_t rate)
{
    if (rate <= 4)
        return 10;
    if (rate <= 9)
        return 20;
    if (rate <= 12)
        return 40;
    if (rate == 14 || rate == 16)
        return 80;
    // Rates 13, 15 and above 16 have no segment length; finishLayout and RawCache::create refuse a
    // zero count.
    return 0;
}

uint64_t GetAudioSampleNumInEditUnit(framerate_type_t rate, uint64_t perSecond)
{
    switch (rate) {
    case 1: return perSecond / 24;
    case 2: return perSecond / 25;
    case 4: return perSecond / 30;
    case 6: return perSecond / 48;
    case 7: return perSecond / 50;
    case 9: return perSecond / 60;
    case 11: return perSecond / 100;
    // The rates scaled by 1001/1000 divide first and then drop the fraction: 144000 gives 6006
    // here, but 4804 instead of 4804.8 for rate 3. GetAudioUnitSize therefore takes rates 3 and 8
    // from tables.
    case 0: return perSecond / 24 * 1001 / 1000;
    case 3: return perSecond / 30 * 1001 / 1000;
    case 5: return perSecond / 48 * 1001 / 1000;
    case 8: return perSecond / 60 * 1001 / 1000;
    case 10: return perSecond / 90 * 1001 / 1000;
    case 12: return perSecond / 120 * 1001 / 1000;
    case 14: return perSecond / 180 * 1001 / 1000;
    case 16: return perSecond / 240 * 1001 / 1000;
    default: return 0;
    }
}

// Bytes one channel needs for a frame, at 3 bytes a sample; 144000 is 48000 samples times 3. The
// start sequence shifts the cycle: at rate 3, frame 4 with start 2 takes entry 1, so 1601 * 3 =
// 4803.
uint64_t GetAudioUnitSize(framerate_type_t rate, uint8_t audioCodecFreqType, uint64_t frameIndex,
                          uint32_t startSequence)
{
    if (rate > 9 || audioCodecFreqType != 0)
        return 0;
    if (rate == 3)
        return AUDIO_SAMPLE_NUM_ON_FREQ29[(frameIndex + startSequence) % 5] * 3;
    if (rate == 8)
        return AUDIO_SAMPLE_NUM_ON_FREQ59[(frameIndex + startSequence) % 5] * 3;
    return GetAudioSampleNumInEditUnit(rate, 144000);
}

uint8_t CONVERT_FE_AUDIO_START_SEQUENCE(uint8_t sequence, framerate_type_t rate)
{
    if (rate == 3)
        return TYPE_29[sequence % 5];
    if (rate == 8)
        return TYPE_59[sequence % 5];
    return sequence;
}

void HeaderInfoProvider::setRAWFileStructureInfoSSTP(HEADER_INFO* h, RAW_FILE_ENTRY* fe)
{
    SDK_CHECK_POINTER(h, "header_info");
    SDK_CHECK_POINTER(fe, "fe");
    static const uint64_t kPictureMax[4][3] = {
        {0, 937500, 468750}, {3750000, 1875000, 937500}, {3750000, 1875000, 937500}, {0, 0, 0}};
    uint64_t F = (h->pixel_type < 4 && h->bitrate_type < 3) ? kPictureMax[h->pixel_type][h->bitrate_type] : 0;
    unsigned s = h->scanning_type;
    bool paired = s == 2 && h->pixel_type == 0;
    h->picture_max_size = F;
    h->picture_data_size = (s == 1 || s == 2) ? F : F / 2;
    if (s == 0) {
        h->frame_metadata_size = 11776;
        h->picture_offset_in_slot = 1024;
        // The picture is split into two halves, and 1044 is the 1024-byte offset plus 20 bytes of
        // key and length. With F = 1875000 the second half starts at 983040 and the slot is
        // 1966080 bytes.
        h->second_picture_offset_in_slot = roundup(F / 2 + 1044, kAudioBlock);
        h->frame_slot_size = roundup(h->second_picture_offset_in_slot + F / 2, kAudioBlock);
    } else if (s == 1) {
        h->frame_metadata_size = 11776;
        h->picture_offset_in_slot = 1024;
        h->second_picture_offset_in_slot = 0;
        h->frame_slot_size = roundup(F + 1044, kAudioBlock);
    } else if (!paired) {
        h->frame_metadata_size = 6144;
        h->picture_offset_in_slot = 512;
        h->second_picture_offset_in_slot = 0;
        h->frame_slot_size = roundup(F + 532, kAudioBlock);
    } else {
        h->frame_metadata_size = 4096;
        h->picture_offset_in_slot = 1024;
        // Two whole pictures share the slot, each with its own 20 bytes of key and length, so
        // frame_slot_size covers two frames and the video area is halved below.
        h->second_picture_offset_in_slot = roundup(F + 1044, kAudioBlock);
        h->frame_slot_size = roundup(h->second_picture_offset_in_slot + F + 20, kAudioBlock);
    }
    uint64_t eyes = (h->dimension_type == 2 || h->dimension_type == 3) ? 2 : 1;
    // Ten frames of 11776 bytes take 117760 and round up to 122880; with two blocks per frame it
    // is 235520 and 245760.
    h->metadata_area_size = roundup(uint64_t(h->frames_per_segment) * h->frame_metadata_size * eyes, kMetadataAlign);
    h->video_area_size = uint64_t(h->video_frames_per_segment) * h->frame_slot_size;
    if (paired)
        h->video_area_size /= 2;
    finishLayout(h, firstAudioUnit(h), kagElement(F, 20));
}

void HeaderInfoProvider::setRAWFileStructureInfoQXRAW(HEADER_INFO* h, RAW_FILE_ENTRY* fe)
{
    SDK_CHECK_POINTER(h, "header_info");
    SDK_CHECK_POINTER(fe, "fe");
    uint64_t V = 0;
    if (h->video_codec_type == 2) {
        static const uint64_t kSizes[3] = {20381696, 10190848, 6012928};
        if (h->bitrate_type < 3)
            V = kSizes[h->bitrate_type];
    } else if (h->video_codec_type == 3 && h->bitrate_type == 1) {
        V = 5091328;
    }
    // V counts the 20 bytes of key and length; a 0 for an unlisted combination stays 0 instead of
    // wrapping.
    h->picture_max_size = h->picture_data_size = V ? V - 20 : 0;
    h->frame_metadata_size = 11776;
    h->picture_offset_in_slot = 8192;
    h->second_picture_offset_in_slot = 0;
    h->frame_slot_size = h->picture_max_size + 8212;
    h->metadata_area_size = roundup(uint64_t(h->frames_per_segment) * 11776, kMetadataAlign);
    h->video_area_size = uint64_t(h->frames_per_segment) * h->frame_slot_size;
    // The nonzero sizes plus 20 are already multiples of 512, so no filler is counted, in line
    // with getPictureItem.
    finishLayout(h, firstAudioUnit(h), h->picture_max_size + 20);
}

} // namespace VFAMCORE
