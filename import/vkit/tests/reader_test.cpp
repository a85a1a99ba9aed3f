// The element reader: kinds, errors, pieces and skipping.
#include <gtest/gtest.h>

#include "KLVAPI/KLVElement.h"
#include "KLVAPI/KLVErrors.h"
#include "MXFAPI/MXFKeys.h"
#include "test_support.h"
#include "util/assertion.h"

using vkittest::bytesOf;
using vkittest::hex;

namespace {

// What one pass over the input left behind. Without an error the identity keeps its default value.
struct ReadResult {
    std::vector<std::string> events;
    std::string error;
    util::uuid identity;
    // Sizes of the value blocks in order of arrival; stays empty when values are declined.
    std::vector<unsigned long long> pieces;
    // Remains -1 when parsing stopped with an error, since it is set only after the last element.
    std::streampos consumed = -1;
};

// Reads every element of `bytes` through monitor -> recorder.
ReadResult readAll(const std::vector<unsigned char>& bytes, bool accept = true, bool seekable = true)
{
    ReadResult r;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    vkittest::RecordingHandler h;
    h.accept = accept;
    KLVMonitor monitor(h);
    monitor.startStream(true);
    // 0x80 is no valid length form, so the first element is sure to report its form; later ones
    // report only a change.
    unsigned char form = 0x80;
    try {
        // Peeking ends the loop cleanly between elements, while input that breaks off inside one
        // raises a parse error. Empty input gives no elements at all.
        while (in.peek() != std::char_traits<char>::eof()) {
            const KLVKey key = KLVElement::parseKLVKey(in);
            KLVElement::createKLVElement(key, in, monitor, form, monitor.getLocator(), seekable)->parse();
        }
        // The monitor's own count, so tests can check that every byte was accounted for, skipped
        // ones included.
        r.consumed = monitor.getLocator().streampos();
    } catch (const KLVElement::parse_error& e) {
        r.error = e.what();
        r.identity = e.identity();
    }
    // Copied after the catch, so events seen before an error are kept.
    r.events = h.events;
    r.pieces = h.pieces;
    return r;
}

std::vector<unsigned char> join(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Key of an individual item, without length or value; tests append those themselves.
const std::vector<unsigned char> ITEM = hex("06 0E 2B 34 01 01 01 01 0E 01 02 03 04 05 06 07");

} // namespace

TEST(KLVElementTest, BadInputRaisesParseErrors)
{
    // The overrun rows miss by a few bytes. The universal set declares 0x11 = 17 bytes, which the
    // item's key and length use up, leaving its one value byte outside. The variable pack declares
    // 2, but its item needs 1 + 2. The local set declares 4, all taken by tag and length.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        util::uuid identity;
        std::string message;
    } cases[] = {
        {"long form with no octets", join({ITEM, hex("80")}), E_KLV_LENGTH_FORM, "invalid BER long form - 0x80"},
        {"long form with 9 octets", join({ITEM, hex("89")}), E_KLV_LENGTH_FORM, "invalid BER long form - 0x89"},
        {"group coding 6", hex("06 0E 2B 34 02 06 01 01 0D 01 02 01 01 05 01 00 00"), E_KLV_KEY,
         "unimplemented SMPTE KLV coding - 06.0E.2B.34.02.06.01.01.0D.01.02.01.01.05.01.00"},
        {"category 5", hex("06 0E 2B 34 05 01 01 01 0D 01 02 01 01 05 01 00 00"), E_KLV_KEY,
         "unimplemented SMPTE KLV coding - 06.0E.2B.34.05.01.01.01.0D.01.02.01.01.05.01.00"},
        {"no SMPTE key", hex("06 0E 2B 35 01 01 01 01 0D 01 02 01 01 05 01 00 00"), E_KLV_KEY,
         "invalid SMPTE key - 06.0E.2B.35.01.01.01.01.0D.01.02.01.01.05.01.00"},
        {"short key", hex("06 0E 2B 34 01"), E_IOS_FAILURE, "unsuccessful read()"},
        {"short length", join({ITEM, hex("83 00")}), E_IOS_FAILURE, "unsuccessful read()"},
        {"short value", join({ITEM, hex("03 01 02")}), E_IOS_FAILURE, "unsuccessful read()"},
        {"local set type 0x0B", hex("06 0E 2B 34 02 0B 01 01 0D 01 01 01 01 01 2F 00 00"), E_KLV_KEY,
         "invalid local set type - 0x0B"},
        {"variable pack type 0x0C", hex("06 0E 2B 34 02 0C 01 01 0D 01 01 01 01 01 2F 00 00"), E_KLV_KEY,
         "invalid variable length pack type - 0x0C"},
        {"wrapper type 3", hex("06 0E 2B 34 03 03 01 01 0D 01 01 01 01 01 2F 00 00"), E_KLV_KEY,
         "invalid wrapper type - 0x03"},
        {"local item 2 bytes past the set", join({bytesOf(PREFACE), hex("04 3B 05 00 02 01 03")}), E_KLV_LENGTH,
         "incorrect local set length"},
        {"universal set overrun", join({hex("06 0E 2B 34 02 01 01 01 0D 01 01 01 01 01 2F 00 11"), ITEM, hex("01 00")}),
         E_KLV_LENGTH, "incorrect universal set length"},
        {"variable pack overrun", hex("06 0E 2B 34 02 24 01 01 0D 01 01 01 01 01 2F 00 02 02 00 00"), E_KLV_LENGTH,
         "incorrect variable length pack length"},
        {"skip past the end", join({ITEM, hex("05 01")}), E_IOS_FAILURE, "unsuccessful seekg()"},
    };
    for (const auto& c : cases) {
        // This row must decline the value, because only a skipped value takes the seek path; a
        // value that is read would fail with the read() message instead.
        const bool decline = std::string(c.name) == "skip past the end";
        const ReadResult r = readAll(c.bytes, !decline);
        EXPECT_EQ(r.error, c.message) << c.name;
        EXPECT_EQ(r.identity, c.identity) << c.name;
    }
    // The same bytes on a stream that may not seek are skipped by ignore(), which shows in the
    // message.
    const ReadResult notSeekable = readAll(join({ITEM, hex("05 01")}), false, false);
    EXPECT_EQ(notSeekable.error, "unsuccessful ignore()");
}

TEST(KLVElementTest, KindsAndEvents)
{
    const auto bytes = join({
        ITEM, hex("02 AA BB"),                                                          // individual item, short form
        hex("06 0E 2B 34 04 01 01 01 0D 01 02 01 01 01 09 00"),                          // label
        hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 05 01 00 81 01 7F"),                 // fixed pack, 0x81
        hex("06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 2F 00 83 00 00 06 3B 05 00 02 01 03"), // local set
        hex("06 0E 2B 34 02 44 01 01 0D 01 01 01 01 01 2F 00 05 00 01 07 00 00"),        // variable pack
        hex("06 0E 2B 34 03 02 01 01 0D 01 01 01 01 01 2F 00 01 00"),                    // wrapper, not embedded
        hex("06 0E 2B 34 02 01 01 01 0D 01 01 01 01 01 2F 00 12"), ITEM, hex("01 00"),   // universal set
    });
    const ReadResult r = readAll(bytes);
    EXPECT_EQ(r.error, "");
    // Numbers are decimal: form 129 is 0x81, form 131 is 0x83, and local tag 15109 is 0x3B05. The
    // universal set's 18 bytes are a 16-byte key, one length octet and one value byte. A form
    // event appears only when the form differs from the previous element's, so the label and the
    // wrapper have none.
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "setLocator", "startStream", "form 1", "item 2", "/item", "label 0", "/label", "form 129",
                            "fpack 1", "/fpack", "form 131", "lset 1,2 6", "litem 15109 2", "/litem", "/lset",
                            "form 1", "vpack 2 5", "vitem 1", "/vitem", "vitem 0", "/vitem", "/vpack", "wrapper 1",
                            "/wrapper", "uset 18", "item 1", "/item", "/uset"}));
    EXPECT_EQ(static_cast<std::streamoff>(r.consumed), static_cast<std::streamoff>(bytes.size()));
}

TEST(KLVElementTest, LongValuesArriveInBlocks)
{
    // The length octets 03 0D 40 are 3 * 65536 + 3392 = 200000, which gives three full blocks of
    // 65536 and a rest of 3392.
    std::vector<unsigned char> bytes = join({ITEM, hex("83 03 0D 40")});
    bytes.resize(bytes.size() + 200000, 0x5A);
    const ReadResult r = readAll(bytes);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.pieces, (std::vector<unsigned long long>{65536, 65536, 65536, 3392}));
}

TEST(KLVElementTest, DeclinedValuesAreSkippedExactly)
{
    // Seeking and ignoring must give the same events and the same end position.
    for (bool seekable : {true, false}) {
        const auto bytes = join({ITEM, hex("05 01 02 03 04 05"), ITEM, hex("01 09"),
                                 hex("06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 2F 00 83 00 00 06 3B 05 00 02 01 03")});
        const ReadResult r = readAll(bytes, false, seekable);
        EXPECT_EQ(r.error, "");
        // A declined element still gets its start and end events, but the local set's inner item
        // is never reported.
        EXPECT_EQ(r.events, (std::vector<std::string>{"setLocator", "startStream", "form 1", "item 5", "/item",
                                                      "item 1", "/item", "form 131", "lset 1,2 6", "/lset"}));
        EXPECT_TRUE(r.pieces.empty());
        EXPECT_EQ(static_cast<std::streamoff>(r.consumed), static_cast<std::streamoff>(bytes.size()));
    }
}

TEST(KLVElementTest, DeeplyNestedUniversalSetsAreRefused)
{
    // 40 universal sets, each holding the next; the innermost is empty.
    std::vector<unsigned char> bytes;
    const auto key = hex("06 0E 2B 34 02 01 01 01 0D 01 01 01 01 01 2F 00");
    const int depth = 40;
    for (int i = 0; i < depth; ++i) {
        bytes.insert(bytes.end(), key.begin(), key.end());
        // Each set costs 16 key bytes and 4 length bytes, so its length is 20 times the number of
        // sets inside it: 780 for the outermost (octets 00 03 0C), 0 for the innermost.
        const unsigned long long inner = static_cast<unsigned long long>(depth - 1 - i) * 20;
        bytes.push_back(0x83);
        bytes.push_back(static_cast<unsigned char>(inner >> 16));
        bytes.push_back(static_cast<unsigned char>(inner >> 8));
        bytes.push_back(static_cast<unsigned char>(inner));
    }
    const ReadResult r = readAll(bytes);
    EXPECT_EQ(r.identity, E_KLV_KEY);
    EXPECT_NE(r.error.find("universal sets nested too deeply"), std::string::npos);

    // Removing outer sets leaves the inner lengths correct, as a length covers only what lies
    // inside. Exactly MAX_NESTING sets remain and must be accepted, so depth has to stay above
    // that limit.
    bytes.erase(bytes.begin(), bytes.begin() + 20 * (depth - int(KLVElement::MAX_NESTING)));
    EXPECT_EQ(readAll(bytes).error, "");
}

TEST(KLVElementTest, WrapperKeyAndDecoders)
{
    EXPECT_TRUE(KLVWrapper::isDataEmbedded(KLVKey(hex("06 0E 2B 34 03 01 01 01 00 00 00 00 00 00 00 00").data())));
    // A key that is no wrapper breaks the function's precondition, so it raises an assertion
    // failure rather than a parse error.
    EXPECT_THROW(KLVWrapper::isDataEmbedded(FILL_ITEM), util::assertion_failure);
    const auto types = KLVLocalSet::getLocalItemType(PREFACE);
    EXPECT_EQ(types.first, KLVHandler::TAG_2_OCTETS);
    EXPECT_EQ(types.second, KLVHandler::LENGTH_2_OCTETS);
    // The sixth key byte selects the width of the item lengths: 0x64 means four octets here, while
    // the 0x44 pack in KindsAndEvents uses two.
    EXPECT_EQ(KLVVariableLengthPack::getVariableLengthItemType(KLVKey(hex("06 0E 2B 34 02 64 01 01 00 00 00 00 00 00 00 00").data())),
              KLVHandler::LENGTH_4_OCTETS);
}
