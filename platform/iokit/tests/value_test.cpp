// Property values: kinds, equality, and the byte form the control socket carries.
#include "OSValue.h"

#include <gtest/gtest.h>

namespace {

// Checks property values in three steps: reading and comparing them, turning them into bytes and
// back, and refusing bytes that are not well formed. The dictionary built here is the sample for
// the first two; it nests a dictionary and an array and mixes number widths, so one round trip
// covers them together. The last test feeds hand-written byte strings to the decoder and compares
// the reason it reports.
OSValue mediaProperties()
{
    return OSValue::dictionary({
        {"BSD Name", OSValue::string("disk2")},
        {"Mount Status", OSValue::number(0x80000010, 32)},
        {"Medium Type", OSValue::number(3, 8)},
        {"Writable", OSValue::boolean(false)},
        {"Unique ID", OSValue::data("MQC83\0\x01", 7)},
        {"IOMediaIcon", OSValue::dictionary({{"CFBundleIdentifier", OSValue::string("com.vonq.scsi.QX-T7")},
                                             {"IOBundleResourceFile", OSValue::string("mac.icns")}})},
        {"Sizes", OSValue::array({OSValue::number(512, 64), OSValue::number(0, 16)})},
    });
}

TEST(Value, KindsAccessorsAndEquality)
{
    const OSValue v = mediaProperties();
    EXPECT_EQ(*v.get("BSD Name")->getString(), "disk2");
    EXPECT_EQ(v.get("Mount Status")->getNumber(), 0x80000010u);
    EXPECT_EQ(v.get("Medium Type")->numberBits(), 8u);
    EXPECT_EQ(v.get("Writable")->getBoolean(), false);
    // The data holds a zero byte in sixth place; a size of 7 shows that the given length counts,
    // not the end of a C string.
    EXPECT_EQ(v.get("Unique ID")->getData()->size(), 7u);
    EXPECT_EQ(v.get("Sizes")->getArray()->size(), 2u);
    EXPECT_EQ(v.get("Missing"), nullptr);
    // Asking for the wrong kind is not an error: number access gives nullopt and dictionary access
    // a null pointer.
    EXPECT_EQ(v.get("BSD Name")->getNumber(), std::nullopt);
    EXPECT_EQ(v.get("BSD Name")->getDictionary(), nullptr);
    // 0x1FF needs nine bits; only the low eight are kept, which leaves 0xFF.
    EXPECT_EQ(OSValue::number(0x1FF, 8).getNumber(), 0xFFu) << "a number keeps to its width";
    EXPECT_EQ(OSValue::number(7, 8), OSValue::number(7, 32)) << "numbers compare by value";
    EXPECT_NE(OSValue::number(1), OSValue::boolean(true));
    EXPECT_NE(OSValue::string("1"), OSValue::data("1", 1));
    EXPECT_EQ(v, mediaProperties());
}

TEST(Value, ByteFormIsExactAndRoundTrips)
{
    const OSValue small = OSValue::dictionary({{"A", OSValue::number(2, 8)}, {"B", OSValue::boolean(true)}});
    // Counts and lengths are four bytes, low byte first. Keys carry a length but no tag, and a
    // number takes eight value bytes whatever its width, so the 8-bit 2 is 'N', 8, 2 and seven
    // zeros.
    const std::vector<uint8_t> want = {'D', 2, 0, 0, 0,                              // two entries
                                       1,   0, 0, 0, 'A', 'N', 8, 2, 0, 0, 0, 0, 0, 0, 0, // "A" = 8-bit 2
                                       1,   0, 0, 0, 'B', 'B', 1};                  // "B" = true
    EXPECT_EQ(small.encode(), want);

    const OSValue big = mediaProperties();
    const auto bytes = big.encode();
    auto back = OSValue::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, big);
    // Equality ignores the width of numbers, so the comparison above would not notice a lost
    // width.
    EXPECT_EQ(back->get("Medium Type")->numberBits(), 8u);
    EXPECT_TRUE(OSValue::array({OSValue()}).encode().empty()) << "no byte form for a missing value";
}

TEST(Value, MalformedBytesAreRefusedWithAReason)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> deep;
    // Both ends of the loop count, so this opens kMaxDepth + 2 arrays of one element each, around
    // a final boolean that is itself well formed. Only the depth can be the cause of refusal.
    for (int i = 0; i <= OSValue::kMaxDepth + 1; ++i)
        deep.insert(deep.end(), {'A', 1, 0, 0, 0});
    deep.insert(deep.end(), {'B', 0});
    // Reasons are compared word for word, so rewording a decoder message breaks this table. In
    // "number past its width" the value bytes 0, 1 make 256, one more than 8 bits can hold.
    const std::vector<Case> cases = {
        {"empty", {}, "truncated"},
        {"unknown tag", {'Z'}, "unknown tag"},
        {"string cut short", {'S', 5, 0, 0, 0, 'a', 'b'}, "truncated"},
        {"huge count", {'A', 0xFF, 0xFF, 0xFF, 0xFF, 'B', 0}, "count larger than the input"},
        {"huge data length", {'X', 0xFF, 0xFF, 0xFF, 0x7F}, "truncated"},
        {"number width", {'N', 12, 0, 0, 0, 0, 0, 0, 0, 0}, "bad number width"},
        {"number past its width", {'N', 8, 0, 1, 0, 0, 0, 0, 0, 0}, "number wider than its width"},
        {"boolean 2", {'B', 2}, "bad boolean"},
        {"trailing bytes", {'B', 1, 0}, "trailing bytes"},
        {"key twice", {'D', 2, 0, 0, 0, 1, 0, 0, 0, 'k', 'B', 0, 1, 0, 0, 0, 'k', 'B', 1}, "a key given twice"},
        {"nested too deeply", deep, "nested too deeply"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a reason left by one case cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(OSValue::decode(c.bytes.data(), c.bytes.size(), &error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
    }
}

} // namespace
