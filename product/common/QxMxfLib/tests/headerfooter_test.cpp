// The header and footer partitions of a virtual MXF file: partition packs, header metadata with
// its stored primer, the index table segment and the random index pack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "CatalogueFixture.h"
#include "DODIMetadataCoder.h"
#include "HeaderInfoProvider.h"
#include "VKITMetadataModel.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFVBIANC/MXFVBIANCKeys.h"
#include "MXFHeaderFooterRenderer.h"
#include "SDKException.h"

using namespace VFAMCORE;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds the system settings the renderer takes its medium id and volume label from. wcsncpy adds
// no terminator when the source fills the count, as the seven characters of the id do, so the
// zeroed struct has to supply it.
_SystemProf_Param profile(const wchar_t* label = L"QXCARD")
{
    _SystemProf_Param p;
    std::memset(&p, 0, sizeof p);
    std::wcsncpy(p.mediaUniqueId, L"QX12345", 7);
    std::wcsncpy(p.volumeLabel, label, 64);
    return p;
}

// The catalogue's description of one record (the virtual file of a 2D clip).
std::shared_ptr<HEADER_INFO> describe(const RAW_FILE_ENTRY& record)
{
    // The catalogue is parsed from memory, so the folder does not have to exist.
    HeaderInfoProvider provider(L"/nowhere", profile());
    const Bytes bytes = qxtest::catalogueBytes({record});
    provider.parseCatalogue(bytes.data(), bytes.size());
    // ASSERT macros cannot be used in a function that returns a value, so the empty case is
    // handled by hand and reported to the caller as null.
    EXPECT_EQ(provider.files().size(), 1u);
    if (provider.files().empty())
        return nullptr;
    // The shared pointer keeps the description alive after provider is destroyed at the end of
    // this function.
    auto info = provider.files().begin()->second;
    EXPECT_EQ(info->is_supported, DODI_TRUE);
    return info;
}

enum Kind { SSTP_PROGRESSIVE, SSTP_INTERLACED, SSTP_RGB, QXRAW };

// Patches the raw bytes of a ready-made record, so the tests go through the same catalogue parsing
// as a card. The start timecode is stored little-endian: 0x40000001 becomes 01 00 00 40, one hour
// with the drop-frame flag 0x40 in the frames byte. The raw kind gets the same hour without the
// flag.
RAW_FILE_ENTRY record(Kind kind, unsigned channels)
{
    RAW_FILE_ENTRY r = kind == QXRAW ? qxtest::qxrawRecord("C0001") : qxtest::sstpRecord("C0001");
    if (kind == SSTP_INTERLACED)
        r.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = 1; // interlaced, pixel type 1
    if (kind == SSTP_RGB) {
        r.bytes[RAW_FILE_ENTRY::VIDEO_FORMAT] = (2 << 6) | 2; // 2048 x 1080
        r.bytes[RAW_FILE_ENTRY::VIDEO_SAMPLING] = 0x10;      // RGB, 8 bits
    }
    r.bytes[RAW_FILE_ENTRY::AUDIO_CHANNEL_TOTAL] = static_cast<uint8_t>(channels);
    // Start at 01:00:00:00, drop-frame counted at 29.97.
    qxtest::setLE32(r, RAW_FILE_ENTRY::FIRST_TIMECODE, kind == QXRAW ? 0x00000001 : 0x40000001);
    return r;
}

// Returns the message of the SDKException thrown by f. The fallback text contains none of the
// fragments the tests look for, so a call that wrongly succeeds makes the search fail.
std::string sdkFailure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const SDKException& e) {
        return e.what();
    }
    return "no failure";
}

// Reads n bytes, at most 8, as a big-endian number: 75 30 gives 0x7530, or 30000. at() throws when
// the range passes the end, so a buffer that is too short fails the test instead of reading beyond
// it.
uint64_t be(const Bytes& b, size_t at, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | b.at(at + i);
    return v;
}

bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Copies the key into a vector for comparison with rendered bytes. Where begin() is taken from the
// returned temporary, it is valid only until the end of that full expression.
Bytes keyBytes(const KLVKey& k)
{
    return Bytes(k.bytes().begin(), k.bytes().end());
}

const Bytes kMpegPictureElement{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00};
// The byte at index 13 is only a placeholder; write() replaces it with the channel count.
const Bytes kSoundElement{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                          0x0D, 0x01, 0x03, 0x01, 0x16, 0x00, 0x03, 0x00};
const Bytes kFillKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

// Output must depend on the clip description and settings alone. An identifier taken from the
// clock or a random source would make two renderers of the same clip differ.
TEST(HeaderFooter, TwoRenderingsAreByteIdentical)
{
    for (Kind kind : {SSTP_INTERLACED, QXRAW}) {
        auto info = describe(record(kind, 2));
        ASSERT_TRUE(info);
        auto a = MXFHeaderFooterRenderer::create(info, profile());
        auto b = MXFHeaderFooterRenderer::create(info, profile());
        EXPECT_EQ(a->headerMetadata(), b->headerMetadata());
        EXPECT_EQ(a->indexTable(), b->indexTable());
        EXPECT_EQ(a->randomIndexPack(), b->randomIndexPack());
        // The packs are returned through pointers, so they are dereferenced to compare contents
        // and not addresses.
        EXPECT_EQ(*a->getPartitionPack(0), *b->getPartitionPack(0));
        EXPECT_EQ(*a->getPartitionPack(1), *b->getPartitionPack(1));

        // Another UMID: other instance UIDs, in the metadata and in the index segment.
        auto other = std::make_shared<HEADER_INFO>(*info);
        // Flipping all eight bits changes the byte whatever its value was, and other is a copy, so
        // the description behind a and b stays as it was.
        other->material_umid_tail[20] ^= 0xFF;
        auto c = MXFHeaderFooterRenderer::create(other, profile());
        EXPECT_NE(a->headerMetadata(), c->headerMetadata());
        EXPECT_NE(a->indexTable(), c->indexTable());
    }
}

TEST(HeaderFooter, MetadataFitsTheLayoutForEveryChannelCount)
{
    for (Kind kind : {SSTP_PROGRESSIVE, SSTP_INTERLACED, SSTP_RGB, QXRAW}) {
        for (unsigned channels : {0u, 1u, 8u, 16u}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " channels " << channels);
            auto info = describe(record(kind, channels));
            ASSERT_TRUE(info);
            ASSERT_EQ(info->audio_channel_num, channels);
            // The overlong label shows that variable text cannot push the metadata past the room
            // set aside for it.
            auto r = MXFHeaderFooterRenderer::create(info, profile(L"A VERY LONG VOLUME LABEL THAT DOES NOT FIT"));
            EXPECT_EQ(r->headerMetadata().size(), info->header_partition_size);
            // The room grows by 1024 bytes per sound channel: two channels give 6144 + 2048 =
            // 8192, the HeaderByteCount expected in the PartitionPacks test.
            EXPECT_EQ(r->headerMetadata().size(), 6144u + 1024u * channels);
            // The header is the 512-byte partition pack, the metadata and the index. With two
            // channels and a 512-byte index that is 512 + 8192 + 512 = 9216. The footer repeats
            // the metadata but ends with the random index pack in place of the index.
            EXPECT_EQ(512 + r->headerMetadata().size() + r->indexTable().size(), info->header_length);
            EXPECT_EQ(512 + r->headerMetadata().size() + r->randomIndexPack().size(), info->footer_length);
            // The Preface starts on the grid after the primer pack.
            const Bytes& m = r->headerMetadata();
            // The key takes 16 bytes and the length 4, a 0x83 marker followed by three length
            // bytes, so the value's size is read at 17 and 20 is added for the whole pack.
            const size_t primer = 20 + be(m, 17, 3);
            // The gap must hold at least the 20-byte key and length of a fill item. A primer of
            // 1846 bytes gives (1846 + 20 + 511) / 512 = 4, so 2048. One of 2040 bytes would leave
            // only 8 before 2048, so the Preface moves on to 2560.
            const size_t preface = (primer + 20 + 511) / 512 * 512;
            EXPECT_TRUE(std::equal(m.begin() + preface, m.begin() + preface + 16, keyBytes(PREFACE).begin()));
        }
    }
}

TEST(HeaderFooter, LongerMetadataThanTheRoomIsAnInternalError)
{
    auto info = std::make_shared<HEADER_INFO>(*describe(record(SSTP_PROGRESSIVE, 2)));
    // For this clip the primer has 101 entries and with its filler already reaches 2048, so no
    // metadata set can fit after it.
    info->header_partition_size = 2048;
    const std::string what = sdkFailure([&] { MXFHeaderFooterRenderer::create(info, profile()); });
    EXPECT_NE(what.find("is longer than the header partition size (2048)"), std::string::npos) << what;
}

// Checks fields at fixed offsets. The value is 88 fixed bytes plus 16 for each container label, so
// four labels give 88 + 64 = 152 (0x98). With 20 bytes of key and length the pack is 172 long, and
// a 340-byte fill item brings it to the 512-byte grid.
TEST(HeaderFooter, PartitionPacks)
{
    auto info = describe(record(SSTP_PROGRESSIVE, 2));
    ASSERT_TRUE(info);
    auto r = MXFHeaderFooterRenderer::create(info, profile());
    const Bytes header = *r->getPartitionPack(0);
    ASSERT_EQ(header.size(), 512u);
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 16, keyBytes(CLOSED_COMPLETE_HEADER_PARTITION).begin()));
    EXPECT_EQ(be(header, 16, 4), 0x83000098u); // 152-byte value: a 172-byte pack
    // The value starts at 20, after key and length, with the major and minor version, followed by
    // the grid size that partitions are aligned to.
    EXPECT_EQ(be(header, 20, 2), 1u);
    EXPECT_EQ(be(header, 22, 2), 3u);
    EXPECT_EQ(be(header, 24, 4), 512u);
    EXPECT_EQ(be(header, 28, 8), 0u);                  // ThisPartition
    EXPECT_EQ(be(header, 44, 8), info->footer_offset); // FooterPartition
    EXPECT_EQ(be(header, 52, 8), 8192u);               // HeaderByteCount
    EXPECT_EQ(be(header, 60, 8), 512u);                // IndexByteCount
    EXPECT_EQ(be(header, 68, 4), 1u);                  // IndexSID
    EXPECT_EQ(be(header, 80, 4), 2u);                  // BodySID
    // The label batch starts with its count at 100 and the item size at 104, so the labels
    // themselves begin at 108.
    EXPECT_EQ(be(header, 100, 4), 4u);
    // The order matters: picture, sound, data, and last the label for several kinds of essence
    // together.
    const KLVKey containers[] = {MPEG_ES_FRAME_WRAP, AES3_FRAME_WRAP, ANC_PACKET_FRAME_WRAP, MULTIPLE_ESSENCE};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::equal(header.begin() + 108 + 16 * i, header.begin() + 124 + 16 * i,
                               keyBytes(containers[i]).begin()))
            << i;
    EXPECT_TRUE(std::equal(header.begin() + 172, header.begin() + 188, kFillKey.begin()));
    EXPECT_EQ(be(header, 188, 4), 0x83000140u); // 320: a 340-byte fill item

    const Bytes footer = *r->getPartitionPack(1);
    ASSERT_EQ(footer.size(), 512u);
    EXPECT_TRUE(std::equal(footer.begin(), footer.begin() + 16, keyBytes(COMPLETE_FOOTER_PARTITION).begin()));
    // The footer gives its own offset as ThisPartition. It repeats the metadata, so
    // HeaderByteCount stays 8192, but it carries neither index nor essence, so the index byte
    // count and both stream ids are 0.
    EXPECT_EQ(be(footer, 28, 8), info->footer_offset);
    EXPECT_EQ(be(footer, 36, 8), 0u);
    EXPECT_EQ(be(footer, 52, 8), 8192u);
    EXPECT_EQ(be(footer, 60, 8), 0u);
    EXPECT_EQ(be(footer, 68, 4), 0u);
    EXPECT_EQ(be(footer, 80, 4), 0u);
    // Number 0 is the header and 1 the footer; a larger number is refused.
    EXPECT_NE(sdkFailure([&] { r->getPartitionPack(2); }).find("(partitionNumber_ must be less then 2)"),
              std::string::npos);

    // Without sound: no AES3 label, a 156-byte pack and a 356-byte fill item.
    auto silent = MXFHeaderFooterRenderer::create(describe(record(SSTP_PROGRESSIVE, 0)), profile());
    // Three labels give 88 + 48 = 136 (0x88), or 156 bytes with key and length; the fill item's
    // value is then 512 - 156 - 20 = 336 (0x150).
    const Bytes pack = *silent->getPartitionPack(0);
    EXPECT_EQ(be(pack, 16, 4), 0x83000088u);
    EXPECT_EQ(be(pack, 100, 4), 3u);
    EXPECT_TRUE(std::equal(pack.begin() + 156, pack.begin() + 172, kFillKey.begin()));
    EXPECT_EQ(be(pack, 172, 4), 0x83000150u);
}

TEST(HeaderFooter, RandomIndexPack)
{
    auto info = std::make_shared<HEADER_INFO>(*describe(record(QXRAW, 4)));
    // An offset with distinct bytes shows the byte order and proves that the pack takes it from
    // the description.
    info->footer_offset = 0x12345600;
    auto r = MXFHeaderFooterRenderer::create(info, profile());
    const Bytes& rip = r->randomIndexPack();
    // 48 is 20 bytes of key and length plus a value of 28 (0x1C). The value holds two pairs of a
    // 4-byte stream id and an 8-byte offset, body stream 2 at 0 and stream 0 at the footer, then
    // the pack's own length, 0x30, which lets a reader find it from the end of the file.
    ASSERT_EQ(rip.size(), 48u);
    EXPECT_EQ(Bytes(rip.begin(), rip.begin() + 16), keyBytes(RANDOM_INDEX));
    EXPECT_EQ(Bytes(rip.begin() + 16, rip.end()),
              (Bytes{0x83, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0x00, 0x30}));
}

// The primer pack opens the metadata: its entry count and the first and last tags.
TEST(HeaderFooter, StoredPrimerReducedToTheClip)
{
    // The counts show what each property costs: sound accounts for nine tags (76 against 67, 101
    // against 92) and interlaced scanning for three more (104 against 101).
    struct Case {
        Kind kind;
        unsigned channels;
        uint64_t entries;
    } cases[] = {
        {QXRAW, 4, 76}, {QXRAW, 0, 67}, {SSTP_PROGRESSIVE, 2, 101}, {SSTP_PROGRESSIVE, 0, 92},
        {SSTP_INTERLACED, 2, 104}, {SSTP_RGB, 0, 86},
    };
    for (const Case& c : cases) {
        auto r = MXFHeaderFooterRenderer::create(describe(record(c.kind, c.channels)), profile());
        const Bytes& m = r->headerMetadata();
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 16), keyBytes(PRIMER));
        EXPECT_EQ(be(m, 20, 4), c.entries) << c.kind << " " << c.channels;
        // The value is an entry count and an entry size of 4 bytes each, then 18 bytes per entry,
        // a 2-byte tag and a 16-byte key. With 76 entries that is 8 + 1368 = 1376.
        EXPECT_EQ(be(m, 17, 3), 8 + 18 * c.entries);
        EXPECT_EQ(be(m, 28, 2), 0x0201u);
        // Entries start at 28, after the 20-byte head and the two counters. Reducing the list
        // leaves its first and last tags in place.
        EXPECT_EQ(be(m, 28 + 18 * (c.entries - 1), 2), 0x3F0Du);
    }

    // Interlaced RGB without sound: less the nine component and the nine sound tags.
    HEADER_INFO info{};
    info.scanning_type = 0;
    info.sampling_type = 1;
    info.audio_channel_num = 0;
    // Progressive RGB without sound has 86 entries in the table above; interlaced scanning keeps
    // its three tags, which makes 89.
    EXPECT_EQ(DODIMetadataCoder::reducedStoredPrimer(VKITEssenceFormat::MPEG4_SIMPLE_STUDIO_PROFILE, info).size(), 89u);
    const std::string what = sdkFailure(
        [&] { DODIMetadataCoder::reducedStoredPrimer(static_cast<VKITEssenceFormat::Enum>(3), info); });
    EXPECT_NE(what.find("(essence format = 3)"), std::string::npos) << what;
    DODIMetadataFactory factory;
    ASSERT_EQ(factory.getFactories().size(), 4u);
    EXPECT_TRUE(std::dynamic_pointer_cast<MXFFormatMetadataModelFactory>(factory.getFactories().front()));
    // Equal addresses show that both calls return a reference to one kept list, not a new one each
    // time.
    EXPECT_EQ(&factory.getFactories(), &factory.getFactories());
}

// Walks the segment by its local tags, since the place of a property depends on what comes before
// it. Both channel counts must fit the same 512 bytes.
TEST(HeaderFooter, IndexTableSegment)
{
    for (unsigned channels : {0u, 3u}) {
        auto info = describe(record(SSTP_PROGRESSIVE, channels));
        auto r = MXFHeaderFooterRenderer::create(info, profile());
        const Bytes& index = r->indexTable();
        ASSERT_EQ(index.size(), 512u);
        EXPECT_EQ(Bytes(index.begin(), index.begin() + 16), keyBytes(INDEX_TABLE_SEGMENT));
        // The delta entry array: system, picture, one per channel, data.
        const Bytes tag{0x3F, 0x09};
        const auto at = std::search(index.begin(), index.end(), tag.begin(), tag.end()) - index.begin();
        // When the tag is absent, search returns the end and at equals the size, so the test stops
        // here before reading past the buffer.
        ASSERT_LT(static_cast<size_t>(at), index.size());
        // The 2-byte tag and 2-byte length come first, so the entry count is at at + 4, the entry
        // size at at + 8 and the first entry at at + 12.
        EXPECT_EQ(be(index, at + 4, 4), channels + 3);
        EXPECT_EQ(be(index, at + 8, 4), 6u);
        std::vector<uint64_t> deltas;
        // The 4-byte offset follows two single bytes within each 6-byte entry, hence the + 2.
        for (unsigned i = 0; i < channels + 3; ++i)
            deltas.push_back(be(index, at + 12 + 6 * i + 2, 4));
        std::vector<uint64_t> expected{0, 512};
        // One pass more than there are channels: with three channels, c = 0 to 2 place the sound
        // elements and c = 3 the data element behind them. Without sound the single pass puts the
        // data element directly after the picture item.
        for (unsigned c = 0; c <= channels; ++c)
            expected.push_back(info->picture_item_size + c * info->sound_element_size);
        EXPECT_EQ(deltas, expected);
        // Edit unit byte count and a duration of 0: a constant edit unit size for the whole body.
        const Bytes eubc{0x3F, 0x05, 0x00, 0x04};
        EXPECT_TRUE(contains(index, [&] {
            Bytes b = eubc;
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<uint8_t>(info->edit_unit_size >> s));
            return b;
        }()));
        EXPECT_TRUE(contains(index, Bytes{0x3F, 0x0D, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));
        // The edit rate is a fraction: 0x7530 / 0x03E9 is 30000 / 1001, or 29.97 frames a second.
        EXPECT_TRUE(contains(index, Bytes{0x3F, 0x0B, 0x00, 0x08, 0, 0, 0x75, 0x30, 0, 0, 0x03, 0xE9}));
    }
}

// The address bytes are binary-coded decimal, so hour 0x10 is ten: 10 * 3600 * 25 = 900000.
// Drop-frame counting skips two numbers a minute except in every tenth minute, so one hour is
// 108000 - 2 * 54 = 107892. At 50 and 60 frames the address counts pairs and the flag selects the
// second frame: 30 * 2 + 1 = 61.
TEST(HeaderFooter, TimeAddressesAsFrameCounts)
{
    struct Case {
        framerate_type_t rate;
        uint8_t h, m, s, f;
        uint64_t frames;
    } cases[] = {
        {FRAMERATE_29_97, 0x01, 0x00, 0x00, 0x40, 107892}, // drop-frame flag: 01:00:00;00
        {FRAMERATE_29_97, 0x01, 0x00, 0x00, 0x00, 108000}, // no flag: counted at 30
        {FRAMERATE_30, 0x01, 0x00, 0x00, 0x00, 108000},
        {FRAMERATE_25, 0x10, 0x00, 0x00, 0x00, 900000},
        {FRAMERATE_23_98, 0x00, 0x00, 0x01, 0x05, 29},
        {FRAMERATE_60, 0x00, 0x00, 0x81, 0x00, 61},        // pair flag in the seconds byte
        {FRAMERATE_50, 0x80, 0x00, 0x01, 0x00, 51},        // pair flag in the hours byte
        {FRAMERATE_59_94, 0x01, 0x00, 0x00, 0x40, 215784},
        {FRAMERATE_29_97, 0x23, 0x59, 0x59, 0x69, 2589407},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFramenumFromHHMMSSFF(c.rate, c.h, c.m, c.s, c.f), c.frames) << c.rate;
    EXPECT_NE(sdkFailure([] { GetFramenumFromHHMMSSFF(static_cast<framerate_type_t>(17), 1, 0, 0, 0); })
                  .find("has no edit rate"),
              std::string::npos);
}

TEST(HeaderFooter, ProductIdentificationAndDates)
{
    EXPECT_EQ(MXFHeaderFooterRenderer::GetProductIdentification('R'), PLOVENIX_MEMORY_STUDIO_DRIVE);
    EXPECT_EQ(MXFHeaderFooterRenderer::GetProductIdentification('!'), PLOVENIX_MEMORY_DOCKABLE_RECORDER);
    // An unlisted model character is an error, with no fallback to some default product.
    EXPECT_NE(sdkFailure([] { MXFHeaderFooterRenderer::GetProductIdentification('B'); }).find("Unknown Model Type"),
              std::string::npos);

    RAW_FILE_ENTRY r = record(QXRAW, 1);
    // The record stores the date as binary-coded decimal with the century in its own byte, while
    // the MXF timestamp is binary: 0x20 0x13 becomes the year 2013, 0x07DD, and 0x59 becomes 59.
    const uint8_t date[] = {0x20, 0x13, 0x07, 0x04, 0x15, 0x30, 0x59, 0x00};
    std::memcpy(r.bytes + RAW_FILE_ENTRY::MODIFICATION_DATE, date, 8);
    auto rendered = MXFHeaderFooterRenderer::create(describe(r), profile());
    // Preface LastModifiedDate: 2013-07-04 15:30:59.
    EXPECT_TRUE(contains(rendered->headerMetadata(), Bytes{0x3B, 0x02, 0x00, 0x08, 0x07, 0xDD, 7, 4, 15, 30, 59, 0}));

    // The file package name is "medium id/label", cut or padded with zero characters to 40.
    for (const wchar_t* label : {L"QXCARD", L"A VOLUME LABEL FAR TOO LONG FOR THE PACKAGE NAME"}) {
        const auto named = MXFHeaderFooterRenderer::create(describe(r), profile(label));
        const Bytes& m = named->headerMetadata();
        // Tag and length together make a false match unlikely; 0x50 is 80 bytes, which is 40
        // two-byte characters.
        const Bytes tag{0x44, 0x02, 0x00, 0x50};
        const auto at = std::search(m.begin(), m.end(), tag.begin(), tag.end());
        ASSERT_NE(at, m.end());
        std::wstring name;
        for (auto p = at + 4; p != at + 84; p += 2)
            name += static_cast<wchar_t>((p[0] << 8) | p[1]);
        std::wstring expected = std::wstring(L"QX12345/") + label;
        // resize covers both labels: "QX12345/QXCARD" has 14 characters and gains 26 zeros, while
        // the long label is cut after its first 32 characters.
        expected.resize(40, L'\0');
        EXPECT_EQ(name, expected);
    }
}

// The two eyes of a 3D clip: file package UMIDs differ in byte 16, each material package UMID
// differs from its file package's in bit 0 of byte 16.
TEST(HeaderFooter, EyesOfA3DClip)
{
    auto left = std::make_shared<HEADER_INFO>(*describe(record(SSTP_PROGRESSIVE, 2)));
    // Copied before the dimension types are set, so the two descriptions differ in that field
    // alone.
    auto right = std::make_shared<HEADER_INFO>(*left);
    left->dimension_type = 3;
    right->dimension_type = 2;
    // Collects the 32 bytes after each match of tag 0x4401 with length 0x20, then steps over the
    // matched label so that the search moves on. The size checks below would expose a missing
    // package or a chance match.
    const auto packageUMIDs = [](const Bytes& m) {
        std::vector<Bytes> out;
        const Bytes label{0x44, 0x01, 0x00, 0x20};
        for (auto it = m.begin(); (it = std::search(it, m.end(), label.begin(), label.end())) != m.end(); it += 4)
            out.emplace_back(it + 4, it + 36);
        return out;
    };
    const auto l = packageUMIDs(MXFHeaderFooterRenderer::create(left, profile())->headerMetadata());
    const auto rr = packageUMIDs(MXFHeaderFooterRenderer::create(right, profile())->headerMetadata());
    ASSERT_EQ(l.size(), 2u); // material package, file package
    ASSERT_EQ(rr.size(), 2u);
    EXPECT_EQ(l[0][16] ^ l[1][16], 0x01);
    EXPECT_EQ(rr[0][16] ^ rr[1][16], 0x01);
    // The XOR is exactly the set of differing bits: 0x06 means bits 1 and 2 differ between the
    // eyes, while bit 0, which separates material from file package, is equal.
    EXPECT_EQ(l[1][16] ^ rr[1][16], 0x06);
    EXPECT_EQ(Bytes(l[1].begin(), l[1].begin() + 8), (Bytes{0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05}));
}

// A header partition, a body of one fill item and a footer partition, read by ffprobe and MediaInfo.
class HeaderFooterFile : public ::testing::Test {
protected:
    // Writes a complete clip file from the rendered pieces at the offsets the description gives,
    // and returns its path. The failure checks are EXPECTs because a function returning a string
    // cannot use ASSERT.
    std::string write(Kind kind, unsigned channels)
    {
        RAW_FILE_ENTRY clip = record(kind, channels);
        // Has to be set before describe(), which derives the body length, footer offset and file
        // size from the record.
        qxtest::setBE32(clip, RAW_FILE_ENTRY::FRAME_NUM, 2); // a small body keeps the readers quick
        auto info = describe(clip);
        auto r = MXFHeaderFooterRenderer::create(info, profile());
        Bytes file = *r->getPartitionPack(0);
        for (const Bytes* piece : {&r->headerMetadata(), &r->indexTable()})
            file.insert(file.end(), piece->begin(), piece->end());
        // The body as one element of an essence track, so that readers find essence (the content
        // packages are another part's): the picture, or for the raw format (whose private picture
        // key readers pass over) the first sound channel.
        Bytes element = kind == QXRAW ? kSoundElement : kMpegPictureElement;
        if (kind == QXRAW)
            element[13] = static_cast<uint8_t>(channels);
        file.insert(file.end(), element.begin(), element.end());
        // 0x88 announces a length of eight bytes. The element's head is thus 16 + 1 + 8 = 25
        // bytes, which is taken off so that the element fills the body exactly.
        file.push_back(0x88);
        for (int s = 56; s >= 0; s -= 8)
            file.push_back(static_cast<uint8_t>((info->body_length - 25) >> s));
        const std::string path = m_dir.path + "/clip.mxf";
        // The ffprobe test calls write() twice in one folder, so the file must be truncated or the
        // tail of a longer first clip would remain.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
        Bytes footer = *r->getPartitionPack(1);
        for (const Bytes* piece : {&r->headerMetadata(), &r->randomIndexPack()})
            footer.insert(footer.end(), piece->begin(), piece->end());
        // Writing at the footer's offset leaves the body as a gap that reads as zeros, so the
        // essence never has to be built in memory. The size check below confirms that the footer
        // ends the file.
        EXPECT_EQ(::pwrite(fd, footer.data(), footer.size(), static_cast<off_t>(info->footer_offset)),
                  static_cast<ssize_t>(footer.size()));
        ::close(fd);
        EXPECT_EQ(std::filesystem::file_size(path), info->file_size);
        return path;
    }

    static std::string run(const std::string& command, const std::string& path)
    {
        return qxtest::RunCommand(command + " " + qxtest::Quote(path)).output;
    }

    // Counts matches that do not overlap, as the search resumes after each hit. An empty what
    // would never advance, so callers must pass text.
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    }

    // Lives as long as the test, so the path returned by write() stays usable while the tools run.
    qxtest::TempDir m_dir{"qxmxf-hf"};
};

TEST_F(HeaderFooterFile, FfprobeFindsThePackagesAndStreams)
{
    for (Kind kind : {SSTP_INTERLACED, QXRAW}) {
        // Trace level is needed because several of the texts checked below are log messages of the
        // MXF demuxer, not part of the stream listing.
        const std::string out = run("ffprobe -v trace -show_streams -show_format", write(kind, 3));
        EXPECT_NE(out.find("Format mxf probed"), std::string::npos) << out;
        EXPECT_EQ(out.find("no essence"), std::string::npos) << out;
        EXPECT_EQ(count(out, "codec_type=audio"), 3u) << out;
        EXPECT_EQ(count(out, "codec_type=video"), 1u) << out;
        // Every descriptor is read: none referenced but skipped, the picture size known.
        EXPECT_EQ(out.find("could not resolve"), std::string::npos) << out;
        EXPECT_EQ(out.find("width=0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("timecode=01:00:00"), std::string::npos) << out;
        // Only this kind is checked for a codec name, since the raw format's picture key is
        // private.
        if (kind == SSTP_INTERLACED) {
            EXPECT_NE(out.find("codec_name=mpeg4"), std::string::npos) << out;
        }
    }
}

TEST_F(HeaderFooterFile, MediaInfoFindsThePackagesAndTracks)
{
    const std::string out = run("mediainfo --Details=1", write(SSTP_PROGRESSIVE, 2));
    EXPECT_NE(out.find("Material Package"), std::string::npos) << out;
    EXPECT_NE(out.find("Source Package"), std::string::npos) << out;
    EXPECT_NE(out.find("Random Index Pack"), std::string::npos) << out;
    EXPECT_GE(count(out, "Timeline Track"), 10u) << out;
    // One hour of drop-frame timecode, the start set in record(), appears as the frame count
    // 107892 worked out in the time address test.
    EXPECT_NE(out.find("StartTimecode - 107892"), std::string::npos) << out;
}

} // namespace
