// Partition packs, random index pack, index table segments, primer pack and primed sets.
#include <gtest/gtest.h>

#include <functional>

#include "KLVAPI/KLVFiller.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFIndexCoder.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/MXFMetadataCoder.h"
#include "MXFAPI/MXFStructureCoder.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFMetadata/MXFMetadataKeys.h"
#include "MXFVBIANC/MXFVBIANCKeys.h"
#include "RP210/RP210Keys.h"
#include "test_support.h"
#include "util/assertion.h"

using vkittest::bytesOf;
using vkittest::hex;

namespace {

// Checks the byte layout of coded MXF structures by running the coders into string streams and
// reading the result back at fixed offsets. Small chain types wire a writer, a monitor and a
// padder together, while be() decodes numbers and failure() turns an assertion into its text so
// that it can be compared. The expected sizes rest on a 16-byte key followed by a 4-byte length,
// so a value starts at byte 20 of its item. The failure tests pin down the call order that the
// coders enforce: start first, then the contents, then the end.
std::string failure(const std::function<void()>& f)
{
    try {
        // Only assertion failures are caught; any other exception leaves this function and fails
        // the calling test.
        f();
    } catch (const util::assertion_failure& e) {
        return e.what();
    }
    // Reached when nothing was thrown, so a missing assertion shows up as a text mismatch in the
    // comparison.
    return "no failure";
}

// writer <- monitor <- stream padder (given the monitor's locator), as the renderers build it.
struct PaddedChain {
    // Declaration order matters: members are constructed from top to bottom, and each of the three
    // below holds on to the one above it.
    std::ostringstream out;
    GenericKLVWriter writer{out};
    KLVMonitor monitor{writer};
    KLVStreamPadder padder{monitor};

    PaddedChain(KLVFiller::FillType type, unsigned long long alignment, unsigned long long padded)
    {
        // The padder measures its fill from the monitor's position and sizes it by the length
        // form, so locator, form and fill must be in place before startStream() opens the filled
        // region. Form 0x83 is one marker byte plus three length bytes.
        padder.setLocator(monitor.getLocator());
        padder.changeBERLengthForm(0x83);
        padder.setFill(type, alignment, padded);
    }
    std::vector<unsigned char> bytes() const { return bytesOf(out.str()); }
};

// Reads n bytes as a big-endian number: 12 34 gives 0x1234. More than 8 bytes would push the first
// ones out of the result, and at() throws if the range runs past the end.
unsigned long long be(const std::vector<unsigned char>& b, std::size_t at, unsigned n)
{
    unsigned long long v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = (v << 8) | b.at(at + i);
    return v;
}

} // namespace

TEST(PartitionPackTest, SizesAndFill)
{
    // A pack takes 20 bytes of key and length, 88 bytes of fixed fields and 16 per container, so
    // three containers give 20 + 88 + 48 = 156. The fill value is what remains of 512 after the
    // pack and the fill item's own 20 bytes: 512 - 156 - 20 = 336.
    struct Case {
        std::vector<KLVKey> containers;
        unsigned long long packSize, fillValue;
    } cases[] = {
        {{}, 108, 384},
        {{MPEG_ES_FRAME_WRAP, ANC_PACKET_FRAME_WRAP, MULTIPLE_ESSENCE}, 156, 336},
        {{MPEG_ES_FRAME_WRAP, AES3_FRAME_WRAP, ANC_PACKET_FRAME_WRAP, MULTIPLE_ESSENCE}, 172, 320},
    };
    for (const auto& c : cases) {
        MXFPartitionValue v;
        v.MinorVersion = 3;
        v.KAGSize = 512;
        v.HeaderByteCount = 8192;
        v.IndexByteCount = 512;
        v.IndexSID = 1;
        v.BodySID = 2;
        v.FooterPartition = 0x123400;
        v.OperationalPattern = OP1A_INTERNAL_STREAMABLE_MULTITRACK;
        v.EssenceContainers = c.containers;
        PaddedChain chain(KLVFiller::PAD, 512, 512);
        chain.padder.startStream(true);
        MXFStructureCoder::codePartitionPack(chain.padder, CLOSED_COMPLETE_HEADER_PARTITION, v);
        chain.padder.endStream();
        const auto b = chain.bytes();
        ASSERT_EQ(b.size(), 512u);
        // Byte 16 holds the form 0x83, so the three length bytes start at 17. The length counts
        // the value only, hence the 20 taken off.
        EXPECT_EQ(be(b, 17, 3), c.packSize - 20);
        EXPECT_EQ(be(b, c.packSize + 17, 3), c.fillValue);
        EXPECT_EQ(KLVKey(&b[c.packSize]), FILL_ITEM);
        // Fields at their offsets in the value.
        EXPECT_EQ(be(b, 20, 2), 1u);
        EXPECT_EQ(be(b, 22, 2), 3u);
        EXPECT_EQ(be(b, 24, 4), 512u);
        // From here on the offset is written as 20 plus the position in the value. The bytes
        // skipped between the checks, such as the body offset at 52 to 59, are not covered by this
        // test.
        EXPECT_EQ(be(b, 20 + 24, 8), 0x123400u);
        EXPECT_EQ(be(b, 20 + 32, 8), 8192u);
        EXPECT_EQ(be(b, 20 + 40, 8), 512u);
        EXPECT_EQ(be(b, 20 + 48, 4), 1u);
        EXPECT_EQ(be(b, 20 + 60, 4), 2u);
        EXPECT_EQ(KLVKey(&b[20 + 64]), OP1A_INTERNAL_STREAMABLE_MULTITRACK);
        // The containers form a batch: a count and an item size come first, and the size of 16 is
        // written even when the list is empty.
        EXPECT_EQ(be(b, 20 + 80, 4), c.containers.size());
        EXPECT_EQ(be(b, 20 + 84, 4), 16u);
    }

    // 25 containers no longer fit before the fill item.
    MXFPartitionValue big;
    // The pack is now 108 + 400 = 508 bytes. The 4 bytes left cannot hold a fill item of at least
    // 20, and PAD may not move on to the next 512. With 24 containers it would end at 492, and an
    // empty fill item would just fit.
    big.EssenceContainers.assign(25, MULTIPLE_ESSENCE);
    PaddedChain chain(KLVFiller::PAD, 512, 512);
    chain.padder.startStream(true);
    MXFStructureCoder::codePartitionPack(chain.padder, CLOSED_COMPLETE_HEADER_PARTITION, big);
    // The pack itself is coded without complaint; the shortage appears only at the end of the
    // stream, where the fill is worked out.
    EXPECT_EQ(failure([&] { chain.padder.endStream(); }), "assertion failure: achievable padded length");
}

TEST(RandomIndexPackTest, Bytes)
{
    vkittest::WriterChain chain(1);
    // Each entry takes 12 bytes, a 4-byte stream ID and an 8-byte offset. Two entries and the
    // closing 4 bytes make a value of 28 (1C), and with the 20-byte header the pack is 48 bytes
    // (30).
    MXFStructureCoder::codeRandomIndexPack(chain.monitor, {{2, 0}, {0, 0x12345600}});
    std::vector<unsigned char> want = bytesOf(RANDOM_INDEX);
    for (auto x : hex("83 00 00 1C 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 34 56 00 00 00 00 30"))
        want.push_back(x);
    EXPECT_EQ(chain.bytes(), want);
    EXPECT_EQ(chain.position(), 48u);

    vkittest::WriterChain empty;
    MXFStructureCoder::codeRandomIndexPack(empty.monitor, {});
    EXPECT_EQ(empty.bytes().size(), 24u);
    // The last four bytes repeat the size of the whole pack, 16 + 4 + 4 = 24 here, which lets a
    // reader at the end of a file step back to its start.
    EXPECT_EQ(be(empty.bytes(), 20, 4), 24u);
}

TEST(PartitionValueTest, Adjustment)
{
    // Reports a chosen position, so the offset checks can run without writing thousands of bytes
    // first.
    struct FixedLocator : Locator {
        std::streampos p;
        explicit FixedLocator(std::streamoff o) : p(o) {}
        std::streampos streampos() const override { return p; }
        void reset() override {}
    };
    MXFPartitionValue v;
    v.KAGSize = 512;
    const MXFRandomIndex rip{{2, 0}, {2, 4096}};
    const MXFPartitionValue body =
        MXFStructureCoder::getAdjustedPartitionValue(rip, FixedLocator(8192), CLOSED_COMPLETE_BODY_PARTITION, v);
    // The partition's own offset comes from the locator and the previous one from the last entry
    // of the random index. A footer offset of 0 stays 0 in a body partition, meaning that it is
    // not known yet.
    EXPECT_EQ(body.ThisPartition, 8192u);
    EXPECT_EQ(body.PreviousPartition, 4096u);
    EXPECT_EQ(body.FooterPartition, 0u);
    const MXFPartitionValue footer =
        MXFStructureCoder::getAdjustedPartitionValue(rip, FixedLocator(9000), COMPLETE_FOOTER_PARTITION, v);
    // In a footer partition a footer offset left at 0 is filled in with the partition's own
    // position.
    EXPECT_EQ(footer.FooterPartition, 9000u);

    // Each case breaks one rule. A footer at 4096 may not claim 5000, a body at 4096 may not point
    // back to a footer at 4000, and 1000 header bytes are no multiple of 512. The two handmade
    // keys differ from valid ones in byte 7 and in byte 13, counted from 0.
    struct Case {
        const char* name;
        KLVKey key;
        std::uint64_t footer, headerBytes;
        std::streamoff at;
        const char* text;
    } cases[] = {
        {"footer offset elsewhere", COMPLETE_FOOTER_PARTITION, 5000, 0, 4096, "valid footer partition offset"},
        {"footer before a body", CLOSED_COMPLETE_BODY_PARTITION, 4000, 0, 4096, "valid footer partition offset"},
        {"byte 7 is 0", createKLVKey(6, 0x0E, 0x2B, 0x34, 2, 5, 1, 0, 0x0D, 1, 2, 1, 1, 2, 4, 0), 0, 0, 0, "valid partition key"},
        {"kind 5", createKLVKey(6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 5, 1, 0), 0, 0, 0, "valid partition key"},
        {"header bytes off the grid", CLOSED_COMPLETE_HEADER_PARTITION, 0, 1000, 0, "header byte count is a multiple of KAG size"},
    };
    for (const auto& c : cases) {
        // Work on a copy, so that one case's footer offset and header size do not leak into the
        // next.
        MXFPartitionValue value = v;
        value.FooterPartition = c.footer;
        value.HeaderByteCount = c.headerBytes;
        EXPECT_EQ(failure([&] { MXFStructureCoder::getAdjustedPartitionValue(rip, FixedLocator(c.at), c.key, value); }),
                  std::string("assertion failure: ") + c.text)
            << c.name;
    }
}

TEST(StructureHandlerTest, LaysOutPartitionsAndTheirIndex)
{
    std::ostringstream out;
    GenericKLVWriter writer(out);
    KLVMonitor monitor(writer);
    // These two padders get no handler or locator of their own here; they are handed to the coder
    // as they are.
    KLVStreamPadder header, index;
    MXFStructureCoder coder(monitor, header, index);
    coder.startStream();
    MXFPartitionValue v;
    v.KAGSize = 512;
    v.BodySID = 2;
    // With a padded length of 0 the header partition is simply aligned to the KAG size and ends at
    // 512. The footer below asks for 1024, so it runs from 512 to 1536, where the random index
    // begins.
    coder.startPartition(CLOSED_COMPLETE_HEADER_PARTITION, v, 0);
    coder.endPartition(CLOSED_COMPLETE_HEADER_PARTITION);
    v.BodySID = 0;
    coder.startPartition(COMPLETE_FOOTER_PARTITION, v, 1024);
    // The list passed in is empty, yet the pack written holds two entries: the coder uses the
    // partitions it noted in startPartition().
    coder.randomIndex({});
    coder.endStream();
    const auto b = bytesOf(out.str());
    ASSERT_EQ(b.size(), 512u + 1024u + 48u);
    EXPECT_EQ(KLVKey(&b[512]), COMPLETE_FOOTER_PARTITION);
    EXPECT_EQ(be(b, 512 + 20 + 8, 8), 512u);  // ThisPartition
    // The previous partition is the header at offset 0, so this 0 is a real offset and not an
    // unset field.
    EXPECT_EQ(be(b, 512 + 20 + 16, 8), 0u);   // PreviousPartition
    EXPECT_EQ(be(b, 512 + 20 + 24, 8), 512u); // FooterPartition
    EXPECT_EQ(be(b, 1536 + 20, 4), 2u);
    // The second entry starts at 20 + 12 = 32 within the pack, and its offset follows the 4-byte
    // stream ID at 36.
    EXPECT_EQ(be(b, 1536 + 36, 8), 512u);
    EXPECT_EQ(header.getPaddedLength(), 0u);
}

namespace {

// Runs the segments through a coder in the order it insists on, with startIndex() before the first
// and endIndex() after the last. An empty list would be bracketed in the same way.
std::vector<unsigned char> codeSegments(const std::vector<MXFIndexTableSegment>& segments)
{
    std::ostringstream out;
    GenericKLVWriter writer(out);
    MXFIndexCoder coder(writer);
    coder.startIndex();
    for (const auto& s : segments)
        coder.handle(s);
    coder.endIndex();
    return bytesOf(out.str());
}

} // namespace

TEST(IndexCoderTest, SegmentLengths)
{
    const MXFIndexTableSegment empty;
    MXFIndexCoder::Items items;
    MXFIndexCoder::externalize(items, empty, true);
    std::vector<unsigned> tags, sizes;
    for (const auto& i : items) {
        tags.push_back(i.first);
        sizes.push_back(static_cast<unsigned>(i.second.size()));
    }
    EXPECT_EQ(tags, (std::vector<unsigned>{0x3C0A, 0x3F0B, 0x3F0C, 0x3F0D, 0x3F05, 0x3F06, 0x3F07, 0x3F08, 0x3F0A}));
    // The nine values add up to 61 bytes, and 4 bytes of tag and length for each add 36, giving
    // the 97 checked below; the 20-byte header brings the segment to 117.
    EXPECT_EQ(sizes, (std::vector<unsigned>{16, 8, 8, 8, 4, 4, 4, 1, 8}));
    // An empty entry array is still coded, as a batch header with count 0 and item size 0.
    EXPECT_EQ(items.back().second, hex("00 00 00 00 00 00 00 00"));
    EXPECT_NE(items.front().second, std::vector<unsigned char>(16, 0)); // a fresh UID

    // The list is filled anew by each call, not appended to, or the sum below would include the
    // earlier items. Passing false leaves out 33 bytes, so 97 becomes 64.
    MXFIndexCoder::externalize(items, empty, false);
    unsigned long long length = 0;
    for (const auto& i : items)
        length += 4 + i.second.size();
    EXPECT_EQ(length, 64u);

    const auto one = codeSegments({empty});
    ASSERT_EQ(one.size(), 117u);
    EXPECT_EQ(KLVKey(one.data()), INDEX_TABLE_SEGMENT);
    EXPECT_EQ(be(one, 17, 3), 97u);

    // Two segments: a fill item brings the second onto the 512-byte grid; none after the last.
    const auto two = codeSegments({empty, empty});
    // The first segment ends at 117, and 512 - 117 - 20 = 375 bytes of fill value take the second
    // to the grid.
    ASSERT_EQ(two.size(), 512u + 117u);
    EXPECT_EQ(KLVKey(&two[117]), FILL_ITEM);
    EXPECT_EQ(be(two, 117 + 17, 3), 375u);
    EXPECT_EQ(KLVKey(&two[512]), INDEX_TABLE_SEGMENT);

    // Optional items: position table count, delta entries, index entries.
    MXFIndexTableSegment s;
    s.InstanceUID = MXFUID();
    s.IndexEditRate = MXFRational(25, 1);
    s.PosTableCount = 1;
    // A delta entry is 6 bytes: two single bytes and a 4-byte number. So -1, 2, 512 becomes FF 02
    // 00 00 02 00.
    s.DeltaEntryArray = {{0, 0, 0}, {-1, 2, 512}};
    MXFIndexEntry e;
    e.Flags = 0x80;
    e.StreamOffset = 0x0102030405060708ULL;
    s.IndexEntryArray = {e};
    MXFIndexCoder::externalize(items, s, true);
    // Nine items as before plus two optional ones. These go in front of the entry array, which
    // stays last, so the indexes below depend on that order.
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items[0].second, vkittest::bytes16(s.InstanceUID));
    EXPECT_EQ(items[1].second, hex("00 00 00 19 00 00 00 01"));
    EXPECT_EQ(items[8].first, 0x3F0Eu);
    EXPECT_EQ(items[9].first, 0x3F09u);
    EXPECT_EQ(items[9].second, hex("00 00 00 02 00 00 00 06 00 00 00 00 00 00 FF 02 00 00 02 00"));
    EXPECT_EQ(items[10].second, hex("00 00 00 01 00 00 00 0B 00 00 80 01 02 03 04 05 06 07 08"));

    MXFIndexEntry sliced = e;
    sliced.SliceOffsets = {4, 8};
    sliced.PosTable = {MXFRational(1, 2)};
    std::vector<unsigned char> bytes;
    mxfutil::externalize(bytes, std::vector<MXFIndexEntry>{sliced, sliced}, true);
    // An entry has 11 fixed bytes, 4 for each slice offset and 8 for each position table rational,
    // so this one takes 11 + 8 + 8 = 27. The batch header states that size once for both entries.
    EXPECT_EQ(be(bytes, 4, 4), 11u + 8u + 8u);
    EXPECT_EQ(bytes.size(), 8u + 2 * 27u);
}

TEST(IndexCoderTest, Failures)
{
    // One slice offset makes an entry of 15 bytes and two make 19. A batch has a single item size,
    // so entries of different lengths cannot share it.
    MXFIndexEntry first, second;
    first.SliceOffsets = {1};
    second.SliceOffsets = {1, 2};
    std::vector<unsigned char> bytes;
    EXPECT_EQ(failure([&] { mxfutil::externalize(bytes, std::vector<MXFIndexEntry>{first, second}, true); }),
              "assertion failure: valid entry externalize()");

    std::ostringstream out;
    GenericKLVWriter writer(out);
    MXFIndexCoder coder(writer);
    EXPECT_EQ(failure([&] { coder.handle(MXFIndexTableSegment()); }), "assertion failure: before index table segment");
    EXPECT_EQ(failure([&] { coder.endIndex(); }), "assertion failure: in filled item");
    // A new coder, so that the calls that failed above have no part in this check.
    MXFIndexCoder fresh(writer);
    fresh.startIndex();
    EXPECT_EQ(failure([&] { fresh.startIndex(); }), "assertion failure: before start");
}

namespace {

// These keys differ in the last byte alone, so they sort by n and the expected property order is
// easy to predict.
KLVKey label(unsigned char n)
{
    return createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x0F, 0, 0, 0, 0, 0, n);
}

// Builds an order hint value: count, item length, then the labels. An item length above 16 adds
// filler bytes after each label, which shows that a reader steps by the stated length. It must not
// be below 16, because the unsigned subtraction would wrap to a huge count.
std::vector<unsigned char> orderHint(const std::vector<KLVKey>& labels, unsigned itemLength = 16)
{
    std::vector<unsigned char> v;
    mxfutil::appendBigEndian(v, labels.size(), 4);
    mxfutil::appendBigEndian(v, itemLength, 4);
    for (const auto& l : labels) {
        v.insert(v.end(), l.bytes().begin(), l.bytes().end());
        v.insert(v.end(), itemLength - 16, 0xEE);
    }
    return v;
}

// A metadata coder on a writer; returns the bytes of one run.
struct MetadataRun {
    std::ostringstream out;
    GenericKLVWriter writer{out};
    MXFMetadataCoder coder{writer};
    std::vector<unsigned char> bytes() const { return bytesOf(out.str()); }
};

} // namespace

TEST(MetadataCoderTest, PrimerPack)
{
    MetadataRun run;
    run.coder.startMetadata();
    run.coder.primer({{0x3C0A, INTERCHANGE_OBJECT__INSTANCE_UID}, {0x3B05, PREFACE__VERSION}, {0x8000, label(1)}});
    run.coder.endMetadata();
    const auto b = run.bytes();
    // The header is 16 bytes of key, 4 of length and 8 of batch header, or 28. An entry is a
    // 2-byte tag and a 16-byte key, so the value length is 8 + 54 = 62 (3E).
    ASSERT_EQ(b.size(), 28u + 3 * 18u);
    EXPECT_EQ(KLVKey(b.data()), PRIMER);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 16, b.begin() + 28), hex("83 00 00 3E 00 00 00 03 00 00 00 12"));
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 28, b.begin() + 30), hex("3C 0A"));
    EXPECT_EQ(KLVKey(&b[30]), INTERCHANGE_OBJECT__INSTANCE_UID);
    // The third entry starts after two others, at 28 + 2 * 18 = 64.
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 64, b.begin() + 66), hex("80 00"));
}

TEST(MetadataCoderTest, PrimerConsistency)
{
    KLVKey v9 = label(1);
    // Byte 7 is the version byte of a SMPTE label. A key that differs there alone counts as the
    // same key, so the second entry is no conflict and the map keeps one element.
    v9[7] = 9;
    MXFMetadataCoder::PrimerMap map;
    MXFMetadataCoder::insert(map, {{0x8000, label(1)}, {0x8000, v9}});
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(failure([&] { MXFMetadataCoder::insert(map, {{0x8001, label(2)}, {0x8001, label(3)}}); }),
              "assertion failure: consistent primer tag -> key");
    // A separate map, since the failed call above may already have entered label 2 or 3 in the
    // first one.
    MXFMetadataCoder::PrimerMap other;
    EXPECT_EQ(failure([&] { MXFMetadataCoder::insert(other, {{0x8001, label(2)}, {0x8002, label(2)}}); }),
              "assertion failure: consistent primer key -> tag");
    // The check also covers entries from earlier calls: label 1 is already bound to 0x8000, so it
    // cannot take 0x8005 as well.
    EXPECT_EQ(failure([&] { MXFMetadataCoder::insert(map, {{0x8005, label(1)}}); }),
              "assertion failure: consistent primer key -> tag");
}

TEST(MetadataCoderTest, PrefaceVersionAlignsTheFirstSet)
{
    // A primer of 4 entries is 28 + 72 = 100 bytes.
    const MXFPrimer primer{{0x3B05, PREFACE__VERSION}, {0x8000, label(1)}, {0x8001, label(2)}, {0x8002, label(3)}};
    // The primer ends at 100, so aligning to 512 takes 512 - 100 - 20 = 392 bytes of fill. Of the
    // versions tried, 1.3 and 1.4 get it, while 1.2, a missing version and one that is not two
    // bytes long do not.
    struct Case {
        const char* name;
        bool hasVersion;
        std::vector<unsigned char> version;
        long long fill; // -1: none
    } cases[] = {
        {"1.3", true, {0x01, 0x03}, 392},
        {"1.4", true, {0x01, 0x04}, 392},
        {"1.2", true, {0x01, 0x02}, -1},
        {"no version", false, {}, -1},
        {"3-byte version", true, {0x01, 0x03, 0x00}, -1},
    };
    for (const auto& c : cases) {
        MetadataRun run;
        run.coder.startMetadata();
        run.coder.primer(primer);
        MXFPrimedSet preface{PREFACE, {}};
        // The property is left out of the map altogether, which is not the same as storing an
        // empty value.
        if (c.hasVersion)
            preface.properties[PREFACE__VERSION] = c.version;
        run.coder.handle(preface);
        run.coder.endMetadata();
        const auto b = run.bytes();
        if (c.fill < 0) {
            // Without fill the set follows the primer directly.
            EXPECT_EQ(KLVKey(&b[100]), PREFACE) << c.name;
        } else {
            EXPECT_EQ(KLVKey(&b[100]), FILL_ITEM) << c.name;
            EXPECT_EQ(be(b, 117, 3), static_cast<unsigned long long>(c.fill)) << c.name;
            EXPECT_EQ(KLVKey(&b[512]), PREFACE) << c.name;
        }
    }
}

TEST(MetadataCoderTest, PrimedSets)
{
    // Maps keys to tags, the reverse of the tag and key pairs given to primer().
    MXFMetadataCoder::PrimerMap primer{{label(1), 0x8001}, {label(2), 0x8002}, {label(3), 0x8003}};
    // A coded property takes 2 bytes of tag, 2 of length and its value, so three properties with
    // values of 1, 0 and 1 bytes make 5 + 4 + 5 = 14 (0E). Hinted labels come first in the order
    // of the hint and the rest follow in label order: the hint 3, 1 gives 3, 1, 2. The hint itself
    // and non-coded properties are never written, and a hinted label without a property is
    // skipped.
    struct Case {
        const char* name;
        std::map<KLVKey, std::vector<unsigned char>> properties;
        const char* want; // after the set key
    } cases[] = {
        {"only non-coded", {{MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, orderHint({})}, {createNonCodedPropertyKey(7, 7), {1}}},
         "83 00 00 00"},
        {"by label", {{label(3), {3}}, {label(1), {1}}, {label(2), {}}},
         "83 00 00 0E 80 01 00 01 01 80 02 00 00 80 03 00 01 03"},
        {"order hint C, A", {{label(1), {1}}, {label(2), {2}}, {label(3), {3}}, {MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, orderHint({label(3), label(1)}, 20)}},
         "83 00 00 0F 80 03 00 01 03 80 01 00 01 01 80 02 00 01 02"},
        {"hint names an absent label", {{label(1), {1}}, {MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, orderHint({label(9)})}},
         "83 00 00 05 80 01 00 01 01"},
    };
    for (const auto& c : cases) {
        vkittest::WriterChain chain;
        MXFMetadataCoder::codePrimedSet(chain.monitor, primer, MXFPrimedSet{IDENTIFICATION, c.properties});
        auto b = chain.bytes();
        // Stops the test before a key is read from fewer than 16 bytes.
        ASSERT_GE(b.size(), 16u) << c.name;
        EXPECT_EQ(KLVKey(b.data()), IDENTIFICATION) << c.name;
        EXPECT_EQ(vkittest::hexText(std::vector<unsigned char>(b.begin() + 16, b.end())), c.want) << c.name;
    }

    vkittest::WriterChain twice;
    EXPECT_EQ(failure([&] {
                  MXFMetadataCoder::codePrimedSet(
                      twice.monitor, primer,
                      {IDENTIFICATION, {{label(3), {3}}, {MXF_PRIMED_SET_PROPERTIES_ORDER_HINT, orderHint({label(3), label(3)})}}});
              }),
              "assertion failure: no repeated properties in order hint");

    vkittest::WriterChain missing;
    // The set length is written before the tags are looked up, so a label absent from the primer
    // fails halfway and leaves a header without its value in the output.
    EXPECT_EQ(failure([&] { MXFMetadataCoder::codePrimedSet(missing.monitor, primer, {IDENTIFICATION, {{label(4), {4}}}}); }),
              "assertion failure: valid property key");
    EXPECT_EQ(missing.bytes().size(), 20u); // key and length already written
}

TEST(MetadataCoderTest, StateChecks)
{
    MetadataRun run;
    // Nothing has been started yet, so both a primer and an end are refused.
    EXPECT_EQ(failure([&] { run.coder.primer({}); }), "assertion failure: before primer");
    EXPECT_EQ(failure([&] { run.coder.endMetadata(); }), "assertion failure: in filled item");
    MetadataRun ordered;
    ordered.coder.startMetadata();
    // A set needs the primer to translate its labels into tags, so the primer has to come first.
    EXPECT_EQ(failure([&] { ordered.coder.handle({PREFACE, {}}); }), "assertion failure: before primed set");
    EXPECT_EQ(failure([&] { ordered.coder.startMetadata(); }), "assertion failure: before start");
    // An empty primer is accepted and still counts as the one primer of this run, so the next call
    // fails.
    ordered.coder.primer({});
    EXPECT_EQ(failure([&] { ordered.coder.primer({}); }), "assertion failure: before primer");
}
