// The clip catalogue: records into virtual files, the format checks, and the layout sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "CatalogueFixture.h"
#include "HeaderInfoProvider.h"
#include "SDKException.h"
#include "xercesc_x/xstring.h"

using namespace VFAMCORE;
using qxtest::catalogueBytes;
using qxtest::qxrawRecord;
using qxtest::sstpRecord;

namespace {

// The whole structure is zeroed first, so every setting except the timecode mode is 0. Mode 0
// selects a record's first timecode and mode 1 its second.
_SystemProf_Param profile(uint32_t tcMode = 0)
{
    _SystemProf_Param p;
    std::memset(&p, 0, sizeof p);
    p.volumeParam.tcMode = tcMode;
    return p;
}

// The bytes go straight to parseCatalogue, so no catalogue file is needed on disk. Tests that read
// the file through the volume root use HeaderInfoProvider::create instead.
std::shared_ptr<HeaderInfoProvider> parse(const std::vector<RAW_FILE_ENTRY>& records, uint32_t tcMode = 0)
{
    auto provider = std::make_shared<HeaderInfoProvider>(L"/nowhere", profile(tcMode));
    std::vector<uint8_t> bytes = catalogueBytes(records);
    provider->parseCatalogue(bytes.data(), bytes.size());
    return provider;
}

// A missing file is only an EXPECT failure here, because a function that returns a value cannot
// use ASSERT. The result may therefore be null, and a caller has to check it before dereferencing.
// The returned shared pointer outlives the temporary provider.
std::shared_ptr<HEADER_INFO> only(const std::vector<RAW_FILE_ENTRY>& records, const std::wstring& name)
{
    auto h = parse(records)->getHeaderInfo(name);
    EXPECT_TRUE(h) << xercesc_x::w2c(name);
    return h;
}

} // namespace

// The two worked examples, field by field.
TEST(Layout, SStp2997HQ8Channels100Frames)
{
    // The lookup name has the card's mixed case, while the stored MXF path is in capitals.
    auto h = only({sstpRecord("C0001")}, L"/Clip/C0001.MXF");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->is_supported, DODI_TRUE);
    EXPECT_EQ(h->raw_file_path, L"/Clip/C0001.stp");
    EXPECT_EQ(h->mxf_file_path, L"/CLIP/C0001.MXF");
    // 4806 bytes are 1602 samples of 3 bytes. At 29.97 a frame lasts 1601.6 samples of 48 kHz, so
    // the count varies between 1601 and 1602 from frame to frame.
    EXPECT_EQ(GetAudioUnitSize(FRAMERATE_29_97, 0, 0, 0), 4806u);
    EXPECT_EQ(h->picture_max_size, 3750000u);
    EXPECT_EQ(h->frame_slot_size, 3809280u);
    EXPECT_EQ(h->frames_per_segment, 10u);
    EXPECT_EQ(h->metadata_area_size, 122880u);
    EXPECT_EQ(h->audio_area_size, 983040u);
    EXPECT_EQ(h->video_area_size, 38092800u);
    // The three areas add up: 122880 + 983040 + 38092800 = 39198720, where the video area is 10
    // frame slots of 3809280 bytes.
    EXPECT_EQ(h->segment_size, 39198720u);
    // 100 frames at 10 frames per segment.
    EXPECT_EQ(h->segment_count, 10u);
    EXPECT_EQ(h->header_partition_size, 14336u);
    EXPECT_EQ(h->header_length, 15360u);
    EXPECT_EQ(h->footer_length, 14896u);
    // The 4806 audio bytes and a 20-byte key and length make 4826, which is filled up to the next
    // multiple of 512, 5120.
    EXPECT_EQ(h->sound_element_size, 5120u);
    EXPECT_EQ(h->picture_item_size, 3750400u + 512u);
    EXPECT_EQ(h->edit_unit_size, 3803648u);
    // 100 edit units of 3803648 bytes. An edit unit is a multiple of 512, so every frame of the
    // body starts at a fixed distance from the one before.
    EXPECT_EQ(h->body_length, 380364800u);
    EXPECT_EQ(h->body_offset, 15360u);
    EXPECT_EQ(h->footer_offset, 15360u + 380364800u);
    // Header, body and footer follow each other without gaps: 15360 + 380364800 + 14896 =
    // 380395056.
    EXPECT_EQ(h->file_size, 380395056u);
}

TEST(Layout, QxRawHQ25FourChannels50Frames)
{
    auto h = only({qxrawRecord("A001")}, L"/clip/a001.mxf");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->raw_file_path, L"/Clip/A001.s8r");
    EXPECT_EQ(GetAudioUnitSize(FRAMERATE_25, 0, 0, 0), 5760u);
    // The 20 bytes are the 16-byte key and 4-byte length in front of the picture data.
    EXPECT_EQ(h->picture_max_size + 20, 20381696u);
    EXPECT_EQ(h->frame_slot_size, 20389888u);
    EXPECT_EQ(h->video_area_size, 203898880u);
    // The video area of 10 slots plus 1105920 bytes, the same sum of metadata and audio areas as
    // in the SStp example, although this clip has 4 channels and not 8.
    EXPECT_EQ(h->segment_size, 205004800u);
    // 1920 samples of 3 bytes are 5760; with the 20-byte key and length that is 5780, filled up to
    // 6144.
    EXPECT_EQ(h->sound_element_size, 6144u);
    EXPECT_EQ(h->edit_unit_size, 20418560u);
    // The body is 50 * 20418560 = 1020928000 bytes; the remaining 22064 are the header and the
    // footer.
    EXPECT_EQ(h->file_size, 1020950064u);
}

TEST(Layout, AudioHelpersAndEdgeShapes)
{
    EXPECT_EQ(GetAudioSampleNumInEditUnit(FRAMERATE_23_98, 48000), 2002u);
    // The result is cut down, not rounded: 144000 * 1001 / 30000 is 4804.8 and gives 4804. A rate
    // without an entry, or beyond the table, gives 0 samples.
    EXPECT_EQ(GetAudioSampleNumInEditUnit(FRAMERATE_29_97, 144000), 4804u);
    EXPECT_EQ(GetAudioSampleNumInEditUnit(FRAMERATE_NONE_13, 48000), 0u);
    EXPECT_EQ(GetAudioSampleNumInEditUnit(framerate_type_t(40), 48000), 0u);
    EXPECT_EQ(GetAudioUnitSize(FRAMERATE_59_94, 0, 2, 0), 2400u);
    // The third argument is the position in the audio sequence: at 29.97 position 0 has 1602
    // samples and position 1 has 1601, hence 4803 bytes.
    EXPECT_EQ(GetAudioUnitSize(FRAMERATE_29_97, 0, 1, 0), 4803u);
    EXPECT_EQ(GetAudioUnitSize(FRAMERATE_25, 1, 0, 0), 0u);
    // The raw value 7 lies past the five positions of a 29.97 sequence and wraps to 2, which the
    // table {1, 4, 2, 0, 3} maps to 2. At 25 frames the value comes back unchanged.
    EXPECT_EQ(CONVERT_FE_AUDIO_START_SEQUENCE(7, FRAMERATE_29_97), 2);
    EXPECT_EQ(CONVERT_FE_AUDIO_START_SEQUENCE(3, FRAMERATE_59_94), 1);
    EXPECT_EQ(CONVERT_FE_AUDIO_START_SEQUENCE(3, FRAMERATE_25), 3);

    // No channels: the smallest header and footer.
    RAW_FILE_ENTRY silent = sstpRecord("S");
    silent.bytes[RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL] = 0;
    auto h = only({silent}, L"/Clip/S.mxf");
    // Against the 8-channel example the partition is 8192 bytes smaller, which is 1024 per
    // channel. The header stays 1024 bytes and the footer 560 bytes larger than the partition.
    EXPECT_EQ(h->header_partition_size, 6144u);
    EXPECT_EQ(h->header_length, 7168u);
    EXPECT_EQ(h->footer_length, 6704u);

    // Rates from 10 on have no audio, yet every channel keeps a 512-byte sound element.
    RAW_FILE_ENTRY fast = sstpRecord("F");
    fast.bytes[RAW_FILE_ENTRY::FRAME_RATE_TYPE] = 11;
    h = only({fast}, L"/Clip/F.mxf");
    EXPECT_EQ(h->audio_area_size, 0u);
    EXPECT_EQ(h->sound_element_size, 512u);
    EXPECT_EQ(h->frames_per_segment, 40u);

    // A 3D eye doubles only the metadata area.
    RAW_FILE_ENTRY eye = sstpRecord("E");
    eye.bytes[RAW_FILE_ENTRY::FLAGS_3D] = 0x40;
    auto p = parse({eye, sstpRecord("D")});
    // The record of an eye is listed under its name with _L or _R added, so plain E.mxf is not the
    // name to look up.
    auto left = p->getHeaderInfo(L"/Clip/E_L.mxf"), flat = p->getHeaderInfo(L"/Clip/D.mxf");
    ASSERT_TRUE(left && flat);
    EXPECT_EQ(left->metadata_area_size, 245760u);
    EXPECT_EQ(left->video_area_size, flat->video_area_size);
    EXPECT_EQ(left->edit_unit_size, flat->edit_unit_size);
}

// Every rule of the format checks refuses its bad value with its own line; the other rules pass.
TEST(FormatChecks, EachBadValueIsRefusedWithItsMessage)
{
    // Each row changes one byte of a record that is otherwise good. Several bytes carry two
    // fields: the video format has the scanning type in its top two bits and the pixel type below,
    // and sampling and codec bytes split into two halves of 4 bits. So 0x23 in the sampling byte
    // is sampling type 2 with depth 3, and only the sampling is refused. In the 3D byte the flag
    // is the top two bits, which makes 0x80 the value 2.
    struct Case {
        bool qxraw;
        size_t offset;
        uint8_t value;
        const wchar_t* message;
    } cases[] = {
        {false, RAW_FILE_ENTRY::FILE_TYPE, 2, L"Invalid File Type 0x02"},
        {true, RAW_FILE_ENTRY::FILE_TYPE, 0xFF, L"Invalid File Type 0xFF"},
        {false, RAW_FILE_ENTRY::FILE_KIND, 8, L"Invalid File Type 0x08"},
        {true, RAW_FILE_ENTRY::FILE_KIND, 3, L"Invalid File Type 0x03"},
        {false, RAW_FILE_ENTRY::MODEL_TYPE, 0, L"Invalid Model Type 0x00"},
        {true, RAW_FILE_ENTRY::MODEL_TYPE, 0, L"Invalid Model Type 0x00"},
        {false, RAW_FILE_ENTRY::VIDEO_FORMAT, (3 << 6) | 1, L"Invalid Video Scaning Type 0x03"},
        {false, RAW_FILE_ENTRY::VIDEO_FORMAT, (1 << 6) | 4, L"Invalid Video Pixel Type 0x04"},
        {true, RAW_FILE_ENTRY::VIDEO_FORMAT, (1 << 6) | 3, L"Invalid Video Pixel Type 0x03"},
        {true, RAW_FILE_ENTRY::VIDEO_FORMAT, (1 << 6) | 6, L"Invalid Video Pixel Type 0x06"},
        {false, RAW_FILE_ENTRY::VIDEO_SAMPLING, 0x30, L"Invalid Video Sampling Type 0x03"},
        {true, RAW_FILE_ENTRY::VIDEO_SAMPLING, 0x23, L"Invalid Video Sampling Type 0x02"},
        {false, RAW_FILE_ENTRY::VIDEO_SAMPLING, 0x03, L"Invalid Video Depth 0x03"},
        {true, RAW_FILE_ENTRY::VIDEO_SAMPLING, 0x32, L"Invalid Video Depth 0x02"},
        {false, RAW_FILE_ENTRY::VIDEO_CODEC, 0x20, L"Invalid Video CODEC Type 0x02"},
        {true, RAW_FILE_ENTRY::VIDEO_CODEC, 0x10, L"Invalid Video CODEC Type 0x01"},
        {false, RAW_FILE_ENTRY::VIDEO_CODEC, 0x13, L"Invalid Video Bitrate Type 0x03"},
        {true, RAW_FILE_ENTRY::VIDEO_CODEC, 0x2F, L"Invalid Video Bitrate Type 0x0F"},
        {false, RAW_FILE_ENTRY::FLAGS_3D, 0x80, L"Invalid 3D Flg 0x02"},
        {true, RAW_FILE_ENTRY::FLAGS_3D, 0x40, L"Invalid 3D Flg 0x01"},
        {false, RAW_FILE_ENTRY::FRAME_RATE_TYPE, 17, L"Invalid Video Frame Frequency Type 0x11"},
        {true, RAW_FILE_ENTRY::FRAME_RATE_TYPE, 0xFF, L"Invalid Video Frame Frequency Type 0xFF"},
        {false, RAW_FILE_ENTRY::AUDIO_CODEC_FREQ_TYPE, 1, L"Invalid Audio CODEC & FREQ Type 0x01"},
        {false, RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL, 17, L"Invalid Audio Chanel Num 17"},
        {false, RAW_FILE_ENTRY::AUDIO_EXCLUDED_CHANNELS, 9, L"Invalid Audio Chanel Num 9 must less than Audio Cahnel 8"},
        {true, RAW_FILE_ENTRY::AUDIO_EXCLUDED_CHANNELS, 5, L"Invalid Audio Chanel Num 5 must less than Audio Cahnel 4"},
        {false, RAW_FILE_ENTRY::AUDIO_START_SEQUENCE, 5, L"Invalid Audio Start Sequence 5"},
        {false, RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE, 5, L"Invalid Audio WB Sequence 5"},
        {true, RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE, 15, L"Invalid Audio WB Sequence 15"},
    };
    for (const Case& c : cases) {
        // A fresh record for each row keeps one row's bad byte out of the next.
        RAW_FILE_ENTRY fe = c.qxraw ? qxrawRecord("X") : sstpRecord("X");
        fe.bytes[c.offset] = c.value;
        std::vector<std::wstring> lines;
        DODI_BOOL ok = c.qxraw ? checkFormatTypeQXRAWMessages(&fe, &lines) : checkFormatTypeSSTPMessages(&fe, &lines);
        std::string label = xercesc_x::w2c(c.message);
        EXPECT_EQ(ok, DODI_FALSE) << label;
        // This must stop the test when it fails, because the next line reads lines[0]. Exactly one
        // line also proves that no other rule objected.
        ASSERT_EQ(lines.size(), 1u) << label;
        EXPECT_EQ(lines[0], c.message);
        // The catalogue still lists the file, as unsupported with no size.
        auto h = parse({fe})->getHeaderInfo(c.qxraw ? L"/Clip/X.mxf" : L"/Clip/X.mxf");
        // The two 3D rows are left out, since a record with 3D flags is not listed under the plain
        // name.
        if (fe.codecType() >= 1 && fe.codecType() <= 3 && fe.flags3D() == 0) {
            ASSERT_TRUE(h) << label;
            EXPECT_EQ(h->is_supported, DODI_FALSE) << label;
            EXPECT_EQ(h->file_size, 0u) << label;
        }
    }
    // Every good value of the ranges passes.
    for (uint8_t wb : {5, 10, 20}) {
        // The accepted values are separate ones, not a range: 15 lies between 10 and 20 and is
        // refused above. File kind 8 is good for this record type but refused for SStp.
        RAW_FILE_ENTRY fe = qxrawRecord("X");
        fe.bytes[RAW_FILE_ENTRY::AUDIO_WB_SEQUENCE] = wb;
        fe.bytes[RAW_FILE_ENTRY::FILE_KIND] = 8;
        EXPECT_EQ(HeaderInfoProvider::checkFormatTypeQXRAW(&fe), DODI_TRUE);
    }
    // The unchanged record passes without a line, so each refusal above comes from the changed
    // byte alone.
    std::vector<std::wstring> lines;
    RAW_FILE_ENTRY good = sstpRecord("X");
    EXPECT_EQ(checkFormatTypeSSTPMessages(&good, &lines), DODI_TRUE);
    EXPECT_TRUE(lines.empty());
}

TEST(FormatChecks, UnknownModelBecomesTheDefaultAndPasses)
{
    // Model 0 is refused, but another unknown code is replaced and the record passes. A message
    // line therefore does not mean that the check failed.
    RAW_FILE_ENTRY fe = sstpRecord("M");
    fe.bytes[RAW_FILE_ENTRY::MODEL_TYPE] = 0x99;
    std::vector<std::wstring> lines;
    EXPECT_EQ(checkFormatTypeSSTPMessages(&fe, &lines), DODI_TRUE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"Unknown Model Type 0x99. Switch Moel Type to T5500");
    // The byte is set again so that the parse starts from the unknown code, whatever the check
    // left in the record.
    fe.bytes[RAW_FILE_ENTRY::MODEL_TYPE] = 0x99;
    auto h = only({fe}, L"/Clip/M.mxf");
    EXPECT_EQ(h->is_supported, DODI_TRUE);
    EXPECT_EQ(h->model_type, 0x41);
    EXPECT_EQ(h->model_code, 0x41u);
}

TEST(FormatChecks, NullRecordFailsThePointerCheck)
{
    // A null record throws instead of returning DODI_FALSE. FAIL is reached only when nothing was
    // thrown.
    try {
        HeaderInfoProvider::checkFormatTypeSSTP(nullptr);
        FAIL();
    } catch (const SDKException& e) {
        EXPECT_EQ(e.error(), DODI_ERROR_INTERNAL);
        // Only the first 22 characters are compared, because the text ends with a source file name
        // and line number.
        EXPECT_EQ(std::string(e.what()).substr(0, 22), " (pointer (fe) is NULL");
    }
}

// Frame rates without a segment length are refused instead of dividing by zero.
TEST(Catalogue, RatesWithoutASegmentLengthAreUnsupported)
{
    // The first two rows have a bad rate of their own. The others have a usable rate but select
    // the alternate one, by flag bit 15 or by scanning type 0, and it is the alternate that has no
    // segment length.
    struct Case {
        uint8_t rate;
        uint8_t alternate;
        uint16_t flags;
        uint8_t scanning;
    } cases[] = {
        {13, 0, 0, 1},
        {15, 0, 0, 1},
        {2, 40, 0x8000, 1}, // flag bit 15 picks an alternate rate beyond the table
        {7, 17, 0, 0},      // interlaced 50 takes the alternate rate
        {8, 63, 0, 0},
        {3, 13, 0x8000, 1},
    };
    for (const Case& c : cases) {
        RAW_FILE_ENTRY fe = sstpRecord("R");
        fe.bytes[RAW_FILE_ENTRY::FRAME_RATE_TYPE] = c.rate;
        fe.bytes[RAW_FILE_ENTRY::ALT_FRAME_RATE_TYPE] = c.alternate;
        // Only the high byte of the flags is written, so 0x8000 arrives as 0x80.
        fe.bytes[RAW_FILE_ENTRY::RATE_FLAGS] = uint8_t(c.flags >> 8);
        fe.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = uint8_t((c.scanning << 6) | 1);
        auto h = only({fe}, L"/Clip/R.mxf");
        ASSERT_TRUE(h);
        // A segment length of 0 marks the refusal, and the sizes and the segment count stay 0 with
        // it.
        EXPECT_EQ(h->frames_per_segment, 0u) << int(c.rate);
        EXPECT_EQ(h->is_supported, DODI_FALSE) << int(c.rate);
        EXPECT_EQ(h->file_size, 0u);
        EXPECT_EQ(h->segment_count, 0u);
    }
}

TEST(Catalogue, FrameRateChoiceAndTimecodes)
{
    RAW_FILE_ENTRY fe = sstpRecord("T");
    fe.bytes[RAW_FILE_ENTRY::FRAME_RATE_TYPE] = 7;
    // The low six bits are the rate: 0xC2 gives 2.
    fe.bytes[RAW_FILE_ENTRY::ALT_FRAME_RATE_TYPE] = 0xC2; // top bits not read
    fe.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = (0 << 6) | 1;
    // Scanning type 0 at rate 7 takes the alternate rate 2. Type 1 keeps 7, until flag bit 15
    // below forces the alternate for it too.
    EXPECT_EQ(only({fe}, L"/Clip/T.mxf")->frame_rate_type, 2u);
    fe.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = (1 << 6) | 1;
    EXPECT_EQ(only({fe}, L"/Clip/T.mxf")->frame_rate_type, 7u);
    fe.bytes[RAW_FILE_ENTRY::RATE_FLAGS] = 0x80;
    EXPECT_EQ(only({fe}, L"/Clip/T.mxf")->frame_rate_type, 2u);

    RAW_FILE_ENTRY tc = sstpRecord("T");
    // The two parts make 0x42000010. The start timecode is expected with all its bits, and the
    // drop-frame flag is reported separately as well.
    qxtest::setLE32(tc, RAW_FILE_ENTRY::SECOND_TIMECODE, 0x40000010u | 0x02000000u);
    tc.bytes[RAW_FILE_ENTRY::AUDIO_START_SEQUENCE] = 1;
    auto first = parse({tc}, 0)->getHeaderInfo(L"/Clip/T.mxf");
    auto second = parse({tc}, 1)->getHeaderInfo(L"/Clip/T.mxf");
    EXPECT_EQ(first->start_timecode, 0x01000000u);
    EXPECT_EQ(first->drop_frame, 0);
    EXPECT_EQ(second->start_timecode, 0x42000010u);
    EXPECT_EQ(second->drop_frame, 1);
    EXPECT_EQ(first->audio_start_sequence, 4u); // rate 3: {1, 4, 2, 0, 3}
}

TEST(Catalogue, NamesFoldersEyesAndDuplicates)
{
    // One record with the eye flag yields two files, _L with dimension type 3 and _R with type 2.
    RAW_FILE_ENTRY eye = sstpRecord("NAME");
    eye.bytes[RAW_FILE_ENTRY::FLAGS_3D] = 0x40;
    RAW_FILE_ENTRY sub = qxrawRecord("A001");
    qxtest::setFolder(sub, "SUB");
    // An SStp and a QxRaw record of the same name both map to C0001.MXF, so the second one
    // collides.
    RAW_FILE_ENTRY dup = qxrawRecord("C0001");
    RAW_FILE_ENTRY unknownCodec = sstpRecord("Z");
    unknownCodec.bytes[RAW_FILE_ENTRY::VIDEO_CODEC] = 0x50;
    auto p = parse({eye, sub, sstpRecord("C0001"), dup, unknownCodec});
    auto left = p->getHeaderInfo(L"/Clip/NAME_L.MXF"), right = p->getHeaderInfo(L"/Clip/NAME_R.MXF");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->dimension_type, 3u);
    EXPECT_EQ(right->dimension_type, 2u);
    EXPECT_EQ(left->raw_file_path, L"/Clip/NAME_L.stp");
    EXPECT_EQ(right->raw_file_path, L"/Clip/NAME_R.stp");
    // Lookup ignores case in the folder as well as in the name, while the raw path keeps the
    // spelling from the card.
    auto inSub = p->getHeaderInfo(L"/clip/sub/a001.MXF");
    ASSERT_TRUE(inSub);
    EXPECT_EQ(inSub->raw_file_path, L"/Clip/SUB/A001.s8r");
    EXPECT_FALSE(p->getHeaderInfo(L"/Clip/A001.MXF"));
    EXPECT_EQ(p->getHeaderInfo(L"/Clip/C0001.mxf")->video_codec_type, 1); // the first one stays
    // The leading slash is part of the key. An unknown name gives null, but an empty one throws.
    EXPECT_FALSE(p->getHeaderInfo(L"Clip/C0001.mxf"));
    EXPECT_FALSE(p->getHeaderInfo(L"/Clip/Z.mxf"));
    EXPECT_THROW(p->getHeaderInfo(L""), SDKException);
}

// Names from the card never lead out of the clip folder.
TEST(Catalogue, NamesThatLeaveTheClipFolderYieldNothing)
{
    // A slash is refused in a name, while a folder may have several levels, as the last check
    // shows. Such records are dropped entirely, not listed as unsupported.
    struct Case {
        const char* name;
        const char* folder;
    } cases[] = {{"..", ""}, {"../../etc/x", ""}, {"a/b", ""}, {"A", ".."}, {"A", "x/../.."}, {"A", "/abs"}, {"A", "x//y"}};
    for (const Case& c : cases) {
        RAW_FILE_ENTRY fe = sstpRecord(c.name);
        qxtest::setFolder(fe, c.folder);
        EXPECT_TRUE(parse({fe})->files().empty()) << c.name << " in " << c.folder;
    }
    RAW_FILE_ENTRY nested = sstpRecord("A");
    qxtest::setFolder(nested, "x/y");
    EXPECT_TRUE(parse({nested})->getHeaderInfo(L"/Clip/x/y/A.mxf"));
}

TEST(Catalogue, BlocksSlotsAndBadNames)
{
    // The header alone yields nothing.
    EXPECT_TRUE(parse({})->files().empty());

    // A full block, then a last block of 4096 bytes holding 12 whole records.
    std::vector<RAW_FILE_ENTRY> records;
    // 25 records fill the first block, and 13 more go into the second, one more than 4096 bytes
    // can hold whole.
    for (int i = 0; i < 25 + 13; ++i)
        records.push_back(sstpRecord("C" + std::to_string(1000 + i), uint32_t(i)));
    records[3] = qxtest::emptySlot();
    std::vector<uint8_t> bytes = catalogueBytes(records, true);
    // The cut keeps the 1024-byte header, one full block of 8192 bytes and half a block.
    bytes.resize(1024 + 8192 + 4096);
    HeaderInfoProvider p(L"/x", profile());
    p.parseCatalogue(bytes.data(), bytes.size());
    // The emptied slot 3 takes one file from the first block without ending it. Record 36 is the
    // twelfth of the second block and the last one read; record 37 is cut off.
    EXPECT_EQ(p.files().size(), 24u + 12u);
    EXPECT_FALSE(p.getHeaderInfo(L"/Clip/C1003.mxf"));
    EXPECT_TRUE(p.getHeaderInfo(L"/Clip/C1036.mxf"));
    EXPECT_FALSE(p.getHeaderInfo(L"/Clip/C1037.mxf"));

    // The empty name and the one that is not UTF-8 yield no file. The long one keeps 60 of its 61
    // characters.
    RAW_FILE_ENTRY noName = sstpRecord("");
    RAW_FILE_ENTRY notUtf8 = sstpRecord("A\xFF");
    RAW_FILE_ENTRY longName = sstpRecord(std::string(61, 'N')); // byte 163 is cut
    auto q = parse({noName, notUtf8, longName});
    ASSERT_EQ(q->files().size(), 1u);
    EXPECT_EQ(q->files().begin()->first, L"/CLIP/" + std::wstring(60, L'N') + L".MXF");
}

// The catalogue file is read through the volume root; a missing one fails the creation.
TEST(Catalogue, ReadFromTheVolumeRoot)
{
    qxtest::TempDir dir;
    std::vector<RAW_FILE_ENTRY> records;
    // 60 records need a third block, and the alternating types check that neither disturbs the
    // other.
    for (int i = 0; i < 60; ++i)
        records.push_back(i % 2 ? qxrawRecord("Q" + std::to_string(i)) : sstpRecord("S" + std::to_string(i)));
    qxtest::writeCardImage(dir.path, catalogueBytes(records));
    // The volume root is the files folder inside the card image. Passing the image's own folder,
    // as below, fails, and the message names the path that was tried.
    std::wstring root = xercesc_x::c2w(dir.path + "/files");
    auto p = HeaderInfoProvider::create(root, profile());
    EXPECT_EQ(p->files().size(), 60u);
    EXPECT_EQ(p->getHeaderInfo(L"/Clip/Q59.mxf")->file_size, 1020950064u);
    EXPECT_EQ(p->getHeaderInfo(L"/Clip/S0.mxf")->file_size, 380395056u);

    try {
        HeaderInfoProvider::create(xercesc_x::c2w(dir.path), profile());
        FAIL();
    } catch (const SDKException& e) {
        EXPECT_EQ(e.error(), DODI_ERROR_INTERNAL);
        EXPECT_NE(std::string(e.what()).find(dir.path + "/FileEntries.bin"), std::string::npos);
    }
    EXPECT_THROW(HeaderInfoProvider::create(L"", profile()), SDKException);
}

// Descriptor 0 is a file like any other.
TEST(Catalogue, DescriptorZeroIsAValidCatalogue)
{
    qxtest::TempDir dir;
    qxtest::writeCardImage(dir.path, catalogueBytes({sstpRecord("Z0")}));
    // The system gives a new file the lowest free descriptor, so with 0 closed the next open
    // returns 0. The copy allows standard input to be restored afterwards.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    std::shared_ptr<HeaderInfoProvider> p;
    // An exception must not leave the test here, or descriptor 0 would stay closed for the tests
    // that follow.
    EXPECT_NO_THROW(p = HeaderInfoProvider::create(xercesc_x::c2w(dir.path + "/files"), profile()));
    ::dup2(saved, 0);
    ::close(saved);
    // Checked only after the restore, because a failed ASSERT returns at once.
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->getHeaderInfo(L"/Clip/Z0.mxf"));
}
