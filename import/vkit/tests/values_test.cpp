// The kit's value types: generator, byte mapping, hash, UMID, clip description, channel status.
#include <gtest/gtest.h>

#include <boost/random/linear_congruential.hpp>

#include "MXFAPI/MXFIndexTableSegment.h"
#include "MXFAPI/MXFPartitionValue.h"
#include "VKITAPI/MXFUIDGenerator.h"
#include "VKITAPI/VKITDefaultMetadata.h"
#include "test_support.h"
#include "util/jenkins.h"

using vkittest::hex;
using Minstd = boost::random::minstd_rand0;
using Generator = util::rng_vector<Minstd>;

// Pins the kit's value types to fixed expected numbers. The first three tests build on one
// another: the generator's states feed the byte mapping, and the mapped bytes make up the UIDs.
// The others stand alone and cover the hash, the UMID layout, default metadata, channel status
// bits and index and partition values. Since exact values are compared, a change of algorithm
// fails here even if its results would still look random.
TEST(RngVectorTest, MinimalStandardStatesRoundRobin)
{
    Generator g;
    EXPECT_EQ(g.min(), 1u);
    EXPECT_EQ(g.max(), 2147483646u);
    // A fresh generator starts in state 1 and multiplies by 16807 modulo 2147483647, so the first
    // draw is 16807 and the second is 16807 * 16807 = 282475249.
    EXPECT_EQ(g(), 16807u);
    EXPECT_EQ(g(), 282475249u);
    EXPECT_EQ(g(), 1622650073u);

    // Words 0 and 2147483647 both give state 1; engines are visited in turn.
    const std::uint32_t words[] = {0, 2147483647u, 2};
    g.seed(words, words + 3);
    EXPECT_EQ(g.size(), 3u);
    // The states are 1, 1 and 2, giving 16807, 16807 and 2 * 16807 = 33614. The fourth draw comes
    // from the first engine again, which has moved on to its second value.
    EXPECT_EQ(g(), 16807u);
    EXPECT_EQ(g(), 16807u);
    EXPECT_EQ(g(), 33614u);
    EXPECT_EQ(g(), 282475249u);

    // An empty seed range does not leave the generator without engines: one remains, in state 1.
    g.seed(words, words);
    EXPECT_EQ(g.size(), 1u);
    EXPECT_EQ(g(), 16807u);
}

TEST(UniformSmallintTest, ByteMapping)
{
    Generator g;
    util::uniform_smallint<unsigned char> bytes(0, 255);
    // The expected bytes equal (draw - 1) / 1024 % 256. For the first draw 16806 / 1024 = 16; for
    // the second 282475248 / 1024 = 275854, and 275854 % 256 = 142. The low ten bits of a draw
    // therefore have no influence.
    EXPECT_EQ(bytes(g), 16);
    EXPECT_EQ(bytes(g), 142);
    EXPECT_EQ(bytes(g), 235);

    // A range dividing the span exactly: factor = span / range.
    struct FixedRng {
        // Returns the same x on every call but reports the limits of the real generator, so the
        // edges of a mapping can be hit exactly.
        std::uint32_t x;
        std::uint32_t operator()() { return x; }
        std::uint32_t min() const { return 1; }
        std::uint32_t max() const { return 2147483646; }
    };
    util::uniform_smallint<unsigned> two(0, 1);
    FixedRng low{1073741823}, high{1073741824};
    // The span of 2147483646 values splits into two halves of 1073741823. After subtracting the
    // minimum, `low` is 1073741822 and stays in the first half, while `high` is 1073741823 and
    // opens the second.
    EXPECT_EQ(two(low), 0u);
    EXPECT_EQ(two(high), 1u);
    util::uniform_smallint<int> dice(1, 6); // 2147483646 % 6 == 0
    FixedRng top{2147483646};
    // The factor is 2147483646 / 6 = 357913941. The largest draw gives 2147483645 / 357913941 = 5,
    // plus the minimum 1, so it stays within the range.
    EXPECT_EQ(dice(top), 6);
}

TEST(UIDGeneratorTest, RepeatableUIDs)
{
    const MXFUID seed = createMXFUID(0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0,
                                     0xE0, 0xF0, 0x00);
    VKITRandomUIDGeneratorBase<Generator> a(seed), b(seed);
    const std::uint32_t words[] = {12345, 67890};
    // Both generators need the same words as well as the same seed UID, since a UID depends on
    // both.
    a.generator().seed(words, words + 2);
    b.generator().seed(words, words + 2);
    for (int i = 0; i < 20; ++i) {
        const MXFUID x = a.create();
        EXPECT_EQ(x, b.create());
        // The high half of byte 6 must be 4 and the top two bits of byte 8 must be 10, the marks
        // of a random (version 4) UUID.
        EXPECT_EQ(x[6] & 0xF0, 0x40);
        EXPECT_EQ(x[8] & 0xC0, 0x80);
    }

    // Default generator: the draws 16, 142, 235, ... XOR the seed; 17 draws per UID.
    VKITRandomUIDGeneratorBase<Generator> fresh(MXFUID(MXFUID::bytes_type{}));
    // A second default generator replays the same draws, so the expected UIDs are worked out
    // independently of create().
    Generator reference;
    util::uniform_smallint<unsigned char> bytes(0, 255);
    std::vector<unsigned char> draws;
    // Two UIDs at 17 draws each. A UID has only 16 bytes, so draws 16 and 33 appear in neither
    // result.
    for (int i = 0; i < 34; ++i)
        draws.push_back(bytes(reference));
    const MXFUID first = fresh.create();
    const MXFUID second = fresh.create();
    EXPECT_EQ(first[0], 16);
    EXPECT_EQ(first[1], 142);
    EXPECT_EQ(first[2], 235);
    for (int i = 0; i < 16; ++i) {
        // Byte 6 keeps only the low four bits of its draw and byte 8 the low six; the fixed
        // version and variant bits replace the rest.
        const unsigned char want1 = i == 6 ? ((draws[i] & 0x0F) | 0x40) : i == 8 ? ((draws[i] & 0x3F) | 0x80) : draws[i];
        // The second UID starts at draw 17, not 16, because create() uses up one draw more than it
        // has bytes.
        const unsigned char want2 =
            i == 6 ? ((draws[17 + i] & 0x0F) | 0x40) : i == 8 ? ((draws[17 + i] & 0x3F) | 0x80) : draws[17 + i];
        EXPECT_EQ(first[i], want1) << i;
        EXPECT_EQ(second[i], want2) << i;
    }
    // Separately built default generators must not repeat each other, unlike the seeded ones
    // above.
    EXPECT_NE(VKITDefaultUIDGenerator().create(), VKITDefaultUIDGenerator().create());
}

TEST(JenkinsTest, Lookup3Vectors)
{
    // For empty text the results can be worked out by hand: b is 0xDEADBEEF + first and c is b +
    // second, modulo 2^32. With 0 and 0xDEADBEEF, c is 0xBD5B7DDE and b stays 0xDEADBEEF.
    struct Case {
        const char* text;
        std::uint32_t first, second; // initial values in
        std::uint32_t c, b;          // results out
    } cases[] = {
        {"", 0, 0, 0xDEADBEEF, 0xDEADBEEF},
        {"", 0, 0xDEADBEEF, 0xBD5B7DDE, 0xDEADBEEF},
        {"", 0xDEADBEEF, 0xDEADBEEF, 0x9C093CCD, 0xBD5B7DDE},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xCE7226E6},
        {"Four score and seven years ago", 0, 1, 0xE3607CAE, 0xBD371DE4},
        {"Four score and seven years ago", 1, 0, 0xCD628161, 0x6CBEA4B3},
    };
    for (const auto& c : cases) {
        // The pair is both input and output, so each case needs a fresh one.
        std::pair<std::uint32_t, std::uint32_t> values(c.first, c.second);
        const std::string text = c.text;
        util::jenkins::hashlittle2(values, text.begin(), text.end());
        EXPECT_EQ(values.first, c.c) << c.text << " " << c.first << " " << c.second;
        EXPECT_EQ(values.second, c.b) << c.text << " " << c.first << " " << c.second;
    }
    // The bytes, not their alignment or container, decide the result.
    const std::string text = "xFour score and seven years ago";
    // The same 30 characters are hashed once from offset 1 of a string and once from a vector of
    // unsigned char.
    const std::vector<unsigned char> copy(text.begin() + 1, text.end());
    std::pair<std::uint32_t, std::uint32_t> v1(0, 0), v2(0, 0);
    util::jenkins::hashlittle2(v1, text.begin() + 1, text.end());
    util::jenkins::hashlittle2(v2, copy.begin(), copy.end());
    EXPECT_EQ(v1, v2);
}

TEST(UMIDTest, Layout)
{
    UMID basic(13, UMID::basic);
    ASSERT_EQ(basic.bytes().size(), 32u);
    EXPECT_EQ(std::vector<unsigned char>(basic.bytes().begin(), basic.bytes().begin() + 16),
              hex("06 0A 2B 34 01 01 01 05 01 01 0D 23 13 00 00 00"));
    UMID ext(13, UMID::extended);
    ASSERT_EQ(ext.bytes().size(), 64u);
    // Byte 12 follows the size: 0x13 is 19 and 13 + 19 = 32, while 0x33 is 51 and 13 + 51 = 64.
    EXPECT_EQ(ext.bytes()[12], 0x33);
    EXPECT_EQ(std::vector<unsigned char>(ext.bytes().begin() + 32, ext.bytes().end()), std::vector<unsigned char>(32, 0));
    // The instance number fills bytes 13 to 15, high byte first. Three bytes end at 0xFFFFFF, so
    // 0x1000000 is the first value refused.
    basic.instanceNumber(0xABCDEF);
    EXPECT_EQ(std::vector<unsigned char>(basic.bytes().begin() + 13, basic.bytes().begin() + 16), hex("AB CD EF"));
    EXPECT_THROW(basic.instanceNumber(0x1000000), util::assertion_failure);
    try {
        basic.instanceNumber(0x1000000);
    } catch (const util::assertion_failure& e) {
        EXPECT_STREQ(e.what(), "assertion failure: valid instance number");
    }
}

TEST(VKITDefaultMetadataTest, Defaults)
{
    const VKITDefaultMetadata m;
    EXPECT_EQ(m.getEssenceFormat(), VKITEssenceFormat::UNSET);
    EXPECT_EQ(m.getDuration(), -1);
    EXPECT_EQ(m.getIndexSID(), 1u);
    EXPECT_EQ(m.getBodySID(), 2u);
    // With no rates stored, every index asked for here answers 0/1 instead of failing.
    EXPECT_EQ(m.getAudioSamplingRate(0), MXFRational(0, 1));
    EXPECT_EQ(m.getAudioSamplingRate(7), MXFRational(0, 1));
    EXPECT_EQ(m.getFixedChannelStatusData(3), AES3ChannelStatusData());
    const UMID a = m.getMaterialPackageUID(), b = m.getSourcePackageUID();
    const auto head = hex("06 0A 2B 34 01 01 01 05 01 01 0D 23 13 00 00 00");
    EXPECT_EQ(std::vector<unsigned char>(a.bytes().begin(), a.bytes().begin() + 16), head);
    EXPECT_EQ(std::vector<unsigned char>(b.bytes().begin(), b.bytes().begin() + 16), head);
    // The heads are equal, so the two package UIDs must differ in their last 16 bytes.
    EXPECT_NE(std::vector<unsigned char>(a.bytes().begin() + 16, a.bytes().end()),
              std::vector<unsigned char>(b.bytes().begin() + 16, b.bytes().end()));

    VKITDefaultMetadata filled;
    filled.audioSamplingRates = {MXFRational(48000, 1), MXFRational(44100, 1)};
    EXPECT_EQ(filled.getAudioSamplingRate(1), MXFRational(44100, 1));
    // Index 2 is one past the two stored rates and falls back to the default.
    EXPECT_EQ(filled.getAudioSamplingRate(2), MXFRational(0, 1));
}

TEST(AES3ChannelStatusDataTest, SamplingFrequencyAndEmphasis)
{
    AES3ChannelStatusData d;
    d.sampling_frequency(48000);
    EXPECT_EQ(d.bytes()[0], 0x81);
    EXPECT_EQ(d.bytes()[4], 0x00);
    // Setting a second rate must clear what the first one left: byte 0 drops from 0x81 to 0x01,
    // and the new rate is coded in byte 4 as 11 << 2 = 0x2C.
    d.sampling_frequency(176400);
    EXPECT_EQ(d.bytes()[0], 0x01);
    EXPECT_EQ(d.bytes()[4], 11 << 2);
    d.emphasis(7);
    // Emphasis takes three bits from bit 2 up: 7 << 2 = 0x1C, and with the 0x01 already there
    // 0x1D. That is why 8 is refused below.
    EXPECT_EQ(d.bytes()[0], 0x1D);
    try {
        d.sampling_frequency(44099);
        // Reached only if 44099 was accepted; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const util::assertion_failure& e) {
        EXPECT_STREQ(e.what(), "assertion failure: valid sampling frequency");
    }
    EXPECT_THROW(d.emphasis(8), util::assertion_failure);
}

TEST(IndexValuesTest, RestartAndDefaults)
{
    MXFIndexTableSegment s;
    s.InstanceUID = MXFUID();
    s.IndexStartPosition = 100;
    s.IndexDuration = 25;
    s.EditUnitByteCount = 4096;
    s.IndexEntryArray.resize(3);
    s.DeltaEntryArray.resize(2);
    // restart() moves on to the next segment: the start becomes 100 + 25 = 125, the duration
    // returns to 0 and the index entries go, while the delta entries and the edit unit size are
    // kept.
    s.restart();
    EXPECT_EQ(s.IndexStartPosition, 125);
    EXPECT_EQ(s.IndexDuration, 0);
    EXPECT_TRUE(s.IndexEntryArray.empty());
    EXPECT_EQ(s.DeltaEntryArray.size(), 2u);
    EXPECT_EQ(s.EditUnitByteCount, 4096u);
    EXPECT_EQ(s.InstanceUID, MXFUID(MXFUID::bytes_type{}));

    const MXFPartitionValue p;
    EXPECT_EQ(p.MajorVersion, 1);
    EXPECT_EQ(p.MinorVersion, 2);
    EXPECT_TRUE(p.EssenceContainers.empty());
}
