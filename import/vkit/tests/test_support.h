// Helpers shared by the kit's tests: hex byte strings, a writer chain over a string stream, and a
// handler that records the events it sees.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "KLVAPI/GenericKLVWriter.h"
#include "KLVAPI/KLVMonitor.h"

namespace vkittest {

// "06 0E 2B" or "06.0E.2B" -> bytes
inline std::vector<unsigned char> hex(const std::string& text)
{
    // All hex digits are gathered first and paired afterwards, so separators may stand anywhere. A
    // "0x" prefix does not work, because its 0 counts as a digit.
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // Writing the test as i + 1 < size() avoids an underflow on empty text and drops an unpaired
    // last digit.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Each char converts modulo 256, so a negative char such as -125 becomes 0x83.
inline std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

inline std::vector<unsigned char> bytesOf(const KLVKey& key)
{
    return std::vector<unsigned char>(key.bytes().begin(), key.bytes().end());
}

// Any 16-byte value with bytes() (MXFUID, util::uuid, masks).
template <class T>
std::vector<unsigned char> bytes16(const T& value)
{
    const auto& b = value.bytes();
    return std::vector<unsigned char>(b.begin(), b.end());
}

inline std::string hexText(const std::vector<unsigned char>& bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        // Two digits, a space and the terminating zero fill the four chars of b exactly.
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    // Removes the space after the last byte. The test is needed because pop_back() on an empty
    // string is undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// A writer on a string stream with a monitor in front of it, started with the given BER form.
struct WriterChain {
    // Members are constructed in the order declared, and each of the next two is built on the one
    // before it, so the order must stay.
    std::ostringstream out;
    GenericKLVWriter writer{out};
    KLVMonitor monitor{writer};

    explicit WriterChain(unsigned char form = 0x83)
    {
        // The writer refuses start events before startStream, and it refuses startStream(false) on
        // a string stream, hence true.
        monitor.startStream(true);
        monitor.changeBERLengthForm(form);
    }
    std::vector<unsigned char> bytes() const { return bytesOf(out.str()); }
    unsigned long long position() const
    {
        // This is the monitor's own count, not the size of `out`, so comparing it with
        // bytes().size() tests the monitor.
        return static_cast<unsigned long long>(static_cast<std::streamoff>(monitor.getLocator().streampos()));
    }
};

// Records every event as a short text; start events answer `accept`.
class RecordingHandler : public KLVHandler {
public:
    // value() adds no entry here; it shows only in valueBytes and pieces.
    std::vector<std::string> events;
    // With false, a start event is still recorded, but the caller is told to skip the content.
    bool accept = true;
    unsigned long long valueBytes = 0;
    // One length per value() call, which shows how a value was split, while valueBytes holds the
    // sum.
    std::vector<unsigned long long> pieces;

    void setLocator(const Locator&) override { events.push_back("setLocator"); }
    void startStream(bool) override { events.push_back("startStream"); }
    void endStream() override { events.push_back("endStream"); }
    // The form is printed in decimal: 0x83 is recorded as "form 131".
    void changeBERLengthForm(unsigned char form) override { events.push_back("form " + std::to_string(form)); }
    bool startIndividualItem(const KLVKey&, unsigned long long l) override { return start("item", l); }
    void endIndividualItem(const KLVKey&) override { events.push_back("/item"); }
    bool startLabel(const KLVKey&) override { return start("label", 0); }
    void endLabel(const KLVKey&) override { events.push_back("/label"); }
    bool startUniversalSet(const KLVKey&, unsigned long long l) override { return start("uset", l); }
    void endUniversalSet(const KLVKey&) override { events.push_back("/uset"); }
    bool startLocalSet(const KLVKey&, unsigned long long l, TagType t, LengthType lt) override
    {
        // The enumerators are printed as numbers, so two-octet tags and two-octet lengths with
        // length 6 give "lset 1,2 6".
        return start("lset " + std::to_string(t) + "," + std::to_string(lt), l);
    }
    void endLocalSet(const KLVKey&) override { events.push_back("/lset"); }
    bool startLocalItem(unsigned tag, unsigned long long l) override
    {
        // Tags are decimal too: tag 0x3B05 with length 2 gives "litem 15109 2".
        return start("litem " + std::to_string(tag), l);
    }
    void endLocalItem(unsigned) override { events.push_back("/litem"); }
    bool startFixedLengthPack(const KLVKey&, unsigned long long l) override { return start("fpack", l); }
    void endFixedLengthPack(const KLVKey&) override { events.push_back("/fpack"); }
    bool startVariableLengthPack(const KLVKey&, unsigned long long l, LengthType lt) override
    {
        return start("vpack " + std::to_string(lt), l);
    }
    void endVariableLengthPack(const KLVKey&) override { events.push_back("/vpack"); }
    bool startVariableLengthItem(unsigned long long l) override { return start("vitem", l); }
    void endVariableLengthItem() override { events.push_back("/vitem"); }
    bool startWrapper(const KLVKey&, unsigned long long l, bool e) override
    {
        return start(e ? "wrapper embedded" : "wrapper", l);
    }
    void endWrapper(const KLVKey&) override { events.push_back("/wrapper"); }
    void value(const unsigned char*, unsigned long long l) override
    {
        valueBytes += l;
        pieces.push_back(l);
    }

private:
    // Shared by the start events: appends the length to the name, so ("item", 3) is recorded as
    // "item 3". Labels pass 0 and read "label 0". Keys are not recorded.
    bool start(const std::string& what, unsigned long long length)
    {
        events.push_back(what + " " + std::to_string(length));
        return accept;
    }
};

} // namespace vkittest
