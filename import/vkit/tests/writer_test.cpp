// The generic writer's byte rules and the coder's event sequences.
#include <gtest/gtest.h>

#include <functional>

#include "KLVAPI/GenericKLVWriter.h"
#include "KLVAPI/KLVCoder.h"
#include "KLVAPI/KLVFillItemKeyMode.h"
#include "MXFAPI/MXFKeys.h"
#include "test_support.h"
#include "util/assertion.h"

using vkittest::bytesOf;
using vkittest::hex;

namespace {

// Pins down the bytes GenericKLVWriter emits, the preconditions it enforces and the events
// KLVCoder produces. Writer tests drive a started writer directly through Written, set a BER form
// and then start a construct. Coder tests go through a monitor and writer chain, or a recording
// handler when the events matter more than the bytes. failure() turns a broken precondition into
// its text, so tests compare the exact condition and not merely that something was thrown.
const KLVKey ITEM = createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07);
// Used below with tag and length types that do not belong to 0x53 as well; the writer takes the
// widths from the arguments of startLocalSet, not from the key.
const KLVKey LOCAL_SET_2_2 = PREFACE; // byte 5 = 0x53

// Returns the assertion text, or "no failure" so that a missing exception shows up as a readable
// mismatch. Exceptions of other types pass through and fail the test.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const util::assertion_failure& e) {
        return e.what();
    }
    return "no failure";
}

struct Written {
    std::ostringstream out;
    GenericKLVWriter writer{out};
    // Starts the stream but sets no BER form, so that tests can choose one or check what happens
    // without it.
    Written() { writer.startStream(true); }
    std::vector<unsigned char> bytes() const { return bytesOf(out.str()); }
    std::vector<unsigned char> tail(std::size_t n) const
    {
        // One local copy is needed because both iterators must come from the same vector, and
        // bytes() returns a new one per call. std::min stops n from reaching back before the
        // beginning.
        auto b = bytes();
        return std::vector<unsigned char>(b.end() - static_cast<std::ptrdiff_t>(std::min(n, b.size())), b.end());
    }
};

} // namespace

TEST(GenericKLVWriterTest, BERLengthsByForm)
{
    // A long form writes its own octet and then as many length octets as its low digit says,
    // padded with leading zeros: 300 is 0x12C, so 0x83 gives 83 00 01 2C. Form 1 writes the length
    // itself as the only octet. Several cases use the largest length their form can hold.
    struct Case {
        unsigned char form;
        unsigned long long length;
        const char* want; // the length octets after the key
    } cases[] = {
        {0x83, 300, "83 00 01 2C"},
        {0x83, 0, "83 00 00 00"},
        {0x83, 0xFFFFFF, "83 FF FF FF"},
        {0x81, 255, "81 FF"},
        {0x84, 0x01020304, "84 01 02 03 04"},
        {0x88, 0xFFFFFFFFFFFFFFFFULL, "88 FF FF FF FF FF FF FF FF"},
        {1, 16, "10"},
        {1, 127, "7F"},
    };
    for (const auto& c : cases) {
        Written w;
        w.writer.changeBERLengthForm(c.form);
        EXPECT_TRUE(w.writer.startIndividualItem(ITEM, c.length));
        // Everything behind the 16-byte key is compared, so surplus octets would be noticed too.
        EXPECT_EQ(w.tail(w.bytes().size() - 16), hex(c.want)) << int(c.form) << " " << c.length;
    }
}

TEST(GenericKLVWriterTest, Failures)
{
    // Each case runs on a writer that is already started, which is why "started twice" makes only
    // one call. The lengths lie just past a limit: 128 for the short form, 0x1000000 for three
    // octets, 256 for one octet, 2^31 for a single value. In the last case only one byte stands
    // behind the pointer, so the length has to be refused before any data is read.
    struct Case {
        const char* name;
        std::function<void(GenericKLVWriter&)> run;
        const char* text;
    } cases[] = {
        {"no form yet", [](GenericKLVWriter& w) { w.startIndividualItem(ITEM, 1); }, "long form"},
        {"form 0x80", [](GenericKLVWriter& w) { w.changeBERLengthForm(0x80); }, "valid form"},
        {"form 0", [](GenericKLVWriter& w) { w.changeBERLengthForm(0); }, "valid form"},
        {"form 0x89", [](GenericKLVWriter& w) { w.changeBERLengthForm(0x89); w.startFixedLengthPack(ITEM, 1); }, "valid long form"},
        {"short form 128", [](GenericKLVWriter& w) { w.changeBERLengthForm(1); w.startIndividualItem(ITEM, 128); }, "valid short form length"},
        {"0x83 too long", [](GenericKLVWriter& w) { w.changeBERLengthForm(0x83); w.startIndividualItem(ITEM, 0x1000000); }, "enough subsequent octets"},
        {"item length type 1, 256", [](GenericKLVWriter& w) { w.changeBERLengthForm(0x83); w.startLocalSet(LOCAL_SET_2_2, 0, KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_1_OCTET); w.startLocalItem(0x3C0A, 256); }, "enough octets"},
        {"1-octet tag 0x100", [](GenericKLVWriter& w) { w.changeBERLengthForm(0x83); w.startLocalSet(LOCAL_SET_2_2, 0, KLVHandler::TAG_1_OCTET, KLVHandler::LENGTH_2_OCTETS); w.startLocalItem(0x100, 1); }, "enough octets"},
        {"started twice", [](GenericKLVWriter& w) { w.startStream(true); }, "has not started"},
        {"value too long", [](GenericKLVWriter& w) { static const unsigned char b = 0; w.value(&b, 1ULL << 31); }, "valid streamsize"},
    };
    for (const auto& c : cases) {
        // A new writer for each case keeps a form or set from one case out of the next.
        Written w;
        EXPECT_EQ(failure([&] { c.run(w.writer); }), std::string("assertion failure: ") + c.text) << c.name;
    }

    std::ostringstream out;
    GenericKLVWriter writer(out);
    EXPECT_EQ(failure([&] { writer.startStream(false); }), "assertion failure: unbuffered output is possible");
    // The refused start above must leave the writer unstarted, so a label is still rejected.
    EXPECT_EQ(failure([&] { writer.startLabel(ITEM); }), "assertion failure: has started");
}

TEST(GenericKLVWriterTest, LabelsNeedNoForm)
{
    Written w;
    // A label is a bare key with no length field, so no BER form has to be set first.
    w.writer.startLabel(ITEM);
    w.writer.endLabel(ITEM);
    EXPECT_EQ(w.bytes(), bytesOf(ITEM));
}

TEST(GenericKLVWriterTest, LocalItemAndEmptyValue)
{
    Written w;
    w.writer.changeBERLengthForm(0x83);
    // The declared set length of 8 is written as given; the writer does not compare it with the 16
    // octets announced for the item.
    w.writer.startLocalSet(LOCAL_SET_2_2, 8, KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_2_OCTETS);
    w.writer.startLocalItem(0x3C0A, 16);
    EXPECT_EQ(w.tail(4), hex("3C 0A 00 10"));
    const std::size_t before = w.bytes().size();
    // A null pointer is allowed with length 0: nothing is written and the stream stays good.
    w.writer.value(nullptr, 0);
    EXPECT_EQ(w.bytes().size(), before);
    EXPECT_TRUE(w.out.good());
}

TEST(GenericKLVWriterTest, FillKeysTakeTheStreamsMode)
{
    const KLVKey fillV9 = createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00);
    struct Case {
        int mode; // -1: never set
        bool fixedPack;
        unsigned char wantByte7;
    } cases[] = {{-1, false, 0x09}, {0, false, 0x09}, {2, false, 0x02}, {2, true, 0x09}, {5, false, 0x05}};
    for (const auto& c : cases) {
        std::ostringstream out;
        // The mode belongs to the output stream, not to the writer, so it can be set before a
        // writer exists.
        if (c.mode >= 0)
            setKLVFillItemKeyMode(out, static_cast<unsigned char>(c.mode));
        GenericKLVWriter writer(out);
        writer.startStream(true);
        writer.changeBERLengthForm(0x83);
        if (c.fixedPack)
            writer.startFixedLengthPack(fillV9, 0);
        else
            writer.startIndividualItem(fillV9, 0);
        EXPECT_EQ(static_cast<unsigned char>(out.str()[7]), c.wantByte7) << c.mode << c.fixedPack;
    }
    // The mode is read again at the first fill item after each start.
    std::ostringstream out;
    GenericKLVWriter writer(out);
    writer.startStream(true);
    writer.changeBERLengthForm(0x83);
    writer.startIndividualItem(FILL_ITEM, 0);
    // Too late for this run: the first fill item has already fixed the mode, so the second keeps
    // 0x01. Only the item after the restart takes the 2.
    setKLVFillItemKeyMode(out, 2);
    writer.startIndividualItem(FILL_ITEM, 0);
    writer.endStream();
    writer.startStream(true);
    // The BER form survives the restart; without one this call would fail.
    writer.startIndividualItem(FILL_ITEM, 0);
    const std::string s = out.str();
    EXPECT_EQ(s[7], 0x01);
    // Each empty fill item takes 20 bytes, 16 for the key and 4 for the length, so byte 7 of the
    // next keys is at 27 and 47.
    EXPECT_EQ(s[20 + 7], 0x01);
    EXPECT_EQ(s[40 + 7], 0x02);
    EXPECT_EQ(getKLVFillItemKeyMode(out), 2);
    std::ostringstream fresh;
    EXPECT_EQ(getKLVFillItemKeyMode(fresh), 0);
}

TEST(KLVCoderTest, OctetCounts)
{
    EXPECT_EQ(KLVCoder::getBERLengthOctets(1), 1);
    EXPECT_EQ(KLVCoder::getBERLengthOctets(0x83), 4);
    // The count is the form octet plus its low digit, 1 + 9 = 10 here. This helper counts 0x89
    // although the writer refuses to write it.
    EXPECT_EQ(KLVCoder::getBERLengthOctets(0x89), 10);
    EXPECT_EQ(failure([] { KLVCoder::getBERLengthOctets(0x80); }), "assertion failure: valid BER length form");
    EXPECT_EQ(KLVCoder::getTagOctets(KLVHandler::TAG_4_OCTETS), 4);
    EXPECT_EQ(failure([] { KLVCoder::getTagOctets(static_cast<KLVHandler::TagType>(3)); }), "assertion failure: valid tag type");
    EXPECT_EQ(KLVCoder::getFixedLengthOctets(KLVHandler::LENGTH_4_OCTETS), 4);
    // A BER length has no fixed width; getLengthOctets below takes the form as well and can answer
    // for it.
    EXPECT_EQ(failure([] { KLVCoder::getFixedLengthOctets(KLVHandler::LENGTH_BER); }), "assertion failure: valid length type");
    EXPECT_EQ(KLVCoder::getLengthOctets(KLVHandler::LENGTH_BER, 0x83), 4);
    EXPECT_EQ(KLVCoder::getLengthOctets(KLVHandler::LENGTH_2_OCTETS, 0x83), 2);
}

TEST(KLVCoderTest, WholeConstructs)
{
    vkittest::WriterChain chain;
    const unsigned char data[] = {1, 2, 3};
    KLVCoder::codeIndividualItem(chain.monitor, ITEM, data, 3, 0x83);
    KLVCoder::codeFixedLengthPack(chain.monitor, PRIMER, {9, 8}, 0x83);
    // The set length counts tags, item lengths and values: (2 + 2 + 2) + (2 + 2 + 0) = 10, which
    // is the 0A expected below. An empty item still takes its four octets.
    KLVCoder::codeLocalSet(chain.monitor, PREFACE, {{0x3B05, {0x01, 0x03}}, {0x3C0A, {}}}, 0x83);
    KLVCoder::codeLocalSet(chain.monitor, IDENTIFICATION, {}, 0x83);
    const KLVKey vpack = createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x44, 0x01, 0x01, 0x0E, 0, 0, 0, 0, 0, 0, 0);
    // Items in this pack have a length but no tag: (2 + 1) + (2 + 0) = 5.
    KLVCoder::codeVariableLengthPack(chain.monitor, vpack, {{7}, {}}, 0x83);

    std::vector<unsigned char> want = bytesOf(ITEM);
    for (auto b : hex("83 00 00 03 01 02 03"))
        want.push_back(b);
    for (auto b : bytesOf(PRIMER))
        want.push_back(b);
    for (auto b : hex("83 00 00 02 09 08"))
        want.push_back(b);
    for (auto b : bytesOf(PREFACE))
        want.push_back(b);
    for (auto b : hex("83 00 00 0A 3B 05 00 02 01 03 3C 0A 00 00"))
        want.push_back(b);
    for (auto b : bytesOf(IDENTIFICATION))
        want.push_back(b);
    for (auto b : hex("83 00 00 00"))
        want.push_back(b);
    for (auto b : bytesOf(vpack))
        want.push_back(b);
    for (auto b : hex("83 00 00 05 00 01 07 00 00"))
        want.push_back(b);
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(vkittest::hexText(chain.bytes()), vkittest::hexText(want));
    EXPECT_EQ(chain.position(), want.size());
}

TEST(KLVCoderTest, BadSetKeyFailsBeforeAnyByte)
{
    vkittest::WriterChain chain;
    // Byte 5 is the 0x53 of a local set, but byte 4 is 0x01 instead of 0x02, so a check of byte 5
    // alone would let this key through.
    const KLVKey notASet = createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x53, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(failure([&] { KLVCoder::codeLocalSet(chain.monitor, notASet, {}, 0x83); }),
              "assertion failure: valid local set key");
    EXPECT_EQ(failure([&] { KLVCoder::codeVariableLengthPack(chain.monitor, notASet, {}, 0x83); }),
              "assertion failure: valid variable length pack key");
    // The key must be checked before the start event, otherwise a partial construct would be left
    // in the output.
    EXPECT_TRUE(chain.bytes().empty());
}

TEST(KLVCoderTest, DeclinedStartsSendNoValue)
{
    vkittest::RecordingHandler h;
    h.accept = false;
    const unsigned char data[] = {1, 2, 3};
    KLVCoder::codeIndividualItem(h, ITEM, data, 3, 0x83);
    KLVCoder::codeLocalSet(h, PREFACE, {{0x3B05, {1, 3}}}, 0x83);
    // A declined start still gets its matching end, and the items of a declined set are not
    // started at all. No form event appears either: the form argument only serves the coder's
    // length arithmetic here, so callers set the handler's form themselves.
    EXPECT_EQ(h.events, (std::vector<std::string>{"item 3", "/item", "lset 1,2 6", "/lset"}));
    EXPECT_EQ(h.valueBytes, 0u);
}
