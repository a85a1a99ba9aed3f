// The clip tree: its shape, its links, its labels against the stored primers, its repeatability
// and its size against the header partition room.
#include <gtest/gtest.h>

#include <boost/random/linear_congruential.hpp>
#include <map>
#include <set>
#include <sstream>

#include "KLVAPI/GenericKLVWriter.h"
#include "KLVAPI/KLVFillItemKeyMode.h"
#include "KLVAPI/KLVFiller.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/MXFMetadataCoder.h"
#include "MXFAPI/mxfutil.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFMetadata/MXFMetadataKeys.h"
#include "MXFMetadata/MXFMetadataModelCoder.h"
#include "MXFVonqRaw/StoredPrimers.h"
#include "RP210/RP210Keys.h"
#include "VKITAPI/VKITDefaultMetadata.h"
#include "VKITMetadataModel.h"
#include "VKITSets.h"
#include "util/assertion.h"
#include "util/rng_vector.h"

using Bytes = std::vector<unsigned char>;
using Repeatable = VKITRandomUIDGeneratorBase<util::rng_vector<boost::random::minstd_rand0>>;

namespace {

// The ways in which the test clips differ. makeClip and reducedPrimer both read it, so a new field
// that changes the coded sets has to be handled in both, or the primer test compares unlike clips.
struct ClipSpec {
    VKITEssenceFormat::Enum format;
    unsigned channels;
    bool progressive;
    unsigned sampling; // 0 component, 1 RGB, 2 XYZ
};

// Values outside the spec are constants, so two clips of the same spec are equal and only the
// generator's seed can make their trees differ.
std::shared_ptr<VKITDefaultMetadata> makeClip(const ClipSpec& clipSpec)
{
    auto clip = std::make_shared<VKITDefaultMetadata>();
    clip->version = 0x0103;
    clip->productIdentification.CompanyName = L"Vonq";
    clip->productIdentification.ProductName = L"PLOVENIX";
    clip->productIdentification.productVersion = {1, 0, 0, 0, 1};
    clip->productIdentification.versionString = L"1.0";
    clip->productIdentification.productUID = PLOVENIX_MEMORY_STUDIO_DRIVE;
    clip->creationDate = {2013, 7, 4, 15, 30, 59, 0};
    clip->lastModifiedDate = clip->creationDate;
    clip->essenceFormat = clipSpec.format;
    clip->maxGOP = 1;
    // Both package UIDs get the same bytes from 8 to 31. The flip of byte 16 below turns 16 into
    // 17 in the material package alone; without it a clip that named the wrong package would still
    // pass the link test.
    for (int i = 8; i < 32; ++i) {
        clip->materialPackageUID.bytes()[i] = static_cast<unsigned char>(i);
        clip->sourcePackageUID.bytes()[i] = static_cast<unsigned char>(i);
    }
    clip->materialPackageUID.bytes()[16] ^= 1;
    clip->sourcePackageName = std::wstring(L"ABCDEFG/") + std::wstring(32, L'x');
    clip->editRate = MXFRational(30000, 1001);
    clip->bitRate = 400000000;
    clip->progressive = clipSpec.progressive;
    // A clip that is not progressive is described by one field: half the height, 540 of 1080
    // lines, and a line map with a start for each of the two fields.
    clip->displaySize = {1920, clipSpec.progressive ? 1080u : 540u};
    clip->videoLineMap = clipSpec.progressive ? std::make_pair(42, 0) : std::make_pair(21, 584);
    clip->aspectRatio = MXFRational(16, 9);
    clip->componentDepth = 10;
    clip->subsampling = {2, 1};
    if (clipSpec.format == VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE) {
        clip->mpeg4StudioProfile = clip->singleSequence = clip->constantBFrames = true;
        clip->lowDelay = clip->closedGOP = clip->identicalGOP = true;
        // Sampling is read for this format only. For the other one it changes nothing, neither
        // here nor in reducedPrimer.
        clip->rgbPictureEssence = clipSpec.sampling == 1;
        clip->xyzPictureEssence = clipSpec.sampling == 2;
        clip->profileAndLevel = 0xE4;
    } else {
        clip->profileAndLevel = 0x22;
        // Replaces the map chosen above, so this format has the same line map whether or not the
        // clip is progressive.
        clip->videoLineMap = {42, 0};
    }
    clip->channelCount = clipSpec.channels;
    clip->quantizationBits = 24;
    // The two lists grow together, one entry a channel, to keep their lengths equal to
    // channelCount.
    for (unsigned c = 0; c < clipSpec.channels; ++c) {
        clip->audioSamplingRates.push_back(MXFRational(48000, 1));
        clip->fixedChannelStatusData.push_back(AES3ChannelStatusData().sampling_frequency(48000));
    }
    clip->ancData = true;
    clip->dropFrame = true;
    // One hour of drop-frame timecode at base 30: 108000 frames less 2 for each of the 54 minutes
    // not divisible by ten, which is 107892. It has to agree with the edit rate and the drop flag.
    clip->startTimecode = 107892;
    clip->origin = 0;
    clip->duration = 1234;
    return clip;
}

// The seed words decide the UIDs that are drawn: the same pair repeats a tree byte for byte. Each
// call returns a fresh generator, so trees built one after another do not continue each other's
// sequence.
std::shared_ptr<Repeatable> generator(std::uint32_t a, std::uint32_t b)
{
    auto g = std::make_shared<Repeatable>(MXFUID(MXFUID::bytes_type{0x11, 0x22}));
    const std::uint32_t words[] = {a, b};
    g->generator().seed(std::begin(words), std::end(words));
    return g;
}

// Joins the four families, since one clip tree holds sets from more than one of them. The list is
// built once and returned by reference, so the factory has to outlive the coder that uses it.
class ModelFactory : public MXFMetadataModelFactory {
public:
    const std::vector<std::shared_ptr<MXFMetadataFactory>>& getFactories() override { return m_factories; }

private:
    std::vector<std::shared_ptr<MXFMetadataFactory>> m_factories{
        std::make_shared<MXFFormatMetadataModelFactory>(), std::make_shared<MXFAES3MetadataModelFactory>(),
        std::make_shared<MXFMPEGMetadataModelFactory>(), std::make_shared<MXFVBIANCMetadataModelFactory>()};
};

// Keeps what the model coder sends.
class Recorder : public MXFMetadataHandler {
public:
    void startMetadata() override {}
    void endMetadata() override {}
    void primer(const MXFPrimer& entries) override { computed = entries; }
    // Accepts every key, so that a set of an unexpected class is recorded too and shows up in the
    // counts.
    bool canHandle(const KLVKey&) override { return true; }
    void handle(const MXFPrimedSet& set) override { sets.push_back(set); }

    // The pointers lead into sets, in the order in which the sets arrived. They hold only while
    // this recorder lives and receives no further set.
    std::vector<const MXFPrimedSet*> byKey(const KLVKey& key) const
    {
        std::vector<const MXFPrimedSet*> out;
        for (const auto& s : sets)
            if (s.key == key)
                out.push_back(&s);
        return out;
    }

    MXFPrimer computed;
    std::vector<MXFPrimedSet> sets;
};

// Sends the tree straight to the recorder, with no primer replaced and no fill, so the tests see
// the properties before they become bytes.
Recorder record(const std::shared_ptr<MetadataRoot>& root)
{
    Recorder recorder;
    ModelFactory factory;
    MXFMetadataModelCoder(recorder, factory).model({root});
    return recorder;
}

// The stored primer reduced to the clip, as the engine's coder reduces it.
MXFPrimer reducedPrimer(const ClipSpec& clipSpec)
{
    const bool mpeg4 = clipSpec.format == VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE;
    // Local tags to leave out. A tag dropped here although the model still codes its label makes
    // the primer test fail, so these rules have to follow the model's own choices.
    std::set<unsigned> drop;
    if (mpeg4 && clipSpec.progressive)
        drop.insert({0x3212, 0x3216, 0x3217});
    // A clip has one picture descriptor, RGBA for a non-zero sampling and CDCI for zero, so one of
    // the two groups of tags goes. The other format keeps all its picture entries.
    if (mpeg4 && clipSpec.sampling != 0)
        drop.insert({0x3301, 0x3302, 0x3303, 0x3304, 0x3305, 0x3306, 0x3307, 0x3308, 0x330B});
    else if (mpeg4)
        drop.insert({0x3401, 0x3406, 0x3407});
    // Without channels the tree has no AES3 audio descriptor, and these tags are left out for both
    // formats.
    if (clipSpec.channels == 0)
        drop.insert({0x3D01, 0x3D02, 0x3D03, 0x3D04, 0x3D07, 0x3D09, 0x3D0A, 0x3D10, 0x3D11});
    MXFPrimer out;
    // The entries that stay keep the order of the stored primer, which matters because they are
    // written as they come.
    for (const auto& e : mpeg4 ? VFAMCORE::MPEG4_SSTP::storedPrimer : VFAMCORE::VONQRAW_AES3::storedPrimer)
        if (!drop.count(e.first))
            out.push_back(e);
    return out;
}

// A metadata coder that writes the reduced stored primer in place of the computed one.
class StoredPrimerCoder : public MXFMetadataCoder {
public:
    // Takes its own copy of the primer, so the caller may pass a temporary.
    StoredPrimerCoder(KLVHandler& out, MXFPrimer stored) : MXFMetadataCoder(out), m_stored(std::move(stored)) {}
    void primer(const MXFPrimer&) override { MXFMetadataCoder::primer(m_stored); }

private:
    MXFPrimer m_stored;
};

// The header metadata of a clip, aligned to the header partition room of its channel count.
Bytes headerMetadata(const ClipSpec& clipSpec, std::uint32_t seedA = 1, std::uint32_t seedB = 2)
{
    std::ostringstream out;
    // The fill key mode is a setting of the stream, so it is made before the writer starts to use
    // that stream.
    setKLVFillItemKeyMode(out, 2);
    {
        // The block ends the writer, the padder and the coders before the stream's text is taken.
        // They are declared from the output inwards, since each one refers to the one before it,
        // and are destroyed in reverse.
        GenericKLVWriter writer(out);
        KLVStreamPadder padder(writer);
        StoredPrimerCoder coder(padder, reducedPrimer(clipSpec));
        ModelFactory factory;
        MXFMetadataModelCoder model(coder, factory);
        model.startMetadata();
        // The room grows by 1024 bytes a channel: 6144 without sound, 8192 for two channels. The
        // fill is requested after the start of the metadata and before the sets are sent.
        padder.setFill(KLVFiller::ALIGN, 6144 + 1024 * clipSpec.channels, 0);
        model.model({createVKITMetadataModel(makeClip(clipSpec), generator(seedA, seedB))});
        model.endMetadata();
    }
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

// Turns the expected exception into its text, so a test can compare the message and not just the
// fact of a throw. Other exceptions pass through and fail the test.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const util::assertion_failure& e) {
        return e.what();
    }
    // A text that no assertion produces, so a check that did not fire appears in the comparison.
    return "no failure";
}

// Reads a big-endian value of any length up to eight bytes: 01 02 gives 258. No bytes give 0, and
// of a longer value only the last eight count.
std::uint64_t number(const Bytes& b)
{
    std::uint64_t v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

// The UIDs of a batch of references.
std::vector<Bytes> batch(const Bytes& b)
{
    std::vector<Bytes> out;
    // Skips the eight bytes of count and item size, then takes whole items of 16: a value of 40
    // bytes gives two UIDs. The bound is written as a sum because size() - 16 would wrap for a
    // short value.
    for (std::size_t i = 8; i + 16 <= b.size(); i += 16)
        out.emplace_back(b.begin() + i, b.begin() + i + 16);
    return out;
}

// Both formats appear with and without sound and in both scan types; the three samplings vary only
// for MPEG-4, where they change the picture descriptor.
const ClipSpec kSpecs[] = {
    {VKITEssenceFormat::VONQRAW_AES3, 0, true, 0},
    {VKITEssenceFormat::VONQRAW_AES3, 4, true, 0},
    {VKITEssenceFormat::VONQRAW_AES3, 2, false, 0},
    {VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, 0, true, 0},
    {VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, 2, false, 0},
    {VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, 2, true, 1},
    {VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, 0, false, 2},
};

// Each family has to answer for its own classes and turn down the others, because the model coder
// picks a factory by these answers.
TEST(MetadataModel, FactoriesSplitTheClassesByFamily)
{
    MXFFormatMetadataModelFactory format;
    MXFAES3MetadataModelFactory aes3;
    MXFMPEGMetadataModelFactory mpeg;
    MXFVBIANCMetadataModelFactory anc;
    EXPECT_TRUE(format.canCode(typeid(vkitmodel::Preface)));
    EXPECT_TRUE(format.canCode(typeid(vkitmodel::CDCIDescriptor)));
    EXPECT_FALSE(format.canCode(typeid(vkitmodel::AES3AudioDescriptor)));
    EXPECT_TRUE(aes3.canCode(typeid(vkitmodel::AES3AudioDescriptor)));
    EXPECT_TRUE(mpeg.canCode(typeid(vkitmodel::MPEG4VisualSubDescriptor)));
    EXPECT_TRUE(anc.canCode(typeid(vkitmodel::ANCDataDescriptor)));
    EXPECT_FALSE(anc.canCode(typeid(vkitmodel::Preface)));
    EXPECT_TRUE(format.getSetKey(typeid(vkitmodel::Preface)) == PREFACE);
    EXPECT_TRUE(format.getType(SOURCE_PACKAGE) == typeid(vkitmodel::SourcePackage));
    // The factory codes a Preface but does not parse one: the classes here serve writing only.
    EXPECT_FALSE(format.canParse(PREFACE));
    // Asking for the key of a foreign class is a caller's error and asserts, so canCode has to be
    // asked first.
    EXPECT_EQ(failure([&] { format.getSetKey(typeid(int)); }), "assertion failure: can handle type");
}

// Checks the tree three ways for each clip: the number of sets of each class, the strong
// references between them, and the path from the material package's tracks to those of the file
// package.
TEST(MetadataModel, TreeShapeAndLinks)
{
    for (const ClipSpec& clipSpec : kSpecs) {
        SCOPED_TRACE(::testing::Message() << "format " << clipSpec.format << " channels " << clipSpec.channels);
        const Recorder r = record(createVKITMetadataModel(makeClip(clipSpec), generator(7, 8)));
        const unsigned n = clipSpec.channels;
        const bool mpeg4 = clipSpec.format == VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE;
        ASSERT_FALSE(r.sets.empty());
        EXPECT_TRUE(r.sets.front().key == PREFACE);
        EXPECT_EQ(r.byKey(IDENTIFICATION).size(), 1u);
        EXPECT_EQ(r.byKey(CONTENT_STORAGE).size(), 1u);
        EXPECT_EQ(r.byKey(ESSENCE_CONTAINER_DATA).size(), 1u);
        EXPECT_EQ(r.byKey(MATERIAL_PACKAGE).size(), 1u);
        EXPECT_EQ(r.byKey(SOURCE_PACKAGE).size(), 1u);
        // Each of the two packages has a timecode track, a picture track, a data track and one
        // track a channel. Two channels therefore give 2 * (2 + 3) = 10 tracks, with one sequence
        // each.
        EXPECT_EQ(r.byKey(TIMELINE_TRACK).size(), 2 * (n + 3));
        EXPECT_EQ(r.byKey(SEQUENCE).size(), 2 * (n + 3));
        // The timecode track holds a timecode segment in place of a source clip, so each package
        // has one clip fewer than tracks: 8 in all for two channels.
        EXPECT_EQ(r.byKey(SOURCE_CLIP).size(), 2 * (n + 2));
        EXPECT_EQ(r.byKey(TIMECODE12M_SEGMENT).size(), 2u);
        EXPECT_EQ(r.byKey(MULTIPLE_DESCRIPTOR).size(), 1u);
        EXPECT_EQ(r.byKey(AES3_AUDIO_DESCRIPTOR).size(), n);
        EXPECT_EQ(r.byKey(vkitmodel::ANC_DATA_DESCRIPTOR).size(), 1u);
        EXPECT_EQ(r.byKey(MPEG4_VIDEO_SUB_DESCRIPTOR).size(), mpeg4 ? 1u : 0u);
        // The other format is described as RGBA whatever its sampling; CDCI is left for MPEG-4
        // component pictures.
        const KLVKey picture = !mpeg4 || clipSpec.sampling ? RGBA_DESCRIPTOR : CDCI_DESCRIPTOR;
        EXPECT_EQ(r.byKey(picture).size(), 1u);
        // Sets of abstract classes are skipped by readers, and the references to them dangle.
        for (const KLVKey& abstract : {ESSENCE_DESCRIPTOR, FILE_DESCRIPTOR, DIGITAL_IMAGE_DESCRIPTOR})
            EXPECT_TRUE(r.byKey(abstract).empty());

        // Every strong reference names a set of the tree; every set but the Preface is named once.
        std::map<Bytes, const MXFPrimedSet*> byUID;
        // Two sets with the same UID would share one entry, and the size check after the loop
        // would then fail. The pointers stay valid because the recorder is const here.
        for (const auto& s : r.sets)
            byUID[s.properties.at(INTERCHANGE_OBJECT__INSTANCE_UID)] = &s;
        EXPECT_EQ(byUID.size(), r.sets.size());
        // A multiset keeps repeats, so a set that is named twice counts twice and pushes the total
        // past the expected one.
        std::multiset<Bytes> referenced;
        const KLVKey single[] = {PREFACE__CONTENT, TRACK__SEGMENT, SOURCE_PACKAGE__DESCRIPTOR};
        const KLVKey batches[] = {PREFACE__IDENTIFICATIONS, CONTENT_STORAGE__PACKAGES,
                                  CONTENT_STORAGE__ESSENCE_CONTAINER_DATA, PACKAGE__TRACKS, SEQUENCE__COMPONENTS,
                                  MULTIPLE_DESCRIPTOR__SUB_DESCRIPTORS, ESSENCE_DESCRIPTOR__SUB_DESCRIPTORS};
        for (const auto& s : r.sets) {
            // A single reference is the bare UID, while a batch has a header before its UIDs,
            // hence the two loops. A new strong reference in the model needs its label in one of
            // the two lists, or its target is missing from the total.
            for (const KLVKey& k : single)
                if (s.properties.count(k))
                    referenced.insert(s.properties.at(k));
            for (const KLVKey& k : batches)
                if (s.properties.count(k))
                    for (const Bytes& uid : batch(s.properties.at(k)))
                        referenced.insert(uid);
        }
        // One fewer than the sets, as the Preface is the root and nothing refers to it.
        EXPECT_EQ(referenced.size(), r.sets.size() - 1);
        for (const Bytes& uid : referenced)
            EXPECT_EQ(byUID.count(uid), 1u);

        // Material package clips name the file package and a track of it; file package clips the zero package.
        const MXFPrimedSet& material = *r.byKey(MATERIAL_PACKAGE).front();
        const MXFPrimedSet& file = *r.byKey(SOURCE_PACKAGE).front();
        const Bytes fileUMID = file.properties.at(PACKAGE__PACKAGE_UID);
        // Track number by track ID. A repeated ID would overwrite an entry and show as a size
        // below n + 3.
        std::map<std::uint64_t, std::uint64_t> fileTrackNumbers;
        for (const Bytes& t : batch(file.properties.at(PACKAGE__TRACKS)))
            fileTrackNumbers[number(byUID.at(t)->properties.at(TRACK__TRACK_ID))] =
                number(byUID.at(t)->properties.at(TRACK__TRACK_NUMBER));
        EXPECT_EQ(fileTrackNumbers.size(), n + 3);
        // ID 2 is the picture, the channels follow from 3 and the data track comes last, at n + 3.
        EXPECT_EQ(fileTrackNumbers.at(2), mpeg4 ? 0x15010500u : 0x15017F00u);
        // A sound track's number carries the channel count in its third byte and the channel's
        // index in its lowest: the second of two channels has 0x16020301.
        for (unsigned c = 0; c < n; ++c)
            EXPECT_EQ(fileTrackNumbers.at(3 + c), 0x16000300u | (n << 16) | c);
        EXPECT_EQ(fileTrackNumbers.at(n + 3), 0x17010201u);
        unsigned clips = 0;
        // Goes from track to sequence to the first component. A broken link makes at() throw,
        // which fails the test at that point.
        for (const Bytes& t : batch(material.properties.at(PACKAGE__TRACKS))) {
            const MXFPrimedSet& sequence = *byUID.at(byUID.at(t)->properties.at(TRACK__SEGMENT));
            const MXFPrimedSet& component = *byUID.at(batch(sequence.properties.at(SEQUENCE__COMPONENTS)).at(0));
            // Stands before the skip below, so the timecode segment's duration is checked along
            // with the clips'.
            EXPECT_EQ(number(component.properties.at(COMPONENT__DURATION)), 1234u);
            if (!(component.key == SOURCE_CLIP))
                continue;
            ++clips;
            EXPECT_EQ(component.properties.at(SOURCE_REFERENCE__SOURCE_PACKAGE_ID), fileUMID);
            EXPECT_EQ(fileTrackNumbers.count(number(component.properties.at(SOURCE_REFERENCE__SOURCE_TRACK_ID))), 1u);
        }
        // Shows that the loop did not pass merely because it skipped every component.
        EXPECT_EQ(clips, n + 2);
        const auto timecodes = r.byKey(TIMECODE12M_SEGMENT);
        EXPECT_EQ(number(timecodes.front()->properties.at(TIMECODE12M_SEGMENT__START_TIMECODE)), 107892u);
        // The edit rate 30000/1001 is not a whole number; the segment carries the rounded base of
        // 30, and the drop flag makes up the difference.
        EXPECT_EQ(number(timecodes.front()->properties.at(TIMECODE12M_SEGMENT__FPS)), 30u);
        EXPECT_EQ(number(timecodes.front()->properties.at(TIMECODE12M_SEGMENT__DROP)), 1u);
    }
}

// Video-range component pictures: black, white and the colour difference range of each depth
// (16..240 at 8 bits, scaled by the depth beyond it).
TEST(MetadataModel, ComponentPicturesHaveTheVideoRangeOfTheirDepth)
{
    // Black and white scale by 2^(depth - 8), so at 10 bits 16 * 4 = 64 and 235 * 4 = 940. The
    // colour range counts both ends, so only its span scales: 224 * 4 + 1 = 897.
    const struct {
        std::uint32_t depth;
        std::uint64_t black, white, colourRange;
    } cases[] = {
        {8, 16, 235, 225},
        {10, 64, 940, 897},
        {12, 256, 3760, 3585},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // Sampling 0 in this format is the case that yields a CDCI descriptor; the depth set by
        // makeClip is then replaced.
        auto clip = makeClip({VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, 2, true, 0});
        clip->componentDepth = c.depth;
        const Recorder r = record(createVKITMetadataModel(clip, generator(7, 8)));
        // An assert and not an expect, because front() of an empty list below would be undefined.
        ASSERT_EQ(r.byKey(CDCI_DESCRIPTOR).size(), 1u);
        const auto& p = r.byKey(CDCI_DESCRIPTOR).front()->properties;
        EXPECT_EQ(number(p.at(CDCI_DESCRIPTOR__COMPONENT_DEPTH)), c.depth);
        EXPECT_EQ(number(p.at(CDCI_DESCRIPTOR__BLACK_REFERENCE_LEVEL)), c.black);
        EXPECT_EQ(number(p.at(CDCI_DESCRIPTOR__WHITE_REFERENCE_LEVEL)), c.white);
        EXPECT_EQ(number(p.at(CDCI_DESCRIPTOR__COLOUR_RANGE)), c.colourRange);
    }
}

// Works in one direction: each coded label needs a primer entry, while an entry that no set uses
// is accepted.
TEST(MetadataModel, EveryCodedLabelIsInTheReducedStoredPrimer)
{
    for (const ClipSpec& clipSpec : kSpecs) {
        SCOPED_TRACE(::testing::Message() << "format " << clipSpec.format << " channels " << clipSpec.channels
                                          << " progressive " << clipSpec.progressive << " sampling " << clipSpec.sampling);
        std::set<KLVKey> primer;
        for (const auto& e : reducedPrimer(clipSpec))
            primer.insert(e.second);
        for (const auto& s : record(createVKITMetadataModel(makeClip(clipSpec), generator(1, 2))).sets)
            for (const auto& p : s.properties) {
                // Properties that match this label are not written as coded items and so need no
                // tag.
                if (!NON_CODED_PROPERTY.matches(p.first)) {
                    EXPECT_EQ(primer.count(p.first), 1u) << toString(p.first);
                }
            }
    }
}

TEST(MetadataModel, SameClipAndSeedGiveTheSameBytes)
{
    const ClipSpec clipSpec{VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, 2, false, 0};
    const Bytes first = headerMetadata(clipSpec, 5, 6);
    EXPECT_EQ(first, headerMetadata(clipSpec, 5, 6));
    // A change in the second seed word alone has to reach the output, which shows that the UIDs
    // really come from the seed.
    EXPECT_NE(first, headerMetadata(clipSpec, 5, 7));

    // Distinct UIDs within one tree.
    std::set<Bytes> uids;
    // Equal bytes would also come from a generator that repeats one UID, so the UIDs within a tree
    // are compared as well.
    const Recorder r = record(createVKITMetadataModel(makeClip(clipSpec), generator(5, 6)));
    for (const auto& s : r.sets)
        uids.insert(s.properties.at(INTERCHANGE_OBJECT__INSTANCE_UID));
    EXPECT_EQ(uids.size(), r.sets.size());
}

// Tries 32 combinations against the exact room, from 6144 bytes without sound to 22528 for 16
// channels. Growth in the model or in the primer shows up here first.
TEST(MetadataModel, FitsTheHeaderPartitionRoom)
{
    for (auto format : {VKITEssenceFormat::VONQRAW_AES3, VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE})
        for (unsigned channels : {0u, 1u, 8u, 16u})
            for (bool progressive : {true, false})
                for (unsigned sampling : {0u, 1u}) {
                    const ClipSpec clipSpec{format, channels, progressive, sampling};
                    const Bytes metadata = headerMetadata(clipSpec);
                    EXPECT_EQ(metadata.size(), 6144u + 1024u * channels)
                        << "format " << format << " channels " << channels << " progressive " << progressive;
                }
}

// Each case spoils one thing and expects its own message, which shows that the intended check
// fired and not another.
TEST(MetadataModel, RefusesBadDescriptions)
{
    auto clip = makeClip({VKITEssenceFormat::VONQRAW_AES3, 0, true, 0});
    clip->essenceFormat = static_cast<VKITEssenceFormat::Enum>(3);
    EXPECT_EQ(failure([&] { createVKITMetadataModel(clip, generator(1, 2)); }),
              "assertion failure: valid essence format");
    EXPECT_EQ(failure([&] { createVKITMetadataModel(nullptr, generator(1, 2)); }),
              "assertion failure: valid clip description");
    // The valid format has to be back before the next case, or the format check would fail first
    // and hide the channel count.
    clip->essenceFormat = VKITEssenceFormat::VONQRAW_AES3;
    clip->channelCount = 256;
    EXPECT_EQ(failure([&] { createVKITMetadataModel(clip, generator(1, 2)); }),
              "assertion failure: valid channel count");
}

} // namespace
