// One record of the clip catalogue "FileEntries.bin" and the description of the virtual MXF file
// it yields.
#pragma once

#include <cstdint>
#include <string>

#include "DODITypes.h"

namespace VFAMCORE {

// Video frame frequencies of the catalogue.
enum framerate_type_t : uint32_t {
    FRAMERATE_23_98 = 0,
    FRAMERATE_24 = 1,
    FRAMERATE_25 = 2,
    FRAMERATE_29_97 = 3,
    FRAMERATE_30 = 4,
    FRAMERATE_47_95 = 5,
    FRAMERATE_48 = 6,
    FRAMERATE_50 = 7,
    FRAMERATE_59_94 = 8,
    FRAMERATE_60 = 9,
    FRAMERATE_89_91 = 10,
    FRAMERATE_100 = 11,
    FRAMERATE_119_88 = 12,
    FRAMERATE_NONE_13 = 13,
    FRAMERATE_179_82 = 14,
    FRAMERATE_NONE_15 = 15,
    FRAMERATE_239_76 = 16,
};

// One catalogue record: 320 bytes as stored, read through the offsets below.
struct RAW_FILE_ENTRY {
    enum : size_t {
        SIZE = 320,
        ENTRY_ID = 0,
        ALT_FRAME_RATE_TYPE = 4,
        FILE_TYPE = 5,
        FILE_KIND = 6,
        MODEL_TYPE = 12,
        VIDEO_FORMAT = 16,
        VIDEO_SAMPLING = 17,
        VIDEO_CODEC = 18,
        FLAGS_3D = 19,
        FRAME_RATE_TYPE = 20,
        AUDIO_CODEC_FREQ_TYPE = 24,
        AUDIO_CHANNEL_TOTAL = 25,
        AUDIO_START_SEQUENCE = 26,
        AUDIO_WB_SEQUENCE = 27,
        AUDIO_CHANNEL_FLAGS = 28,
        AUDIO_EXCLUDED_CHANNELS = 30,
        AUDIO_CHANNEL_CODES = 32,
        CREATION_DATE = 36,
        MODIFICATION_DATE = 44,
        FIRST_TIMECODE = 52,
        SECOND_TIMECODE = 56,
        FRAME_NUM = 60,
        MATERIAL_UMID_TAIL = 76,
        FILE_NAME = 103,
        FILE_NAME_END = 163,
        INVALID_FRAME_NUM = 208,
        RATE_FLAGS = 214,
        SUB_FOLDER = 224,
        SUB_FOLDER_END = 255,
    };
    uint8_t bytes[SIZE];

    uint32_t entryId() const;                  // little-endian, as read on the host
    uint32_t be32(size_t offset) const;
    uint16_t be16(size_t offset) const;
    uint32_t le32(size_t offset) const;

    uint8_t scanningType() const { return bytes[VIDEO_FORMAT] >> 6; }
    uint8_t pixelType() const { return bytes[VIDEO_FORMAT] & 0x3F; }
    uint8_t samplingType() const { return bytes[VIDEO_SAMPLING] >> 4; }
    uint8_t depthType() const { return bytes[VIDEO_SAMPLING] & 0x0F; }
    uint8_t codecType() const { return bytes[VIDEO_CODEC] >> 4; }
    uint8_t bitrateType() const { return bytes[VIDEO_CODEC] & 0x0F; }
    uint8_t flags3D() const { return bytes[FLAGS_3D] >> 6; }
};
static_assert(sizeof(RAW_FILE_ENTRY) == 320, "a catalogue record is 320 bytes");

// The description of one virtual MXF file; shared read-only once the catalogue is built.
struct HEADER_INFO {
    std::wstring raw_file_path;
    std::wstring mxf_file_path;
    DODI_BOOL is_supported;
    uint64_t file_size;
    uint64_t header_partition_size;
    uint64_t edit_unit_size;
    uint64_t picture_item_size;
    uint64_t sound_element_size;
    uint64_t header_length;
    uint64_t header_offset;
    uint64_t body_length;
    uint64_t body_offset;
    uint64_t footer_length;
    uint64_t footer_offset;
    uint64_t metadata_area_size;
    uint64_t audio_area_size;
    uint64_t picture_max_size;
    uint64_t picture_data_size;
    uint64_t frame_slot_size;
    uint64_t frame_metadata_size;
    uint64_t video_area_size;
    uint64_t picture_offset_in_slot;
    uint64_t second_picture_offset_in_slot;
    uint64_t segment_size;
    uint32_t frames_per_segment;
    uint32_t video_frames_per_segment;
    uint32_t segment_count;
    uint8_t creation_date[8];
    uint8_t modification_date[8];
    uint8_t model_type;
    uint8_t material_umid_tail[24];
    uint32_t frame_rate_type;
    uint32_t frame_num;
    uint32_t invalid_frame_num;
    uint32_t model_code;
    uint8_t bitrate_type;
    uint8_t scanning_type;
    uint8_t video_codec_type;
    uint8_t pixel_type;
    uint8_t sampling_type;
    uint8_t depth_type;
    uint32_t audio_channel_num;
    uint32_t audio_start_sequence;
    uint8_t audio_codec_freq_type;
    uint8_t audio_channel_flags[2];
    uint8_t audio_channel_codes[4];
    uint8_t drop_frame;
    uint32_t start_timecode;
    uint32_t dimension_type; // 1 2D, 2 right eye, 3 left eye
};

// Clears both paths and every other field.
void initHeaderInfo(HEADER_INFO* info);

// Audio helpers of the layout.
uint64_t GetAudioSampleNumInEditUnit(framerate_type_t rate, uint64_t perSecond);
uint64_t GetAudioUnitSize(framerate_type_t rate, uint8_t audioCodecFreqType, uint64_t frameIndex,
                          uint32_t startSequence);
uint8_t CONVERT_FE_AUDIO_START_SEQUENCE(uint8_t sequence, framerate_type_t rate);
// Frames in one raw segment; 0 for a rate without one (13, 15, above 16).
uint32_t FramesPerSegment(uint32_t rate);

} // namespace VFAMCORE
