// Keys, masks, identifiers, the key dictionary and the stored primers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "KLVAPI/KLVKey.h"
#include "MXFAES3/MXFAES3Keys.h"
#include "MXFAPI/MXFKeys.h"
#include "MXFAPI/MXFUID.h"
#include "MXFMPEG/MXFMPEGKeys.h"
#include "MXFMetadata/MXFMetadataKeys.h"
#include "MXFVBIANC/MXFVBIANCKeys.h"
#include "MXFVonqRaw/MXFVonqRawKeys.h"
#include "MXFVonqRaw/StoredPrimers.h"
#include "RP210/RP210Keys.h"
#include "test_support.h"
#include "util/uuid.h"

using vkittest::bytesOf;
using vkittest::hex;

namespace {

// The pointer handed over carries no length, so text must spell out all 16 bytes. The callers
// below write them with dots or with spaces, and hex() reads both.
KLVKey key(const std::string& text)
{
    return KLVKey(hex(text).data());
}

} // namespace

// The two keys differ in byte 7 alone, 01 against 02, so each expectation here turns on that one
// byte.
TEST(KLVKeyTest, EqualityAndOrderIgnoreTheRegistryVersionByte)
{
    const KLVKey v1 = key("06.0E.2B.34.01.01.01.01.03.01.02.10.01.00.00.00");
    const KLVKey v2 = key("06.0E.2B.34.01.01.01.02.03.01.02.10.01.00.00.00");
    EXPECT_EQ(v1, v2);
    // With neither key below the other, an ordered container treats them as one key. This has to
    // agree with operator==, or a map lookup and a direct comparison would give different answers.
    EXPECT_FALSE(v1 < v2);
    EXPECT_FALSE(v2 < v1);
    // An MXFUID built from the same bytes compares all sixteen, so code that has to tell registry
    // versions apart can go through MXFUID.
    EXPECT_NE(MXFUID(v1.data()), MXFUID(v2.data()));

    // The second assignment finds the entry made by the first: the size stays 1 and the value
    // becomes 2. The entry still holds v1 as its key, so byte 7 of a stored key is that of the
    // first insertion.
    std::map<KLVKey, int> m;
    m[v1] = 1;
    m[v2] = 2;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->second, 2);

    // Order: unsigned bytes, byte 0 first, byte 7 skipped.
    EXPECT_LT(key("06.0E.2B.34.01.01.01.7F.03.00.00.00.00.00.00.00"),
              key("06.0E.2B.34.01.01.01.00.03.80.00.00.00.00.00.00"));
    // Byte 9 is 7F against 80. Compared as signed chars, 80 would be -128 and sort first, so this
    // pair fails if the comparison loses its unsignedness.
    EXPECT_LT(key("06.0E.2B.34.01.01.01.01.03.7F.00.00.00.00.00.00"),
              key("06.0E.2B.34.01.01.01.01.03.80.00.00.00.00.00.00"));
}

// A mask byte of FF means the byte must equal the pattern and 00 means it is ignored. The
// constructor derives the mask from the pattern: a zero pattern byte becomes a wildcard, and so
// does byte 7.
TEST(KLVKeyTest, MaskConstructionAndMatching)
{
    // Only bytes 0 to 6 and byte 8 are non-zero here, which gives FF in exactly those eight
    // places.
    const KLVKeyMask privateUse = createKLVKeyMask(0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(vkittest::hexText(std::vector<unsigned char>(privateUse.mask().begin(), privateUse.mask().end())),
              "FF FF FF FF FF FF FF 00 FF 00 00 00 00 00 00 00");
    // Byte 7 (7E) and bytes 9 to 15 differ from the pattern, but all of them are wildcards.
    EXPECT_TRUE(privateUse.matches(key("06.0E.2B.34.04.01.01.7E.0E.12.34.56.78.9A.BC.DE")));
    // Byte 8 is 0D where the pattern demands 0E. One fixed byte that differs is enough to refuse
    // the key.
    EXPECT_FALSE(privateUse.matches(key("06.0E.2B.34.04.01.01.01.0D.12.34.56.78.9A.BC.DE")));

    // Byte 7 of a pattern is a wildcard even when it is not zero.
    const KLVKeyMask element(key("06.0E.2B.34.01.02.01.01.0D.01.03.01.16.00.03.00"));
    // The pattern holds 01 in byte 7, so the zero rule alone would have made this FF.
    EXPECT_EQ(element.mask()[7], 0x00);
    // The key differs in bytes 7, 13 and 15 (09, 08 and 05). The pattern has zero in the last two,
    // so they are open as well.
    EXPECT_TRUE(element.matches(key("06.0E.2B.34.01.02.01.09.0D.01.03.01.16.08.03.05")));
    // Byte 14 is 04 instead of 03, and that byte is fixed because the pattern has a non-zero value
    // there.
    EXPECT_FALSE(element.matches(key("06.0E.2B.34.01.02.01.01.0D.01.03.01.16.08.04.05")));
    // The pattern is usable as a key.
    EXPECT_EQ(static_cast<const KLVKey&>(AES3_FRAME_WRAP_ELEMENT), key("06.0E.2B.34.01.02.01.01.0D.01.03.01.16.00.03.00"));
}

// The input uses spaces and the output dots, so the text form is a fixed one and does not depend
// on how the key was written.
TEST(KLVKeyTest, TextForm)
{
    const std::string text = toString(key("06 0E 2B 34 01 02 03 04 05 06 07 08 09 0A 0B 0C"));
    EXPECT_EQ(text, "06.0E.2B.34.01.02.03.04.05.06.07.08.09.0A.0B.0C");
    // Sixteen pairs of digits make 32 characters and the dots between them another 15.
    EXPECT_EQ(text.size(), 47u);
    std::ostringstream s;
    // The numbers around the key catch a leaked stream format: if operator<< left the stream in
    // hex, the second 10 would come out as "a".
    s << std::dec << 10 << ' ' << key("06 0E 2B 34 01 02 03 04 05 06 07 08 09 0A 0B 0C") << ' ' << 10;
    EXPECT_EQ(s.str(), "10 06.0E.2B.34.01.02.03.04.05.06.07.08.09.0A.0B.0C 10");
}

// Each case gives the arguments distinct values, so swapped or misplaced bytes show. The first one
// also fixes the byte order: 0x01020304 must come out as 01 02 03 04, most significant byte first,
// whatever the machine's own order.
TEST(IdentifierTest, BuildersLayTheirBytesOut)
{
    // The position of the two variable bytes depends on the builder: bytes 13 and 14 in the
    // product UL, 10 and 11 in the non-coded key, 2 and 3 in the product UIDs. The last case is a
    // constant that must equal its builder's result for 0x15, 0x02.
    struct Case {
        const char* name;
        std::vector<unsigned char> got;
        const char* want;
    } cases[] = {
        {"uuid::create", vkittest::bytes16(util::uuid::create(0x01020304, 0x0506, 0x0708, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10)),
         "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
        {"TRAVO product UL", bytesOf(createTRAVOProductUL(0xAB, 0xCD)), "06 0E 2B 34 04 01 01 03 0E 06 01 20 02 AB CD 00"},
        {"non-coded key", bytesOf(createNonCodedPropertyKey(0x00, 0x01)), "9C EF 38 E7 D8 04 25 C1 C3 D2 00 01 9C AD 11 E0"},
        {"PLOVENIX product UID", vkittest::bytes16(createPLOVENIXProductUID(0x15, 0x02)),
         "4E 92 15 02 7D 35 11 E2 B6 48 0A 1C 5F 23 D7 90"},
        {"TRAVO product UID", vkittest::bytes16(createTRAVOProductUID(0x01, 0x02)),
         "93 5B 01 02 C4 06 11 E1 A7 2D 0A 1C 5F 23 D7 90"},
        {"STUDIO_DRIVE", vkittest::bytes16(PLOVENIX_MEMORY_STUDIO_DRIVE),
         "4E 92 15 02 7D 35 11 E2 B6 48 0A 1C 5F 23 D7 90"},
    };
    // Both sides are plain byte vectors, so byte 7 counts here, which it would not in a comparison
    // of KLVKey objects.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, hex(c.want)) << c.name;
}

// Fresh UIDs are random (version 4, variant 10) UUIDs, all different, across the refills of the
// per-thread random buffer and in other threads.
TEST(IdentifierTest, DefaultMXFUIDsAreFresh)
{
    std::set<MXFUID> seen;
    // The set is a parameter so that the same checks can run in this thread and in a second one
    // without the two sharing any data.
    auto draw = [](std::set<MXFUID>& into) {
        for (int i = 0; i < 100; ++i) {
            const MXFUID u;
            // The high half of byte 6 holds the UUID version.
            EXPECT_EQ(u.data()[6] >> 4, 4);
            // The top two bits of byte 8 hold the variant; binary 10 is 2.
            EXPECT_EQ(u.data()[8] >> 6, 2);
            // insert() reports false in second when the value is already there, so a repeat within
            // one thread fails at the draw that caused it.
            EXPECT_TRUE(into.insert(u).second);
        }
    };
    draw(seen);
    std::set<MXFUID> other;
    // Only the new thread touches other until join() returns, and only this thread reads it
    // afterwards, so no lock is needed.
    std::thread t([&] { draw(other); });
    t.join();
    // Two threads that started from the same random state would each see a hundred different
    // values. The overlap shows only when the two sets are compared.
    for (const MXFUID& u : other)
        EXPECT_EQ(seen.count(u), 0u);
}

// These bytes end up in files, so the table spells each one out instead of building it with the
// helpers under test.
TEST(DictionaryTest, ConstantsHoldTheirBytes)
{
    struct Case {
        const char* name;
        KLVKey key;
        const char* want;
    } cases[] = {
        {"CLOSED_COMPLETE_HEADER_PARTITION", CLOSED_COMPLETE_HEADER_PARTITION, "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02 04 00"},
        {"COMPLETE_FOOTER_PARTITION", COMPLETE_FOOTER_PARTITION, "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 04 04 00"},
        {"PRIMER", PRIMER, "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 05 01 00"},
        {"RANDOM_INDEX", RANDOM_INDEX, "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 11 01 00"},
        {"PREFACE", PREFACE, "06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 2F 00"},
        {"IDENTIFICATION", IDENTIFICATION, "06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 30 00"},
        {"CONTENT_STORAGE", CONTENT_STORAGE, "06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 18 00"},
        {"INDEX_TABLE_SEGMENT", INDEX_TABLE_SEGMENT, "06 0E 2B 34 02 53 01 01 0D 01 02 01 01 10 01 00"},
        {"OP1A_INTERNAL_STREAMABLE_MULTITRACK", OP1A_INTERNAL_STREAMABLE_MULTITRACK, "06 0E 2B 34 04 01 01 01 0D 01 02 01 01 01 09 00"},
        {"MULTIPLE_ESSENCE", MULTIPLE_ESSENCE, "06 0E 2B 34 04 01 01 03 0D 01 03 01 02 7F 01 00"},
        {"MPEG_ES_FRAME_WRAP", MPEG_ES_FRAME_WRAP, "06 0E 2B 34 04 01 01 02 0D 01 03 01 02 04 60 01"},
        {"AES3_FRAME_WRAP", AES3_FRAME_WRAP, "06 0E 2B 34 04 01 01 01 0D 01 03 01 02 06 03 00"},
        {"ANC_PACKET_FRAME_WRAP", ANC_PACKET_FRAME_WRAP, "06 0E 2B 34 04 01 01 09 0D 01 03 01 02 0E 00 00"},
        {"T47RAW_FRAME_WRAP", T47RAW_FRAME_WRAP, "06 0E 2B 34 04 01 01 06 0E 06 0D 03 02 01 01 00"},
        {"T47RAW_FRAME_WRAP_ELEMENT", T47RAW_FRAME_WRAP_ELEMENT, "06 0E 2B 34 01 02 01 06 0E 06 7F 03 15 01 7F 00"},
        {"SYSTEM_METADATA_KEY", SYSTEM_METADATA_KEY, "06 0E 2B 34 02 05 01 01 0D 01 03 01 04 01 01 00"},
        {"PACKAGE_METADATA_KEY", PACKAGE_METADATA_KEY, "06 0E 2B 34 02 43 01 01 0D 01 03 01 04 01 02 01"},
        {"FILL_ITEM", FILL_ITEM, "06 0E 2B 34 01 01 01 01 03 01 02 10 01 00 00 00"},
        {"MPEG2_422_PROFILE_AT_HIGH_LEVEL_LONG_GOP", MPEG2_422_PROFILE_AT_HIGH_LEVEL_LONG_GOP, "06 0E 2B 34 04 01 01 03 04 01 02 02 01 04 03 00"},
        {"MPEG4_SIMPLE_STUDIO_L5", MPEG4_SIMPLE_STUDIO_L5, "06 0E 2B 34 04 01 01 0B 04 01 02 02 01 20 10 05"},
        {"PREFACE__VERSION", PREFACE__VERSION, "06 0E 2B 34 01 01 01 02 03 01 02 01 05 00 00 00"},
        {"INDEX_TABLE_SEGMENT__BODY_SID", INDEX_TABLE_SEGMENT__BODY_SID, "06 0E 2B 34 01 01 01 04 01 03 04 04 00 00 00 00"},
    };
    // Comparing KLVKey objects would let a wrong version byte through, so both sides are turned
    // into byte vectors first.
    for (const auto& c : cases)
        EXPECT_EQ(bytesOf(c.key), hex(c.want)) << c.name;
    // Byte 7 is part of the stored bytes even though comparisons skip it.
    EXPECT_EQ(FILL_ITEM_STANDARD_KEY[7], 0x02);
    // The two fill keys hold 01 and 02 in byte 7. Which one is written therefore matters, although
    // either is recognised as the other on reading.
    EXPECT_EQ(FILL_ITEM[7], 0x01);
}

// The masks are tested from both sides: what they must accept, and the near misses they must
// refuse. A pattern with one zero byte too many still passes the first kind of check.
TEST(DictionaryTest, AliasesAndMasks)
{
    // An alias must repeat its target down to byte 7, hence bytesOf; operator== would accept an
    // alias with another version byte.
    EXPECT_EQ(bytesOf(PAL_GAMMA), bytesOf(BT470_TRANSFER_CHARACTERISTICS));
    EXPECT_EQ(bytesOf(NTSC_GAMMA), bytesOf(BT709_TRANSFER_CHARACTERISTICS));
    EXPECT_EQ(bytesOf(SMPTE274M_GAMMA), bytesOf(BT709_TRANSFER_CHARACTERISTICS));
    // Here operator== is the point: the stored bytes differ in byte 7 and the keys are still
    // equal.
    EXPECT_EQ(FILL_ITEM, FILL_ITEM_STANDARD_KEY);

    // The HDV pattern is the narrower of the two. The 1080 50i label fits both patterns while the
    // long GOP label fits only the wide one, so code that asks the wide mask first cannot tell the
    // two kinds apart.
    EXPECT_TRUE(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL.matches(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_50I));
    EXPECT_TRUE(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV.matches(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV_1080_50I));
    EXPECT_TRUE(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL.matches(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_LONG_GOP));
    EXPECT_FALSE(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV.matches(MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_LONG_GOP));

    const KLVKeyMask mpeg2Masks[] = {MPEG2_MAIN_PROFILE_AT_MAIN_LEVEL, MPEG2_422_PROFILE_AT_MAIN_LEVEL,
                                     MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL, MPEG2_422_PROFILE_AT_HIGH_LEVEL,
                                     MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL, MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_HDV};
    const KLVKey privateLabels[] = {MPEG2_MAIN_PROFILE_AT_HIGH_LEVEL_LONG_GOP_540,
                                    MPEG2_MAIN_PROFILE_AT_HIGH_1440_LEVEL_LONG_GOP_540,
                                    MPEG2_422_PROFILE_AT_HIGH_LEVEL_LONG_GOP_540, T47RAW_FRAME_WRAP};
    // Four labels against six masks: none of the 24 pairs may match, or a private label would be
    // taken for a standard MPEG-2 one.
    for (const KLVKey& label : privateLabels) {
        for (const KLVKeyMask& mask : mpeg2Masks)
            EXPECT_FALSE(mask.matches(label)) << toString(label);
        // T47RAW_FRAME_WRAP, a wrapping label, matches here too. A match on this mask says only
        // that the label lies in the range the pattern covers, not that it describes a transfer
        // characteristic.
        EXPECT_TRUE(MANUFACTURER_DEFINED_TRANSFER_CHARACTERISTICS.matches(label)) << toString(label);
    }

    // An AES3 frame-wrapped element: eight elements, the fifth.
    const KLVKey sound = key("06.0E.2B.34.01.02.01.01.0D.01.03.01.16.08.03.05");
    EXPECT_TRUE(AES3_FRAME_WRAP_ELEMENT.matches(sound));
    // Of the six sound patterns only one may accept the element, otherwise the wrapping could not
    // be told from the key. Pointers keep the loop on the dictionary's own masks.
    for (const KLVKeyMask* other : {&WAVE_FRAME_WRAP_ELEMENT, &WAVE_CLIP_WRAP_ELEMENT, &AES3_CLIP_WRAP_ELEMENT,
                                    &WAVE_CUSTOM_WRAP_ELEMENT, &AES3_CUSTOM_WRAP_ELEMENT})
        EXPECT_FALSE(other->matches(sound));
    // Besides byte 7, bytes 13 and 15 are open. They hold 08 and 05 in the element above, the
    // values that vary from one stream to another.
    EXPECT_EQ(vkittest::hexText(std::vector<unsigned char>(AES3_FRAME_WRAP_ELEMENT.mask().begin(), AES3_FRAME_WRAP_ELEMENT.mask().end())),
              "FF FF FF FF FF FF FF 00 FF FF FF FF FF 00 FF 00");

    // Bytes 10 and 11 are the two that createNonCodedPropertyKey() fills from its arguments, so
    // every key it builds matches this mask.
    EXPECT_EQ(vkittest::hexText(std::vector<unsigned char>(NON_CODED_PROPERTY.mask().begin(), NON_CODED_PROPERTY.mask().end())),
              "FF FF FF FF FF FF FF 00 FF FF 00 00 FF FF FF FF");
    EXPECT_TRUE(NON_CODED_PROPERTY.matches(MXF_PRIMED_SET_PROPERTIES_ORDER_HINT));
    // Ordinary labels start with 06 where non-coded keys have 9C, so they already fail at byte 0.
    EXPECT_FALSE(NON_CODED_PROPERTY.matches(PREFACE__VERSION));
    EXPECT_FALSE(NON_CODED_PROPERTY.matches(FILL_ITEM));
}

TEST(StoredPrimerTest, TablesHoldTheirEntriesInOrder)
{
    const auto& sstp = VFAMCORE::MPEG4_SSTP::storedPrimer;
    const auto& raw = VFAMCORE::VONQRAW_AES3::storedPrimer;
    // The sizes are asserted, not merely expected, because the fixed indexes below would read past
    // the end of a shorter table.
    ASSERT_EQ(sstp.size(), 107u);
    ASSERT_EQ(raw.size(), 76u);
    EXPECT_EQ(sstp.front().first, 0x0201);
    EXPECT_EQ(sstp.front().second, COMPONENT__DATA_DEFINITION);
    EXPECT_EQ(sstp.back().first, 0x3F0D);
    EXPECT_EQ(sstp.back().second, INDEX_TABLE_SEGMENT__INDEX_DURATION);
    // Index 99 is the last entry before the seven index table tags, which fill 100 to 106.
    EXPECT_EQ(sstp[99].first, 0x800A);
    EXPECT_EQ(sstp[99].second, ESSENCE_DESCRIPTOR__SUB_DESCRIPTORS);
    // The label comparison just above skips byte 7, so the stored 09 has to be checked through the
    // bytes.
    EXPECT_EQ(bytesOf(sstp[99].second), hex("06.0E.2B.34.01.01.01.09.06.01.01.04.06.10.00.00"));

    // Index table segment entries come last in both tables.
    const unsigned short indexTags[] = {0x3F05, 0x3F08, 0x3F09, 0x3F0A, 0x3F0B, 0x3F0C, 0x3F0D};
    // Seven entries from 100 reach the end of the 107-entry table, and seven from 69 the end of
    // the 76-entry one.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sstp[100 + i].first, indexTags[i]);
        EXPECT_EQ(raw[69 + i].first, indexTags[i]);
    }

    // The raw table is the SSTP table less exactly the 31 listed tags, in the same order.
    std::set<unsigned short> extra;
    for (unsigned t = 0x3210; t <= 0x3217; ++t)
        extra.insert(static_cast<unsigned short>(t));
    for (unsigned t = 0x3301; t <= 0x3308; ++t)
        extra.insert(static_cast<unsigned short>(t));
    for (unsigned t = 0x8000; t <= 0x800A; ++t)
        extra.insert(static_cast<unsigned short>(t));
    extra.insert({0x330B, 0x3401, 0x3406, 0x3407});
    // The lists add up to 8 + 8 + 11 + 4 = 31, and 107 - 31 = 76. A tag listed twice would vanish
    // in the set, and this count would reveal it.
    ASSERT_EQ(extra.size(), 31u);
    std::vector<std::pair<unsigned short, KLVKey>> expected;
    for (const auto& e : sstp)
        if (!extra.count(e.first))
            expected.push_back(e);
    // The vectors are compared entry by entry, so order counts as well as content. The labels are
    // compared as KLVKey, so a difference in byte 7 alone would not show here.
    EXPECT_EQ(raw, expected);

    for (const auto* table : {&sstp, &raw}) {
        std::set<unsigned short> tags;
        std::set<KLVKey> labels;
        for (const auto& e : *table) {
            tags.insert(e.first);
            labels.insert(e.second);
        }
        // A repeated tag or label would collapse in its set and make it smaller than the table.
        // Uniqueness both ways lets a tag lead to one label and a label to one tag; labels that
        // differ only in byte 7 count as repeats.
        EXPECT_EQ(tags.size(), table->size());
        EXPECT_EQ(labels.size(), table->size());
    }
}
