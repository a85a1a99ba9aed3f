// Builds the OP1a header metadata tree of one clip:
//
//   Preface -> Identification, ContentStorage
//   ContentStorage -> MaterialPackage, SourcePackage (the file package), EssenceContainerData
//   each package -> timecode track, picture track, one sound track per channel, data track
//     (track ids 1, 2, 3 .. n + 2, n + 3 in both packages); a track -> Sequence -> one component:
//     a TimecodeComponent on the timecode tracks, a SourceClip on the others (material package
//     clips name the file package's track, file package clips the zero package)
//   SourcePackage -> MultipleDescriptor -> picture descriptor (RGBA for the raw format, CDCI or
//     RGBA with an MPEG-4 visual sub-descriptor for MPEG-4), one AES3 descriptor per channel, the
//     ANC data descriptor
//
// Only properties of the stored primers are coded: no field properties for progressive pictures,
// no CDCI or RGBA properties for the raw format, sound properties only with sound.
#include <string>

#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/mxfutil.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFVBIANC/MXFVBIANCKeys.h"
#include "MXFVonqRaw/MXFVonqRawKeys.h"
#include "RP210/RP210Keys.h"
#include "VKITMetadataModel.h"
#include "VKITSets.h"
#include "util/assertion.h"

using namespace vkitmodel;
using Bytes = VKITSet::Bytes;

namespace {

const MXFProductVersion kToolkitVersion{3, 4, 1, 0, 1};
const wchar_t kPlatform[] = L"VKIT Linux x86_64";

Bytes be(std::uint64_t v, unsigned n)
{
    Bytes out;
    mxfutil::appendBigEndian(out, v, n);
    return out;
}
Bytes u8(unsigned v) { return be(v, 1); }
Bytes u16(unsigned v) { return be(v, 2); }
Bytes u32(std::uint32_t v) { return be(v, 4); }
// Goes through the unsigned 32-bit type so that a negative value is not sign-extended to 64 bits:
// -1 becomes FF FF FF FF.
Bytes i32(std::int32_t v) { return be(static_cast<std::uint32_t>(v), 4); }
Bytes i64(std::int64_t v) { return be(static_cast<std::uint64_t>(v), 8); }
Bytes boolean(bool v) { return u8(v ? 1 : 0); }

// Eight bytes, numerator first: 24000/1001 becomes 00 00 5D C0 00 00 03 E9.
Bytes rational(const MXFRational& r)
{
    Bytes out = i32(r.numerator);
    const Bytes d = i32(r.denominator);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

Bytes key(const KLVKey& k) { return Bytes(k.bytes().begin(), k.bytes().end()); }
Bytes uid(const MXFUID& u) { return Bytes(u.bytes().begin(), u.bytes().end()); }
Bytes umid(const UMID& u) { return u.bytes(); }

Bytes keyBatch(const std::vector<KLVKey>& keys)
{
    Bytes out;
    mxfutil::externalize(out, keys, true);
    return out;
}

// Eight bytes: a two-byte year, then one byte for each of the six other parts, in this order.
Bytes timestamp(const MXFTimestamp& t)
{
    Bytes out = u16(t.year);
    for (unsigned v : {t.month, t.day, t.hours, t.minutes, t.seconds, t.quarterMilliseconds})
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

// Ten bytes, two for each part: 3, 4, 1, 0, 1 becomes 00 03 00 04 00 01 00 00 00 01.
Bytes version(const MXFProductVersion& v)
{
    Bytes out;
    for (unsigned part : {v.major, v.minor, v.tertiary, v.patch, v.release})
        mxfutil::appendBigEndian(out, part, 2);
    return out;
}

// UTF-16, big-endian; characters above U+FFFF become surrogate pairs, invalid ones U+FFFD.
Bytes utf16(const std::wstring& text)
{
    // Adds neither a length nor a terminating zero, so an empty text gives an empty value.
    Bytes out;
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        // Each wide character is taken as a whole code point, so a surrogate found here is invalid
        // by itself. It is replaced rather than reported, and this must come before the split
        // below, which expects at most 0x10FFFF.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c > 0xFFFF) {
            // For U+1F600 the remainder is 0xF600, which yields D83D and then DE00.
            c -= 0x10000;
            mxfutil::appendBigEndian(out, 0xD800 + (c >> 10), 2);
            mxfutil::appendBigEndian(out, 0xDC00 + (c & 0x3FF), 2);
        } else {
            mxfutil::appendBigEndian(out, c, 2);
        }
    }
    return out;
}

// The zero package reference of a file package's source clips.
const UMID& zeroUMID()
{
    // Whatever the constructor puts into the UMID is overwritten with 32 zero bytes. The object is
    // built on the first call and shared afterwards.
    static const UMID zero = [] {
        UMID u(0, UMID::basic);
        u.bytes().assign(32, 0);
        return u;
    }();
    return zero;
}

// The MPEG-4 visual coding label of a profile_and_level_indication.
KLVKey mpeg4Coding(std::uint8_t profileAndLevel)
{
    // The codes do not run in level order: 0xE9 is level 5 of the simple profile, after the four
    // core levels. Every value not listed gets the simple profile's level 6 label.
    switch (profileAndLevel) {
    case 0xE1: return MPEG4_SIMPLE_STUDIO_L1;
    case 0xE2: return MPEG4_SIMPLE_STUDIO_L2;
    case 0xE3: return MPEG4_SIMPLE_STUDIO_L3;
    case 0xE4: return MPEG4_SIMPLE_STUDIO_L4;
    case 0xE5: return MPEG4_CORE_STUDIO_L1;
    case 0xE6: return MPEG4_CORE_STUDIO_L2;
    case 0xE7: return MPEG4_CORE_STUDIO_L3;
    case 0xE8: return MPEG4_CORE_STUDIO_L4;
    case 0xE9: return MPEG4_SIMPLE_STUDIO_L5;
    default: return MPEG4_SIMPLE_STUDIO_L6;
    }
}

// Builds one tree from one clip description. Each set draws its UID when it is made, so the order
// of the make() calls decides which set gets which UID. Moving a call changes the output for a
// generator that yields a fixed sequence. Clip and generator are held by reference and must
// outlive the builder.
class Builder {
public:
    Builder(const VKITMasterMetadata& clip, MXFUIDGenerator& uids) : m_clip(clip), m_uids(uids)
    {
        // The format is checked before any UID is drawn, so a rejected clip uses none up.
        const auto format = m_clip.getEssenceFormat();
        util::assertion_check(format == VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE ||
                                  format == VKITEssenceFormat::VONQRAW_AES3,
                              "valid essence format");
        m_mpeg4 = format == VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE;
        m_channels = m_clip.getChannelCount();
        // A sound element key counts the channels in one byte.
        util::assertion_check(m_channels <= 0xFF, "valid channel count");
        // Read once and kept, so that tracks, components and descriptors all carry the same rate
        // and duration.
        m_editRate = m_clip.getEditRate();
        m_duration = m_clip.getDuration();
    }

    // Draws UIDs for the six top sets first, then the generation UID, then those of the material
    // package's tracks, the file package's tracks and the descriptors. An MPEG-4 clip with two
    // channels and ANC data takes 6 + 1 + 2 x 5 x 3 + 6 = 43: five tracks per package at three
    // sets each, and six descriptors.
    std::shared_ptr<MetadataRoot> build()
    {
        auto preface = make<Preface>();
        auto identification = make<Identification>();
        auto storage = make<ContentStorage>();
        auto material = make<MaterialPackage>();
        auto source = make<SourcePackage>();
        auto containerData = make<EssenceContainerData>();

        const MXFTimestamp modified = m_clip.getLastModifiedDate();
        preface->set(PREFACE__LAST_MODIFIED_DATE, timestamp(modified));
        preface->set(PREFACE__VERSION, u16(m_clip.getVersion()));
        preface->set(PREFACE__OPERATIONAL_PATTERN, key(OP1A_INTERNAL_STREAMABLE_MULTITRACK));
        preface->set(PREFACE__ESSENCE_CONTAINERS, keyBatch(essenceContainers()));
        // An empty batch: the property is present but lists no scheme.
        preface->set(PREFACE__DM_SCHEMES, keyBatch({}));

        const VKITProductIdentification product = m_clip.getProductIdentification();
        identification->set(IDENTIFICATION__COMPANY_NAME, utf16(product.CompanyName));
        identification->set(IDENTIFICATION__PRODUCT_NAME, utf16(product.ProductName));
        identification->set(IDENTIFICATION__PRODUCT_VERSION, version(product.productVersion));
        identification->set(IDENTIFICATION__VERSION_STRING, utf16(product.versionString));
        identification->set(IDENTIFICATION__PRODUCT_UID, uid(product.productUID));
        identification->set(IDENTIFICATION__DATE, timestamp(modified));
        identification->set(IDENTIFICATION__TOOLKIT_VERSION, version(kToolkitVersion));
        identification->set(IDENTIFICATION__PLATFORM, utf16(kPlatform));
        // This UID is a property value and belongs to no set, yet it takes its place in the
        // generator's sequence.
        identification->set(IDENTIFICATION__THIS_GENERATION_UID, uid(m_uids.create()));

        // One value serves as the file package's own UID, as the link from the container data and
        // as the source of the material package's clips. The three must stay equal or those
        // references lead nowhere.
        const UMID sourceUMID = m_clip.getSourcePackageUID();
        containerData->set(ESSENCE_CONTAINER_DATA__LINKED_PACKAGE_UID, umid(sourceUMID));
        containerData->set(ESSENCE_CONTAINER_DATA__INDEX_SID, u32(m_clip.getIndexSID()));
        containerData->set(ESSENCE_CONTAINER_DATA__BODY_SID, u32(m_clip.getBodySID()));

        package(*material, m_clip.getMaterialPackageUID(), std::wstring(), false, sourceUMID);
        package(*source, sourceUMID, m_clip.getSourcePackageName(), true, zeroUMID());
        // Descriptors name their tracks by id, not by object, so they depend on the numbering used
        // in package() and not on the track sets it made.
        source->reference(SOURCE_PACKAGE__DESCRIPTOR, descriptor());

        // A reference stores the child's InstanceUID, which make() has already set. The child is
        // shared and not copied, so properties could still be added to it after this point.
        storage->referenceBatch(CONTENT_STORAGE__PACKAGES, {material, source});
        storage->referenceBatch(CONTENT_STORAGE__ESSENCE_CONTAINER_DATA, {containerData});
        preface->referenceBatch(PREFACE__IDENTIFICATIONS, {identification});
        preface->reference(PREFACE__CONTENT, storage);
        return preface;
    }

private:
    // The UID is assigned before the object is handed out, because the parent copies it into its
    // own property when it references the object.
    template <class T>
    std::shared_ptr<T> make()
    {
        auto object = std::make_shared<T>();
        object->setInstanceUID(m_uids.create());
        return object;
    }

    KLVKey pictureContainer() const { return m_mpeg4 ? MPEG_ES_FRAME_WRAP : T47RAW_FRAME_WRAP; }

    // The picture label comes first and the multiple-essence label last, the latter even with
    // picture only. Raw pictures with sound but no ANC data give three labels: T47RAW_FRAME_WRAP,
    // AES3_FRAME_WRAP and MULTIPLE_ESSENCE.
    std::vector<KLVKey> essenceContainers() const
    {
        std::vector<KLVKey> keys{pictureContainer()};
        if (m_channels != 0)
            keys.push_back(AES3_FRAME_WRAP);
        if (m_clip.hasANCData())
            keys.push_back(ANC_PACKET_FRAME_WRAP);
        keys.push_back(MULTIPLE_ESSENCE);
        return keys;
    }

    // Track number of each essence track in the file package: bytes 12 to 15 of its element key
    // as the body writes it.
    std::uint32_t pictureTrackNumber() const { return m_mpeg4 ? 0x15010500 : 0x15017F00; }
    // The second byte holds the channel count and the last byte the channel, counted from 0. With
    // two channels, channel 1 gives 0x16020301. The constructor's limit of 255 channels means the
    // masks cut nothing off.
    std::uint32_t soundTrackNumber(std::uint32_t channel) const
    {
        return 0x16000300u | ((m_channels & 0xFF) << 16) | (channel & 0xFF);
    }
    static constexpr std::uint32_t kDataTrackNumber = 0x17010201;

    // The first id after the sound tracks, which take 3 to m_channels + 2: with four channels it
    // is 7, without sound 3.
    std::uint32_t dataTrackID() const { return m_channels + 3; }

    std::shared_ptr<VKITSet> track(std::uint32_t id, std::uint32_t number, const std::shared_ptr<VKITSet>& component,
                                   const KLVKey& dataDefinition)
    {
        // The caller has already made the component, so a track's UIDs are drawn in the order
        // component, sequence, track. The sequence holds this one component, so it repeats the
        // component's duration and data definition.
        auto sequence = make<Sequence>();
        sequence->set(COMPONENT__DATA_DEFINITION, key(dataDefinition));
        sequence->set(COMPONENT__DURATION, i64(m_duration));
        sequence->referenceBatch(SEQUENCE__COMPONENTS, {component});

        auto t = make<TimelineTrack>();
        t->set(TRACK__TRACK_ID, u32(id));
        t->set(TRACK__TRACK_NUMBER, u32(number));
        t->set(TIMELINE_TRACK__EDIT_RATE, rational(m_editRate));
        t->set(TIMELINE_TRACK__ORIGIN, i64(m_clip.getOrigin()));
        t->reference(TRACK__SEGMENT, sequence);
        return t;
    }

    // Runs once for each package, so each owns a timecode component of its own. The track number
    // is 0 in both, as timecode has no essence element in the body.
    std::shared_ptr<VKITSet> timecodeTrack()
    {
        auto component = make<TimecodeComponent>();
        component->set(COMPONENT__DATA_DEFINITION, key(TIMECODE12M_DATA_DEFINITION));
        component->set(COMPONENT__DURATION, i64(m_duration));
        component->set(TIMECODE12M_SEGMENT__START_TIMECODE, i64(m_clip.getStartTimecode()));
        // Guards the division below: a denominator that is not positive counts as 1, and a
        // numerator that is not positive gives 0 frames per second.
        const std::int64_t den = m_editRate.denominator > 0 ? m_editRate.denominator : 1;
        const std::int64_t num = m_editRate.numerator > 0 ? m_editRate.numerator : 0;
        // Rounds up to the whole timecode base: 30000/1001 gives (30000 + 1000) / 1001 = 30, and
        // 25/1 stays 25. The 64-bit operands keep the sum from overflowing.
        component->set(TIMECODE12M_SEGMENT__FPS, u16(static_cast<unsigned>((num + den - 1) / den)));
        component->set(TIMECODE12M_SEGMENT__DROP, boolean(m_clip.isDropFrame()));
        return track(1, 0, component, TIMECODE12M_DATA_DEFINITION);
    }

    // The last two parameters belong together: a track id of the given package, or 0 with the zero
    // package.
    std::shared_ptr<VKITSet> essenceTrack(std::uint32_t id, std::uint32_t number, const KLVKey& dataDefinition,
                                          const UMID& sourcePackage, std::uint32_t sourceTrack)
    {
        auto clip = make<SourceClip>();
        clip->set(COMPONENT__DATA_DEFINITION, key(dataDefinition));
        clip->set(COMPONENT__DURATION, i64(m_duration));
        clip->set(SOURCE_CLIP__START_POSITION, i64(0));
        clip->set(SOURCE_REFERENCE__SOURCE_PACKAGE_ID, umid(sourcePackage));
        clip->set(SOURCE_REFERENCE__SOURCE_TRACK_ID, u32(sourceTrack));
        return track(id, number, clip, dataDefinition);
    }

    // The tracks of one package; a file package's clips refer to the zero package.
    void package(VKITSet& p, const UMID& id, const std::wstring& name, bool file, const UMID& clipSource)
    {
        p.set(PACKAGE__PACKAGE_UID, umid(id));
        // The material package is passed an empty name and so gets no name property; a clip
        // without a source package name leaves it out of the file package too.
        if (!name.empty())
            p.set(PACKAGE__NAME, utf16(name));
        p.set(PACKAGE__PACKAGE_CREATION_DATE, timestamp(m_clip.getCreationDate()));
        p.set(PACKAGE__PACKAGE_MODIFIED_DATE, timestamp(m_clip.getLastModifiedDate()));

        // In a file package the reference chain ends, so the track id is 0 to go with the zero
        // package. A material clip uses its own track's id, which works only because both packages
        // number their tracks alike.
        const auto ref = [file](std::uint32_t trackID) { return file ? 0u : trackID; };
        std::vector<std::shared_ptr<VKITSet>> tracks{timecodeTrack()};
        tracks.push_back(essenceTrack(2, file ? pictureTrackNumber() : 0, PICTURE_DATA_DEFINITION, clipSource, ref(2)));
        // Channel 0 becomes track 3, since ids 1 and 2 are timecode and picture. soundDescriptor()
        // counts on the same offset.
        for (std::uint32_t c = 0; c < m_channels; ++c)
            tracks.push_back(essenceTrack(3 + c, file ? soundTrackNumber(c) : 0, SOUND_DATA_DEFINITION, clipSource,
                                          ref(3 + c)));
        if (m_clip.hasANCData())
            tracks.push_back(essenceTrack(dataTrackID(), file ? kDataTrackNumber : 0, DATA_DATA_DEFINITION,
                                          clipSource, ref(dataTrackID())));
        p.referenceBatch(PACKAGE__TRACKS, tracks);
    }

    // Ties a descriptor to the file package's track of the given id. The container label passed
    // here should be one that essenceContainers() lists.
    void fileDescriptor(VKITSet& d, const KLVKey& container, std::uint32_t linkedTrack)
    {
        d.set(FILE_DESCRIPTOR__SAMPLE_RATE, rational(m_editRate));
        d.set(FILE_DESCRIPTOR__ESSENCE_CONTAINER, key(container));
        d.set(FILE_DESCRIPTOR__ESSENCE_TRACK_ID, u32(linkedTrack));
    }

    std::shared_ptr<VKITSet> descriptor()
    {
        // Set by hand and not through fileDescriptor(), because this descriptor stands for all the
        // essence and so has no single track to link to.
        auto multiple = make<MultipleDescriptor>();
        multiple->set(FILE_DESCRIPTOR__SAMPLE_RATE, rational(m_editRate));
        multiple->set(FILE_DESCRIPTOR__ESSENCE_CONTAINER, key(MULTIPLE_ESSENCE));
        // Picture, sound by channel, then ANC data: the same order as the essence tracks, and the
        // order in which their UIDs are drawn.
        std::vector<std::shared_ptr<VKITSet>> subs{pictureDescriptor()};
        for (std::uint32_t c = 0; c < m_channels; ++c)
            subs.push_back(soundDescriptor(c));
        if (m_clip.hasANCData()) {
            auto anc = make<ANCDataDescriptor>();
            fileDescriptor(*anc, ANC_PACKET_FRAME_WRAP, dataTrackID());
            subs.push_back(anc);
        }
        multiple->referenceBatch(MULTIPLE_DESCRIPTOR__SUB_DESCRIPTORS, subs);
        return multiple;
    }

    std::shared_ptr<VKITSet> pictureDescriptor()
    {
        // The generic picture descriptor is an abstract class: readers skip a set of it, so the raw
        // format gets a concrete RGBA descriptor with the generic picture properties only.
        std::shared_ptr<VKITSet> d;
        // XYZ pictures share the RGBA descriptor; only the letters of the pixel layout tell them
        // from RGB.
        const bool rgb = m_clip.isRGBPictureEssence() || m_clip.isXYZPictureEssence();
        if (!m_mpeg4 || rgb)
            d = make<RGBADescriptor>();
        else
            d = make<CDCIDescriptor>();
        fileDescriptor(*d, pictureContainer(), 2);

        const bool progressive = m_clip.isProgressive();
        const auto size = m_clip.getDisplaySize();
        // Stored, sampled and displayed sizes are all the display size, so no cropping is
        // described.
        for (const KLVKey& label : {DIGITAL_IMAGE_DESCRIPTOR__STORED_WIDTH, DIGITAL_IMAGE_DESCRIPTOR__SAMPLED_WIDTH,
                                    DIGITAL_IMAGE_DESCRIPTOR__DISPLAY_WIDTH})
            d->set(label, u32(size.first));
        for (const KLVKey& label : {DIGITAL_IMAGE_DESCRIPTOR__STORED_HEIGHT, DIGITAL_IMAGE_DESCRIPTOR__SAMPLED_HEIGHT,
                                    DIGITAL_IMAGE_DESCRIPTOR__DISPLAY_HEIGHT})
            d->set(label, u32(size.second));
        d->set(DIGITAL_IMAGE_DESCRIPTOR__FRAME_LAYOUT, u8(progressive ? 0 : 1)); // full frame, separate fields
        const auto lines = m_clip.getVideoLineMap();
        Bytes lineMap = u32(2);
        for (const Bytes& part : {u32(4), i32(lines.first), i32(lines.second)})
            lineMap.insert(lineMap.end(), part.begin(), part.end());
        d->set(DIGITAL_IMAGE_DESCRIPTOR__VIDEO_LINE_MAP, lineMap);
        d->set(DIGITAL_IMAGE_DESCRIPTOR__IMAGE_ASPECT_RATIO, rational(m_clip.getAspectRatio()));
        // The raw format ends here, with generic properties only and no sub-descriptor, so it
        // draws one UID fewer than MPEG-4.
        if (!m_mpeg4)
            return d;

        d->set(DIGITAL_IMAGE_DESCRIPTOR__PICTURE_ESSENCE_COMPRESSION, key(mpeg4Coding(m_clip.getProfileAndLevel())));
        if (!progressive) {
            d->set(DIGITAL_IMAGE_DESCRIPTOR__FIELD_DOMINANCE, u8(1));
            d->set(DIGITAL_IMAGE_DESCRIPTOR__STORED_F2_OFFSET, i32(0));
            d->set(DIGITAL_IMAGE_DESCRIPTOR__DISPLAY_F2_OFFSET, i32(0));
        }
        const std::uint32_t depth = m_clip.getComponentDepth();
        // Scales the 8-bit reference levels to the component depth: 2 at 10 bits, 4 at 12. Depths
        // of 8 and below use the 8-bit levels unchanged.
        const unsigned shift = depth > 8 ? depth - 8 : 0;
        if (rgb) {
            const unsigned char depthByte = static_cast<unsigned char>(depth);
            const unsigned char first = m_clip.isXYZPictureEssence() ? 'X' : 'R';
            const unsigned char second = m_clip.isXYZPictureEssence() ? 'Y' : 'G';
            const unsigned char third = m_clip.isXYZPictureEssence() ? 'Z' : 'B';
            // Pairs of a component letter and its depth. RGB at 10 bits gives 52 0A 47 0A 42 0A,
            // filled with zeros to the fixed 16 bytes.
            Bytes layout{first, depthByte, second, depthByte, third, depthByte};
            layout.resize(16, 0);
            d->set(RGBA_DESCRIPTOR__PIXEL_LAYOUT, layout);
            // The largest code value of the depth: 1023 at 10 bits.
            d->set(RGBA_DESCRIPTOR__COMPONENT_MAX_REFERENCE_LEVEL, u32(depth ? (1u << depth) - 1 : 0));
            d->set(RGBA_DESCRIPTOR__COMPONENT_MIN_REFERENCE_LEVEL, u32(0));
        } else {
            const auto subsampling = m_clip.getSubsampling();
            d->set(CDCI_DESCRIPTOR__COMPONENT_DEPTH, u32(depth));
            d->set(CDCI_DESCRIPTOR__HORIZONTAL_SUBSAMPLING, u32(subsampling.first));
            d->set(CDCI_DESCRIPTOR__VERTICAL_SUBSAMPLING, u32(subsampling.second));
            d->set(CDCI_DESCRIPTOR__COLOUR_SITING, u8(0));
            // At 10 bits black is 16 x 4 = 64 and white is 235 x 4 = 940.
            d->set(CDCI_DESCRIPTOR__BLACK_REFERENCE_LEVEL, u32(16u << shift));
            d->set(CDCI_DESCRIPTOR__WHITE_REFERENCE_LEVEL, u32(235u << shift));
            // Colour difference from 16 to 240 at 8 bits, scaled: 225 levels, 897 at 10 bits.
            d->set(CDCI_DESCRIPTOR__COLOUR_RANGE, u32((224u << shift) + 1));
            d->set(CDCI_DESCRIPTOR__PADDING_BITS, be(0, 2));
            d->set(CDCI_DESCRIPTOR__IS_REVERSED_BYTE_ORDER, boolean(false));
        }

        // Made after the picture descriptor that owns it, so its UID follows that one and comes
        // before those of the sound descriptors.
        auto mpeg = make<MPEG4VisualSubDescriptor>();
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__SINGLE_SEQUENCE, boolean(m_clip.isSingleSequence()));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__CONSTANT_B_VOPS, boolean(m_clip.isConstantBFrames()));
        // 1 stands for progressive and 2 for interlaced, from the same flag that chose the frame
        // layout above.
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__CODED_CONTENT_TYPE, u8(progressive ? 1 : 2));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__LOW_DELAY, boolean(m_clip.isLowDelay()));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__CLOSED_GOV, boolean(m_clip.isClosedGOP()));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__IDENTICAL_GOV, boolean(m_clip.isIdenticalGOP()));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__MAX_GOV, u16(m_clip.getMaxGOP()));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__B_VOP_COUNT, u16(m_clip.getBPictureCount()));
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__BIT_RATE, u32(m_clip.getBitRate()));
        // The same byte chose the coding label above, so the two properties agree.
        mpeg->set(MPEG4_VIDEO_SUB_DESCRIPTOR__PROFILE_AND_LEVEL, u8(m_clip.getProfileAndLevel()));
        d->referenceBatch(ESSENCE_DESCRIPTOR__SUB_DESCRIPTORS, {mpeg});
        return d;
    }

    std::shared_ptr<VKITSet> soundDescriptor(std::uint32_t channel)
    {
        auto d = make<AES3AudioDescriptor>();
        // Must be the id that package() gives this channel's track: channel 1 links to track 4.
        fileDescriptor(*d, AES3_FRAME_WRAP, 3 + channel);
        const MXFRational rate = m_clip.getAudioSamplingRate(channel);
        const std::uint32_t bits = m_clip.getQuantizationBits();
        // Bits rounded up to whole bytes: 16 gives 2, while 20 and 24 give 3. There is no channel
        // factor because each descriptor covers a single channel.
        const std::uint32_t blockAlign = (bits + 7) / 8;
        // Whole samples per second, or 0 if either part of the rate is not positive, which also
        // avoids a division by zero. At 48000/1 and 24 bits the average below is 3 x 48000 =
        // 144000 bytes.
        const std::uint32_t perSecond =
            rate.denominator > 0 && rate.numerator > 0 ? static_cast<std::uint32_t>(rate.numerator / rate.denominator) : 0;
        d->set(SOUND_DESCRIPTOR__AUDIO_SAMPLING_RATE, rational(rate));
        d->set(SOUND_DESCRIPTOR__IS_LOCKED, boolean(true));
        d->set(SOUND_DESCRIPTOR__AUDIO_REFERENCE_LEVEL, u8(0));
        d->set(SOUND_DESCRIPTOR__CHANNEL_COUNT, u32(1));
        d->set(SOUND_DESCRIPTOR__QUANTIZATION_BITS, u32(bits));
        d->set(WAVE_AUDIO_DESCRIPTOR__BLOCK_ALIGN, u16(blockAlign));
        d->set(WAVE_AUDIO_DESCRIPTOR__AVERAGE_BYTES_PER_SECOND, u32(blockAlign * perSecond));
        // A batch of one one-byte item, nine bytes in all: 00000001 00000001 03.
        Bytes mode = u32(1);
        for (const Bytes& part : {u32(1), u8(3)}) // one channel, fixed channel status
            mode.insert(mode.end(), part.begin(), part.end());
        d->set(AES3_AUDIO_DESCRIPTOR__CHANNEL_STATUS_MODE, mode);
        // The local copy keeps the data alive while the reference on the next line is in use.
        const AES3ChannelStatusData statusData = m_clip.getFixedChannelStatusData(channel);
        const auto& status = statusData.bytes();
        // A batch with one item, the channel's whole status block: count, item length, then the
        // bytes. A 24-byte block makes a value of 32 bytes.
        Bytes fixed = u32(1);
        const Bytes itemLength = u32(static_cast<std::uint32_t>(status.size()));
        fixed.insert(fixed.end(), itemLength.begin(), itemLength.end());
        fixed.insert(fixed.end(), status.begin(), status.end());
        d->set(AES3_AUDIO_DESCRIPTOR__FIXED_CHANNEL_STATUS_DATA, fixed);
        return d;
    }

    // A plain reference, as is the generator below: the builder owns neither.
    const VKITMasterMetadata& m_clip;
    MXFUIDGenerator& m_uids;
    bool m_mpeg4 = false;
    // Fixes the number of sound tracks and sound descriptors, the data track's id and the count
    // byte in the sound track numbers.
    std::uint32_t m_channels = 0;
    MXFRational m_editRate;
    std::int64_t m_duration = 0;
};

} // namespace

std::shared_ptr<MetadataRoot> createVKITMetadataModel(std::shared_ptr<VKITMasterMetadata> clip,
                                                      std::shared_ptr<MXFUIDGenerator> uids)
{
    // Both pointers are checked here because the next line dereferences them.
    util::assertion_check(clip != nullptr && uids != nullptr, "valid clip description");
    // The builder lives only for this statement, while the two parameters keep clip and generator
    // alive. The sets hold byte values and shared children, so the returned tree does not refer
    // back to any of them.
    return Builder(*clip, *uids).build();
}

std::shared_ptr<MetadataRoot> createVKITMetadataModel(std::shared_ptr<VKITMasterMetadata> clip)
{
    // A null clip is passed on as it is and caught by the check in the other overload.
    return createVKITMetadataModel(std::move(clip), std::make_shared<VKITDefaultUIDGenerator>());
}
