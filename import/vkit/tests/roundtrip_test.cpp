// Streams written through the writer chain and read back through the element reader into a
// second writer give the same bytes; the monitors count exactly the stream's length.
#include <gtest/gtest.h>

#include <random>

#include "KLVAPI/KLVCoder.h"
#include "KLVAPI/KLVElement.h"
#include "KLVAPI/KLVFiller.h"
#include "MXFAPI/MXFKeys.h"
#include "test_support.h"

using vkittest::bytesOf;

namespace {

// Builds pseudo-random KLV streams and checks that parsing them back and rewriting them gives the
// same bytes. StreamBuilder draws every choice from one seeded engine; write() calls one() for
// each construct, and one() calls write() again to fill a nested set. readBack() then parses a
// finished stream element by element, feeding the events to a second monitor and writer. The test
// compares both the bytes and the monitors' positions, so an error in either half of the chain
// shows up.
class StreamBuilder {
public:
    explicit StreamBuilder(unsigned seed) : m_rng(seed) {}

    // Writes `count` random constructs on the handler (a monitor in front of a writer).
    void write(KLVHandler& h, int count, int depth = 0)
    {
        for (int i = 0; i < count; ++i)
            one(h, depth);
    }

private:
    // The distribution's bounds are inclusive, hence n - 1: pick(4) gives 0 to 3. n must be at
    // least 1, since 0 would wrap round to the full unsigned range.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }

    std::vector<unsigned char> bytes(std::size_t n)
    {
        std::vector<unsigned char> v(n);
        for (auto& b : v)
            b = static_cast<unsigned char>(pick(256));
        return v;
    }

    // One size in four is 128 to 527, the rest 0 to 127, so both sides of the short form's limit
    // and empty values turn up.
    std::size_t size() { return pick(4) == 0 ? 128 + pick(400) : pick(128); }

    // A long form able to carry every length this builder makes, or the short form.
    unsigned char form(bool shortPossible)
    {
        // Form 1 is the short form, one octet that holds at most 127, so callers pass true just
        // for lengths below 128.
        if (shortPossible && pick(2) == 0)
            return 1;
        // Gives 0x82 to 0x88, which is 2 to 8 octets after the form octet. 0x81 is left out
        // because its single octet ends at 255, less than size() can return.
        return static_cast<unsigned char>(0x82 + pick(7));
    }

    KLVKey key(unsigned char category, unsigned char b5)
    {
        // Bytes 0 to 9 stay fixed and the last six are random. With 0x0E in byte 8 no random key
        // can equal the fill key spelled out in writer_test.cpp, which has 0x03 there.
        KLVKey k = createKLVKey(0x06, 0x0E, 0x2B, 0x34, category, b5, 0x01, 0x01, 0x0E, 0x09, 0, 0, 0, 0, 0, 0);
        for (int i = 10; i < 16; ++i)
            k[i] = static_cast<unsigned char>(pick(256));
        return k;
    }

    void one(KLVHandler& h, int depth)
    {
        static const unsigned char localTypes[] = {0x03, 0x13, 0x1B, 0x23, 0x33, 0x3B,
                                                   0x43, 0x53, 0x5B, 0x63, 0x73, 0x7B};
        static const unsigned char packTypes[] = {0x04, 0x24, 0x44, 0x64};
        // Case 7, the nested set, can be drawn only at depths 0 and 1. At depth 2 pick(7) stops at
        // 6, which ends the recursion.
        switch (pick(depth < 2 ? 8 : 7)) {
        case 0: {
            const auto v = bytes(size());
            // The form has to reach the handler before the item starts, because the length octets
            // are written at the start event. The short form is offered only below 128, since the
            // writer rejects it from there on.
            h.changeBERLengthForm(form(v.size() < 128));
            KLVCoder::codeIndividualItem(h, key(1, 1), v.data(), v.size(), 0);
            break;
        }
        case 1:
            h.startLabel(key(4, 1));
            h.endLabel(key(4, 1));
            break;
        case 2: {
            const auto v = bytes(size());
            h.changeBERLengthForm(form(v.size() < 128));
            KLVCoder::codeFixedLengthPack(h, key(2, 0x05), v, 0);
            break;
        }
        case 3: {
            const KLVKey k = key(2, localTypes[pick(12)]);
            const auto types = KLVLocalSet::getLocalItemType(k);
            // The limits keep each item within its field: pick(255) gives lengths up to 254 for a
            // one-octet length, and pick(256) gives tags up to 255 for a one-octet tag.
            const unsigned maxLength = types.second == KLVHandler::LENGTH_1_OCTET ? 255 : 600;
            const unsigned maxTag = types.first == KLVHandler::TAG_1_OCTET ? 256 : 65536;
            std::vector<std::pair<unsigned, std::vector<unsigned char>>> items;
            for (unsigned n = pick(5); n > 0; --n)
                items.emplace_back(pick(maxTag), bytes(pick(4) == 0 ? pick(maxLength) : pick(20)));
            // The total length is not known here, so only long forms are used. Handler and coder
            // get the same form: a BER item length takes as many octets as the form says, and the
            // set length the coder works out must agree with what the writer emits.
            const unsigned char f = form(false);
            h.changeBERLengthForm(f);
            KLVCoder::codeLocalSet(h, k, items, f);
            break;
        }
        case 4: {
            const KLVKey k = key(2, packTypes[pick(4)]);
            std::vector<std::vector<unsigned char>> items;
            for (unsigned n = pick(5); n > 0; --n)
                items.push_back(bytes(pick(40)));
            const unsigned char f = form(false);
            h.changeBERLengthForm(f);
            KLVCoder::codeVariableLengthPack(h, k, items, f);
            break;
        }
        case 5: {
            const auto v = bytes(size());
            h.changeBERLengthForm(form(v.size() < 128));
            const KLVKey k = key(3, static_cast<unsigned char>(1 + pick(2)));
            // The value is sent only if the start was accepted and there is something to send; the
            // end event follows in either case.
            if (h.startWrapper(k, v.size(), k[5] == 1) && !v.empty())
                h.value(v.data(), v.size());
            h.endWrapper(k);
            break;
        }
        case 6:
            KLVFiller::codeFill(h, size(), form(false));
            break;
        case 7: {
            // The inner constructs are written first to learn the set's length.
            vkittest::WriterChain inner(0x83);
            // The inner chain has its own writer and form, so nested constructs change nothing on
            // h. Up to three are written, possibly none, and their bytes go out below as one
            // value.
            write(inner.monitor, static_cast<int>(pick(4)), depth + 1);
            const auto v = inner.bytes();
            h.changeBERLengthForm(form(v.size() < 128));
            const KLVKey k = key(2, 0x01);
            if (h.startUniversalSet(k, v.size()) && !v.empty())
                h.value(v.data(), v.size());
            h.endUniversalSet(k);
            break;
        }
        }
    }

    std::mt19937 m_rng;
};

// Reads every element of `bytes` into a fresh writer chain; returns the bytes written.
std::vector<unsigned char> readBack(const std::vector<unsigned char>& bytes, bool seekable,
                                    unsigned long long& position)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::ostringstream out;
    GenericKLVWriter writer(out);
    KLVMonitor monitor(writer);
    monitor.startStream(true);
    unsigned char form = 0x80;
    // peek() tests for the end between elements without consuming a byte, so an empty input writes
    // nothing.
    while (in.peek() != std::char_traits<char>::eof()) {
        // The key is read first, because the element is created from it and continues with the
        // stream just behind it.
        const KLVKey key = KLVElement::parseKLVKey(in);
        KLVElement::createKLVElement(key, in, monitor, form, monitor.getLocator(), seekable)->parse();
    }
    monitor.endStream();
    position = static_cast<unsigned long long>(static_cast<std::streamoff>(monitor.getLocator().streampos()));
    return bytesOf(out.str());
}

} // namespace

TEST(RoundTripTest, WrittenStreamsReadBackToTheSameBytes)
{
    // The seed in each message is enough to rebuild the failing stream on its own.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        vkittest::WriterChain chain(0x83);
        StreamBuilder(seed).write(chain.monitor, 12);
        const auto written = chain.bytes();
        ASSERT_EQ(chain.position(), written.size()) << "seed " << seed;
        // The input is a string stream both times; only the flag handed to the elements changes,
        // and the result must not depend on it.
        for (bool seekable : {true, false}) {
            unsigned long long position = 0;
            const auto again = readBack(written, seekable, position);
            ASSERT_EQ(again, written) << "seed " << seed << " seekable " << seekable;
            ASSERT_EQ(position, written.size()) << "seed " << seed;
        }
    }
}
