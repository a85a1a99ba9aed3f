/*
 * Renders the fixed pieces around a virtual MXF file's body in memory, from the clip's HEADER_INFO
 * and the system profile. create() builds the header metadata, then the index table segment, then
 * the random index pack, and the order matters: the index step draws its UID from the generator
 * that the metadata step seeds, and checks its size against the finished metadata. Partition packs
 * are coded on request, because they only quote the sizes of those stored pieces. Sizes and
 * offsets come from the layout in HEADER_INFO, and a metadata or index piece that misses its
 * planned size throws.
 */
#include "MXFHeaderFooterRenderer.h"

#include <boost/random/linear_congruential.hpp>
#include <sstream>

#include "DODIMetadataCoder.h"
#include "KLVAPI/GenericKLVWriter.h"
#include "KLVAPI/KLVFillItemKeyMode.h"
#include "KLVAPI/KLVFiller.h"
#include "KLVAPI/KLVMonitor.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFIndexCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/MXFStructureCoder.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFVBIANC/MXFVBIANCKeys.h"
#include "MXFVonqRaw/MXFVonqRawKeys.h"
#include "SDKException.h"
#include "VKITAPI/VKITDefaultMetadata.h"
#include "VKITMetadataModel.h"
#include "util/jenkins.h"
#include "util/rng_vector.h"

namespace VFAMCORE {

namespace {

// Instance UIDs drawn from minimal-standard engines that the clip's UMID seeds.
class RepeatableUIDGenerator : public VKITRandomUIDGeneratorBase<util::rng_vector<boost::random::minstd_rand0>> {
public:
    static const MXFUID seedUID;
    RepeatableUIDGenerator() : VKITRandomUIDGeneratorBase(seedUID) {}
};

// Starting state only: generateHeaderMetadata() reseeds the engines from the material package UMID
// before it draws the first UID.
const MXFUID RepeatableUIDGenerator::seedUID = createMXFUID(0x6B, 0x1D, 0x42, 0x95, 0xC7, 0x3E, 0x4A, 0x08, 0x9F,
                                                            0x51, 0x2C, 0xE6, 0x70, 0xB3, 0x18, 0xDA);

// Decodes one packed BCD octet, high nibble as tens: 0x59 gives 59. The nibbles are not checked,
// so the caller must pass decimal digits.
unsigned bcd(uint8_t x)
{
    return (x & 0x0F) + (x >> 4) * 10;
}

// Reads seven BCD octets: century, year, month, day, hours, minutes, seconds. 0x20 0x24 in the
// first two gives the year 2024.
MXFTimestamp timestamp(const uint8_t* b)
{
    MXFTimestamp t;
    t.year = static_cast<uint16_t>(bcd(b[0]) * 100 + bcd(b[1]));
    t.month = static_cast<uint8_t>(bcd(b[2]));
    t.day = static_cast<uint8_t>(bcd(b[3]));
    t.hours = static_cast<uint8_t>(bcd(b[4]));
    t.minutes = static_cast<uint8_t>(bcd(b[5]));
    t.seconds = static_cast<uint8_t>(bcd(b[6]));
    t.quarterMilliseconds = 0;
    return t;
}

// The KLV chain every piece is written through: writer, monitor, stream padder, on a stream whose
// fill items carry the registry version 02. The padder counts from the piece's first byte.
struct PieceChain {
    std::ostringstream out;
    // Each of these members is built on the one before it, so the declaration order must stay:
    // construction follows it and destruction runs in reverse.
    GenericKLVWriter writer{out};
    KLVMonitor monitor{writer};
    KLVStreamPadder padder{monitor};

    PieceChain()
    {
        // Set before anything is written, since the mode belongs to the stream and has to be in
        // place when the first fill item is coded.
        setKLVFillItemKeyMode(out, 2);
        padder.setLocator(monitor.getLocator());
    }
    std::vector<uint8_t> bytes()
    {
        out.flush();
        const std::string s = out.str();
        return std::vector<uint8_t>(s.begin(), s.end());
    }
};

// The low octets of value, most significant first.
void put(uint8_t* out, uint64_t value, unsigned octets)
{
    // With octets = 4 the shifts are 24, 16, 8, 0, so 0x1234 becomes 00 00 12 34. Higher octets of
    // value are dropped, and octets must not exceed 8.
    for (unsigned i = 0; i < octets; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (octets - 1 - i)));
}

} // namespace

// Only stores its arguments. The metadata, index and random index vectors stay empty until
// create() has run the three generate steps.
MXFHeaderFooterRenderer::MXFHeaderFooterRenderer(std::shared_ptr<HEADER_INFO> info, const _SystemProf_Param& profile,
                                                 std::shared_ptr<InstanceUIDGenerator> instanceUIDs)
    : m_headerInfo(std::move(info)), m_systemProfile(profile), m_instanceUIDGenerator(std::move(instanceUIDs))
{
}

MXFHeaderFooterRenderer::~MXFHeaderFooterRenderer() = default;

std::shared_ptr<MXFHeaderFooterRenderer> MXFHeaderFooterRenderer::create(std::shared_ptr<HEADER_INFO> HeaderInfo_,
                                                                         const _SystemProf_Param& profile)
{
    // Checked before the pointer is moved on, because the generate steps dereference it without a
    // further test.
    SDK_CHECK_SHARED(HeaderInfo_, "HeaderInfo_");
    auto instanceUIDs = std::make_shared<InstanceUIDGenerator>(MXFUID());
    std::shared_ptr<MXFHeaderFooterRenderer> renderer(
        new MXFHeaderFooterRenderer(std::move(HeaderInfo_), profile, std::move(instanceUIDs)));
    // The index segment's UID is drawn after every UID of the header metadata.
    renderer->generateHeaderMetadata();
    // Needs the previous step's results: m_uidGenerator for the segment's UID and the metadata
    // size for the header length check.
    renderer->generateIndexTable();
    renderer->generateRandomIndexPack();
    return renderer;
}

// The model code is a character code, so 'A' arrives as 0x41. An unknown code throws, which makes
// generateHeaderMetadata(), and with it create(), fail.
MXFUID MXFHeaderFooterRenderer::GetProductIdentification(uint32_t model)
{
    switch (model) {
    case '!': return PLOVENIX_MEMORY_DOCKABLE_RECORDER;
    case '1': return PLOVENIX_MEMORY_PORTABLE_RECORDER;
    case 'A': return PLOVENIX_MEMORY_STORAGE_UNIT;
    case 'Q': return PLOVENIX_MEMORY_PORTABLE_DRIVE;
    case 'R': return PLOVENIX_MEMORY_STUDIO_DRIVE;
    case 'S': return PLOVENIX_MEMORY_DRIVE_UNIT;
    default:
        DODI_LOG(LOG_ERROR, L"Invalid MODEL TYPE 0x%02x", model);
        SDK_THROW(DODI_ERROR_INTERNAL, "Unknown Model Type");
    }
}

// Codes the pack anew on each call from the stored pieces' sizes, so the metadata and index table
// must have been generated first. The caller gets a buffer of its own.
std::shared_ptr<std::vector<uint8_t>> MXFHeaderFooterRenderer::getPartitionPack(uint32_t partitionNumber_) const
{
    if (partitionNumber_ > 1) {
        DODI_LOG(LOG_ERROR, L"partitionNumber_ must be less then 2");
        SDK_THROW(DODI_ERROR_INTERNAL, "partitionNumber_ must be less then 2");
    }
    const HEADER_INFO& info = *m_headerInfo;
    const bool header = partitionNumber_ == 0;
    MXFPartitionValue value;
    value.MajorVersion = 1;
    value.MinorVersion = 3;
    value.KAGSize = 512;
    value.ThisPartition = header ? info.header_offset : info.footer_offset;
    value.PreviousPartition = header ? 0 : info.header_offset;
    value.FooterPartition = info.footer_offset;
    // The same count in both partitions, because the footer repeats the header metadata.
    value.HeaderByteCount = m_headerMetadata.size();
    // Index segment and body are announced by the header partition alone; the footer carries zero
    // for the index size and both SIDs. The values 1 and 2 must match those in the metadata, the
    // index segment and the random index pack.
    value.IndexByteCount = header ? m_indexTable.size() : 0;
    value.IndexSID = header ? 1 : 0;
    value.BodyOffset = 0;
    value.BodySID = header ? 2 : 0;
    value.OperationalPattern = OP1A_INTERNAL_STREAMABLE_MULTITRACK;
    // One label for the picture coding, one for sound only if there are audio channels, then the
    // ancillary data and multiple essence labels. Codec 2 with 4 channels lists four labels, with
    // 0 channels three.
    switch (info.video_codec_type) {
    case 1: value.EssenceContainers.push_back(MPEG_ES_FRAME_WRAP); break;
    case 2:
    case 3: value.EssenceContainers.push_back(T47RAW_FRAME_WRAP); break;
    default:
        DODI_LOG(LOG_ERROR, L"Invalid Video Codec %d", static_cast<int>(info.video_codec_type));
        SDK_THROW(DODI_ERROR_INTERNAL, "Invalid Video Codec (" + std::to_string(info.video_codec_type) + ")");
    }
    if (info.audio_channel_num != 0)
        value.EssenceContainers.push_back(AES3_FRAME_WRAP);
    value.EssenceContainers.push_back(ANC_PACKET_FRAME_WRAP);
    value.EssenceContainers.push_back(MULTIPLE_ESSENCE);

    PieceChain chain;
    // The fill has to be set before the stream starts; it brings the pack up to the 512 bytes that
    // generateIndexTable() counts for it.
    chain.padder.setFill(KLVFiller::PAD, 512, 512);
    chain.padder.startStream(true);
    MXFStructureCoder::codePartitionPack(chain.padder, header ? CLOSED_COMPLETE_HEADER_PARTITION
                                                              : COMPLETE_FOOTER_PARTITION, value);
    chain.padder.endStream();
    return std::make_shared<std::vector<uint8_t>>(chain.bytes());
}

// Translates HEADER_INFO into a VKITDefaultMetadata, seeds the UID generator from the clip's UMID,
// then codes the metadata model into exactly header_partition_size bytes. Unknown model codes,
// codecs, bitrate types and, for progressive codec 1 clips, pixel types throw before any byte is
// coded.
void MXFHeaderFooterRenderer::generateHeaderMetadata()
{
    const std::shared_ptr<HEADER_INFO> info = m_headerInfo;
    auto clip = std::make_shared<VKITDefaultMetadata>();
    clip->version = 0x0103;
    clip->productIdentification.CompanyName = VKITPARAM::CompanyName;
    clip->productIdentification.ProductName = VKITPARAM::ProductName;
    clip->productIdentification.productVersion = VKITPARAM::productVersion;
    clip->productIdentification.versionString = VKITPARAM::versionString;
    clip->productIdentification.productUID = GetProductIdentification(info->model_code);
    clip->creationDate = timestamp(info->creation_date);
    clip->lastModifiedDate = timestamp(info->modification_date);
    clip->maxGOP = 1;

    switch (info->video_codec_type) {
    case 2:
    case 3: {
        clip->essenceFormat = VKITEssenceFormat::VONQRAW_AES3;
        clip->videoLineMap = {42, 0};
        if (info->bitrate_type > 2) {
            DODI_LOG(LOG_ERROR, L"Invalid Video Bitrate Type %d", static_cast<int>(info->bitrate_type));
            SDK_THROW(DODI_ERROR_INTERNAL, "Invalid Video Bitrate Type (" + std::to_string(info->bitrate_type) + ")");
        }
        // High nibble is the bitrate type plus one, low nibble the codec type minus one: bitrate
        // type 0 with codec 2 gives 0x11, bitrate type 2 with codec 3 gives 0x32.
        clip->profileAndLevel = static_cast<uint8_t>(((info->bitrate_type + 1) << 4) | (info->video_codec_type - 1));
        break;
    }
    case 1: {
        clip->essenceFormat = VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE;
        clip->mpeg4StudioProfile = clip->singleSequence = clip->constantBFrames = true;
        clip->lowDelay = clip->closedGOP = clip->identicalGOP = true;
        clip->rgbPictureEssence = info->sampling_type == 1;
        clip->xyzPictureEssence = info->sampling_type == 2;
        // The rate limits compare positions in kRates: types up to 6 reach 48 frames per second,
        // type 7 is 50. So sampling type 0 with pixel type 1 gives 0xE2 at type 6 and 0xE4 at type
        // 7, while sampling type 1 with pixel type 2 gives 0xEB from type 8 on.
        const unsigned c = info->sampling_type, p = info->pixel_type, r = info->frame_rate_type;
        if (c == 0)
            clip->profileAndLevel = p == 0 || r <= 6 ? 0xE2 : 0xE4;
        else if (p <= 1)
            clip->profileAndLevel = r <= 6 ? 0xE3 : 0xE4;
        else
            clip->profileAndLevel = r <= 7 ? 0xE4 : 0xEB;
        // Scanning type 0 is interlaced and has a first line for each field. Progressive pictures
        // have one, chosen by height: pixel type 0 has 720 lines, types 1 and 2 have 1080.
        if (info->scanning_type == 0) {
            clip->videoLineMap = {21, 584};
        } else if (info->pixel_type == 0) {
            clip->videoLineMap = {26, 0};
        } else if (info->pixel_type <= 2) {
            clip->videoLineMap = {42, 0};
        } else {
            DODI_LOG(LOG_ERROR, L"Invalid Video Pixel Type (%d)", static_cast<int>(info->pixel_type));
            SDK_THROW(DODI_ERROR_INTERNAL, "Invalid Video Pixel Type (" + std::to_string(info->pixel_type) + ")");
        }
        break;
    }
    default:
        SDK_THROW(DODI_ERROR_INTERNAL, "Invalid Video Codec (" + std::to_string(info->video_codec_type) + ")");
    }

    // Package UMIDs from the catalogue: the eyes of a 3D clip get different material numbers, and
    // the material package differs from its file package in bit 0 of byte 16.
    clip->sourcePackageUID.init();
    clip->materialPackageUID.init();
    std::vector<unsigned char>& source = clip->sourcePackageUID.bytes();
    std::vector<unsigned char>& material = clip->materialPackageUID.bytes();
    // Fills octets 8 to 31 and leaves octets 0 to 7 as init() set them.
    std::copy(info->material_umid_tail, info->material_umid_tail + 24, source.begin() + 8);
    if (info->dimension_type == 2)
        source[16] ^= 0x04;
    else if (info->dimension_type == 3)
        source[16] ^= 0x02;
    std::copy(info->material_umid_tail, info->material_umid_tail + 24, material.begin() + 8);
    // Derived from the source octet after the eye's bit was flipped, so the material packages of
    // the two eyes differ as well. A catalogue octet of 0x50 gives 0x54 and 0x55 for dimension
    // type 2, 0x52 and 0x53 for type 3, and 0x50 and 0x51 otherwise.
    material[16] = static_cast<unsigned char>(source[16] ^ 0x01);

    std::wstring name = std::wstring(m_systemProfile.mediaUniqueId) + L"/" + m_systemProfile.volumeLabel;
    // Always 40 characters: a longer name is cut, a shorter one is padded with nulls.
    name.resize(40, L'\0');
    clip->sourcePackageName = name;

    const framerate_type_t rate = static_cast<framerate_type_t>(info->frame_rate_type);
    clip->editRate = GetMXFSystemFreqRatioFromRAW_FE(rate);
    clip->bitRate = static_cast<uint32_t>(info->picture_max_size) * GetMXFNominalFrameRateFromRAW_FE(rate) * 8u;
    clip->progressive = info->scanning_type != 0;
    // Interlaced clips state the height of one field, so 1920 x 1080 becomes 1920 x 540.
    clip->displaySize = GetMXFDisplaySizeFromRAW_FE(info->pixel_type, !clip->progressive);
    clip->aspectRatio = GetMXFAspectRatioRAW_FE(info->pixel_type);
    static const uint32_t depths[] = {8, 10, 12, 16};
    clip->componentDepth = info->depth_type < 4 ? depths[info->depth_type] : 0;
    clip->subsampling = {2, 1};
    clip->channelCount = info->audio_channel_num;
    clip->quantizationBits = 24;

    // Channel status: bit 1 of byte 0 from the channel flags, the emphasis from the channel codes.
    const uint32_t flags = (uint32_t(info->audio_channel_flags[0]) << 8) | info->audio_channel_flags[1];
    // Two bits per channel, channel 0 lowest in the last octet: channel 5 is shifted by 10 and so
    // sits in bits 2 and 3 of audio_channel_codes[2].
    const uint32_t codes = (uint32_t(info->audio_channel_codes[0]) << 24) | (uint32_t(info->audio_channel_codes[1]) << 16) |
                           (uint32_t(info->audio_channel_codes[2]) << 8) | info->audio_channel_codes[3];
    // Indexed by the two-bit code, so code 2 gives emphasis 7.
    static const unsigned emphasis[] = {1, 3, 7, 0};
    for (uint32_t i = 0; i < info->audio_channel_num; ++i) {
        clip->audioSamplingRates.push_back(MXFRational(48000, 1));
        AES3ChannelStatusData status;
        // The flags and codes cover 16 channels. The tests on i keep the shifts below the 32-bit
        // width, and a later channel counts as audio with code 0.
        status.non_audio(i < 16 && ((flags >> i) & 1) != 0);
        status.emphasis(emphasis[i < 16 ? (codes >> (2 * i)) & 3 : 0]);
        status.sampling_frequency(48000);
        clip->fixedChannelStatusData.push_back(status);
    }
    clip->ancData = true;
    clip->dropFrame = info->drop_frame != 0;
    // Hours are in the lowest octet and frames in the highest: 0x12345601 reads as 01:56:34:12.
    // The octets are passed on still in BCD with their flag bits, which GetFramenumFromHHMMSSFF()
    // takes apart.
    const uint32_t tc = info->start_timecode;
    clip->startTimecode = static_cast<int64_t>(
        GetFramenumFromHHMMSSFF(rate, uint8_t(tc), uint8_t(tc >> 8), uint8_t(tc >> 16), uint8_t(tc >> 24)));
    clip->origin = 0;
    clip->duration = info->frame_num;
    clip->indexSID = 1;
    clip->bodySID = 2;

    // UIDs that repeat on every opening: the generator is seeded from the material package UMID.
    std::pair<uint32_t, uint32_t> seed(0, 0);
    // The material UMID must be final here. Both hash words seed the generator, so the same clip
    // gets the same UIDs and the two eyes of a 3D clip are seeded differently.
    util::jenkins::hashlittle2(seed, material.data(), material.data() + material.size());
    auto uids = std::make_shared<RepeatableUIDGenerator>();
    const uint32_t words[] = {seed.first, seed.second};
    uids->generator().seed(std::begin(words), std::end(words));
    // Kept for the index segment. UIDs follow from the order of the draws, so an added or moved
    // draw changes those that come after it.
    m_uidGenerator = uids;

    // Emptied first, so a failure while coding leaves no metadata of an earlier run.
    m_headerMetadata.clear();
    std::ostringstream out;
    setKLVFillItemKeyMode(out, 2);
    {
        GenericKLVWriter writer(out);
        KLVStreamPadder padder(writer);
        DODIMetadataCoder coder(padder, clip->essenceFormat, true, info);
        coder.startMetadata();
        // Set after startMetadata() and before the model is written, so the fill that completes
        // the metadata brings it to header_partition_size.
        padder.setFill(KLVFiller::ALIGN, info->header_partition_size, 0);
        coder.model({createVKITMetadataModel(clip, m_uidGenerator)});
        coder.endMetadata();
        out.flush();
    }
    const std::string bytes = out.str();
    // The metadata must fit the room the layout gives it: anything longer would shift the body.
    if (bytes.size() != info->header_partition_size) {
        DODI_LOG(LOG_ERROR, L"header metadata of %llu bytes does not fit the header partition size %llu",
                 static_cast<unsigned long long>(bytes.size()),
                 static_cast<unsigned long long>(info->header_partition_size));
        SDK_THROW(DODI_ERROR_INTERNAL, "header metadata (" + std::to_string(bytes.size()) +
                                           " bytes) is longer than the header partition size (" +
                                           std::to_string(info->header_partition_size) + ")");
    }
    m_headerMetadata.assign(bytes.begin(), bytes.end());
}

// Builds one segment for edit units of constant size: EditUnitByteCount locates any unit by
// multiplication, so the entry array stays empty and the duration is 0. The delta entries give the
// place of each element within a unit.
void MXFHeaderFooterRenderer::generateIndexTable()
{
    const HEADER_INFO& info = *m_headerInfo;
    m_indexTable.clear();
    MXFIndexTableSegment segment;
    segment.IndexEditRate = GetMXFSystemFreqRatioFromRAW_FE(static_cast<framerate_type_t>(info.frame_rate_type));
    segment.EditUnitByteCount = static_cast<uint32_t>(info.edit_unit_size);
    segment.IndexSID = 1;
    segment.BodySID = 2;
    segment.SliceCount = 0;
    segment.PosTableCount = 0;
    const uint32_t pictureItem = static_cast<uint32_t>(info.picture_item_size);
    const uint32_t soundElement = static_cast<uint32_t>(info.sound_element_size);
    const uint32_t n = info.audio_channel_num;
    segment.DeltaEntryArray.push_back({0, 0, 0});
    // The picture starts after the 512 bytes of the system item. The sound elements then follow
    // from picture_item_size, which is therefore taken as counted from the start of the edit unit,
    // and the data item comes after the last of them.
    segment.DeltaEntryArray.push_back({0, 0, 512});
    for (uint32_t c = 0; c < n; ++c)
        segment.DeltaEntryArray.push_back({0, 0, pictureItem + c * soundElement});
    segment.DeltaEntryArray.push_back({0, 0, pictureItem + n * soundElement});
    segment.restart();
    segment.IndexDuration = 0;
    segment.IndexEntryArray.clear();

    // Equals 12 * entries + 117 rounded up to a multiple of 512. With 4 channels there are 7
    // entries: 84 + 628 = 712, which gives 512. From 33 entries (30 channels) on it gives 1024.
    const unsigned long long d = (12ull * segment.DeltaEntryArray.size() + 628) & ~0x1FFull;
    PieceChain chain;
    MXFIndexCoder coder(chain.padder);
    chain.padder.setFill(KLVFiller::ALIGN, d, d);
    coder.startIndex();
    // Takes the generator's next UID, so a second call without a new generateHeaderMetadata()
    // would give the segment a different one.
    segment.InstanceUID = m_uidGenerator->create();
    coder.handle(segment);
    coder.endIndex();
    m_indexTable = chain.bytes();
    // The header extent holds the partition pack, the metadata and the index segment, nothing more.
    if (512 + m_headerMetadata.size() + m_indexTable.size() != info.header_length) {
        DODI_LOG(LOG_ERROR, L"index table segment of %llu bytes does not fit the header length %llu",
                 static_cast<unsigned long long>(m_indexTable.size()),
                 static_cast<unsigned long long>(info.header_length));
        SDK_THROW(DODI_ERROR_INTERNAL, "index table segment (" + std::to_string(m_indexTable.size()) +
                                           " bytes) does not fit the header length (" +
                                           std::to_string(info.header_length) + ")");
    }
}

// Lays the pack out by hand: 16 octets of key, 4 of length, 28 of value, 48 in all. It uses only
// the partition offsets of HEADER_INFO.
void MXFHeaderFooterRenderer::generateRandomIndexPack()
{
    const HEADER_INFO& info = *m_headerInfo;
    // Two entries (the header partition of body 2, the footer), then the pack's own length.
    uint8_t pack[48];
    std::copy(RANDOM_INDEX.bytes().begin(), RANDOM_INDEX.bytes().end(), pack);
    put(pack + 16, 28, 4);
    // Turns the first length octet into the BER long form marker for three more octets: 83 00 00
    // 1C, that is 28 = 2 * (4 + 8) + 4.
    pack[16] = 0x80 + 3;
    put(pack + 20, 2, 4);
    put(pack + 24, info.header_offset, 8);
    put(pack + 32, 0, 4);
    put(pack + 36, info.footer_offset, 8);
    // The overall length comes last, so that a reader can find the pack from the end of the file.
    put(pack + 44, sizeof pack, 4);
    m_randomIndexPack.assign(pack, pack + sizeof pack);
}

} // namespace VFAMCORE
