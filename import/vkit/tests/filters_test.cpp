// Filler, stream padder and monitor: fill lengths, pieces and positions.
#include <gtest/gtest.h>

#include <functional>

#include "KLVAPI/KLVCoder.h"
#include "KLVAPI/KLVFiller.h"
#include "KLVAPI/KLVFillItemKeyMode.h"
#include "MXFAPI/MXFKeys.h"
#include "test_support.h"
#include "util/assertion.h"

using vkittest::bytesOf;
using vkittest::hex;

namespace {

// Drives the fill and position filters with items of known size and checks the bytes and offsets
// that result. Items pass through a filler or padder to a monitor, which counts what the writer
// puts out, and the filler reads that count through the monitor's locator to work out its fill.
// This makes the locator and the length form preconditions for any fill. The key below belongs to
// an arbitrary test item; with a 4-byte length it gives a 20-byte header, the base of the sums in
// this file.
const KLVKey ITEM = createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07);

std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const util::assertion_failure& e) {
        return e.what();
    }
    return "no failure";
}

// filler -> monitor -> writer; the filler takes the monitor's locator.
struct FillChain {
    // Built from top to bottom, each filter on the one before it, so the order of these members
    // has to stay.
    std::ostringstream out;
    GenericKLVWriter writer{out};
    KLVMonitor monitor{writer};
    KLVFiller filler{monitor};

    FillChain()
    {
        // For a plain filler the stream may be opened before the locator is set, because the fill
        // is measured from startFilledItem(). A stream padder needs its locator earlier, since
        // startStream() already begins its region.
        filler.startStream(true);
        filler.setLocator(monitor.getLocator());
        filler.changeBERLengthForm(0x83);
    }
    // An individual item of exactly `total` bytes (total >= 20).
    void item(unsigned long long total)
    {
        // The key and length take 20 bytes. A smaller total would wrap around in this unsigned
        // subtraction and ask for an enormous vector.
        const std::vector<unsigned char> value(total - 20, 0xAB);
        KLVCoder::codeIndividualItem(filler, ITEM, value.data(), value.size(), 0x83);
    }
    unsigned long long position() const
    {
        return static_cast<unsigned long long>(static_cast<std::streamoff>(monitor.getLocator().streampos()));
    }
    std::vector<unsigned char> bytes() const { return bytesOf(out.str()); }
};

} // namespace

TEST(KLVFillerTest, FillLengths)
{
    // A fill item needs at least 20 bytes. After 100 bytes it gets 512 - 100 - 20 = 392, and after
    // 492 an empty value fits exactly. After 493 only 19 are left, so ALIGN goes on to the next
    // boundary: 1024 - 493 - 20 = 511. An item already on the boundary gets no fill, and alignment
    // 0 turns ALIGN off. PAD aims at the padded length itself, so 1000 - 100 - 20 = 880.
    struct Case {
        KLVFiller::FillType type;
        unsigned long long alignment, padded, itemSize;
        long long fillValue; // -1: no fill item
        unsigned long long end;
    } cases[] = {
        {KLVFiller::ALIGN, 512, 0, 100, 392, 512},
        {KLVFiller::ALIGN, 512, 0, 492, 0, 512},
        {KLVFiller::ALIGN, 512, 0, 493, 511, 1024},
        {KLVFiller::ALIGN, 512, 0, 512, -1, 512},
        {KLVFiller::ALIGN, 512, 0, 1024, -1, 1024},
        {KLVFiller::ALIGN, 0, 0, 100, -1, 100},
        {KLVFiller::PAD, 512, 512, 120, 372, 512},
        {KLVFiller::PAD, 512, 512, 492, 0, 512},
        {KLVFiller::PAD, 512, 512, 512, -1, 512},
        {KLVFiller::PAD, 0, 1000, 100, 880, 1000},
    };
    for (const auto& c : cases) {
        FillChain chain;
        chain.filler.setFill(c.type, c.alignment, c.padded);
        chain.filler.startFilledItem();
        chain.item(c.itemSize);
        chain.filler.endFilledItem();
        const auto bytes = chain.bytes();
        EXPECT_EQ(bytes.size(), c.end) << c.itemSize;
        EXPECT_EQ(chain.position(), c.end) << c.itemSize;
        // The size check above already proves that nothing follows the item, and there is no fill
        // header to read.
        if (c.fillValue < 0)
            continue;
        ASSERT_GE(bytes.size(), c.itemSize + 20);
        const std::vector<unsigned char> fillKey(bytes.begin() + c.itemSize, bytes.begin() + c.itemSize + 16);
        EXPECT_EQ(KLVKey(fillKey.data()), FILL_ITEM);
        const unsigned long long len = (bytes[c.itemSize + 17] << 16) | (bytes[c.itemSize + 18] << 8) | bytes[c.itemSize + 19];
        EXPECT_EQ(bytes[c.itemSize + 16], 0x83);
        EXPECT_EQ(len, static_cast<unsigned long long>(c.fillValue)) << c.itemSize;
    }
}

TEST(KLVFillerTest, Failures)
{
    {
        FillChain chain;
        chain.filler.setFill(KLVFiller::PAD, 512, 512);
        chain.filler.startFilledItem();
        // Again 19 bytes are left, but PAD has a fixed target and cannot move on to 1024 as ALIGN
        // does, so it fails.
        chain.item(493);
        EXPECT_EQ(failure([&] { chain.filler.endFilledItem(); }), "assertion failure: achievable padded length");
    }
    {
        FillChain chain;
        EXPECT_EQ(failure([&] { chain.filler.setFill(KLVFiller::PAD, 512, 1000); }),
                  "assertion failure: padded length is multiple of alignment");
        // With an alignment of 0 there is no multiple to keep to, and the same 1000 is accepted.
        chain.filler.setFill(KLVFiller::PAD, 0, 1000);
        EXPECT_EQ(chain.filler.getPaddedLength(), 1000u);
        EXPECT_EQ(failure([&] { chain.filler.endFilledItem(); }), "assertion failure: in filled item");
        chain.filler.startFilledItem();
        EXPECT_EQ(failure([&] { chain.filler.startFilledItem(); }), "assertion failure: not in filled item");
    }
    {
        // Without a locator there is no start position to measure from, and without a handler
        // there is nowhere to send the stream.
        KLVFiller lonely;
        EXPECT_EQ(failure([&] { lonely.startFilledItem(); }), "assertion failure: locator is present");
        EXPECT_EQ(failure([&] { lonely.startStream(true); }), "assertion failure: handler is present");
    }
    {
        // No BER form ever set on the filler: its own fill cannot be sized.
        std::ostringstream out;
        GenericKLVWriter writer(out);
        KLVMonitor monitor(writer);
        KLVFiller filler(monitor);
        filler.startStream(true);
        filler.setLocator(monitor.getLocator());
        // The form goes straight to the monitor, and so does the item below, so the filler never
        // learns it although the output is well formed.
        monitor.changeBERLengthForm(0x83);
        filler.setFill(KLVFiller::ALIGN, 512, 0);
        filler.startFilledItem();
        KLVCoder::codeIndividualItem(monitor, ITEM, nullptr, 0, 0x83);
        EXPECT_EQ(failure([&] { filler.endFilledItem(); }), "assertion failure: valid BER length form");
    }
}

TEST(KLVFillerTest, LongFillsGoInPiecesOf4096)
{
    vkittest::RecordingHandler h;
    KLVFiller::codeFill(h, 10000, 0x83);
    // 10000 = 4096 + 4096 + 1808: full pieces first, then the remainder.
    EXPECT_EQ(h.pieces, (std::vector<unsigned long long>{4096, 4096, 1808}));
    // The length form is announced before the fill item, here 0x83 printed in decimal.
    EXPECT_EQ(h.events.front(), "form 131");
    h.pieces.clear();
    // A zero-length fill has no value bytes to hand over, so no piece is sent, not even an empty
    // one.
    KLVFiller::codeFill(h, 0, 0x83);
    EXPECT_TRUE(h.pieces.empty());
}

TEST(KLVFillerTest, EndStreamForgetsTheLocator)
{
    FillChain chain;
    // A filler used for another stream must therefore be given a locator again.
    chain.filler.endStream();
    EXPECT_EQ(failure([&] { chain.filler.getLocator(); }), "assertion failure: locator is present");
}

TEST(KLVStreamPadderTest, AlignsTheWholeStreamWithModeTwoFillKeys)
{
    std::ostringstream out;
    // The mode belongs to the output stream, not to the writer or the padder, and selects the fill
    // key that appears in the bytes below.
    setKLVFillItemKeyMode(out, 2);
    GenericKLVWriter writer(out);
    KLVMonitor monitor(writer);
    KLVStreamPadder padder(monitor);
    padder.setLocator(monitor.getLocator());
    padder.changeBERLengthForm(0x83);
    padder.setFill(KLVFiller::ALIGN, 512, 512);
    // Opens the filled region, which endStream() closes, so the locator, form and fill must
    // already be set.
    padder.startStream(true);
    const std::vector<unsigned char> value(80, 1);
    KLVCoder::codeIndividualItem(padder, ITEM, value.data(), value.size(), 0x83);
    padder.endStream();
    const auto bytes = bytesOf(out.str());
    ASSERT_EQ(bytes.size(), 512u);
    // The item ends at 20 + 80 = 100, leaving 512 - 100 - 20 = 392 (188) for the fill value. Mode
    // 2 shows in the eighth key byte, which is 02.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 100, bytes.begin() + 120),
              hex("06 0E 2B 34 01 01 01 02 03 01 02 10 01 00 00 00 83 00 01 88"));
    EXPECT_EQ(static_cast<std::streamoff>(monitor.getLocator().streampos()), 512);
}

TEST(KLVMonitorTest, CountsWhatTheEventsWrite)
{
    vkittest::WriterChain chain;
    const unsigned char data[3] = {1, 2, 3};
    KLVCoder::codeIndividualItem(chain.monitor, ITEM, data, 3, 0x83);
    EXPECT_EQ(chain.position(), 23u);
    // Lengths now take one octet, so the monitor has to follow the new form to keep its count
    // right.
    chain.monitor.changeBERLengthForm(1);
    KLVCoder::codeLocalSet(chain.monitor, createKLVKey(0x06, 0x0E, 0x2B, 0x34, 0x02, 0x13, 1, 1, 0x0E, 0, 0, 0, 0, 0, 0, 1),
                           {{1, {1}}, {2, {}}}, 1);
    chain.monitor.startLabel(ITEM);
    chain.monitor.endLabel(ITEM);
    // Compared with the real output size instead of a fixed number, so the count is checked across
    // sets and labels too.
    EXPECT_EQ(chain.position(), chain.bytes().size());
    EXPECT_EQ(chain.monitor.getBERLengthOctets(), 1);
    // Sets the count back to zero; bytes already written stay in the output.
    chain.monitor.reset();
    EXPECT_EQ(chain.position(), 0u);

    KLVMonitor fresh;
    EXPECT_EQ(failure([&] { fresh.getBERLengthOctets(); }), "assertion failure: BER length form has been reported");
    vkittest::RecordingHandler h;
    KLVMonitor m(h);
    EXPECT_EQ(failure([&] { m.startStream(false); }), "assertion failure: accurate monitoring is possible");
}

TEST(KLVMonitorTest, DeclinedValuesCountAtTheirEnd)
{
    vkittest::RecordingHandler h;
    h.accept = false;
    KLVMonitor monitor(h);
    monitor.startStream(true);
    EXPECT_EQ(h.events.front(), "setLocator");
    monitor.changeBERLengthForm(0x83);
    // The handler declines the value, so no value bytes will arrive. Only the 20 bytes of key and
    // length count at this point.
    EXPECT_FALSE(monitor.startIndividualItem(ITEM, 50));
    EXPECT_EQ(static_cast<std::streamoff>(monitor.getLocator().streampos()), 20);
    monitor.endIndividualItem(ITEM);
    // The end event adds the 50 bytes announced at the start, 20 + 50 = 70, so later positions
    // stay right even though the monitor never saw the value.
    EXPECT_EQ(static_cast<std::streamoff>(monitor.getLocator().streampos()), 70);
}
