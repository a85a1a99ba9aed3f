/*
 * Converts MXF values to and from their big-endian byte form. The externalize() overloads append
 * to the caller's vector, and nested calls pass clear as false to keep what is already there.
 * Arrays of labels, delta entries and index entries begin with a 4-byte count and a 4-byte item
 * size, and entryDone() holds each entry to that size. The internalize() functions read through a
 * stream and assert when input runs short.
 */
#include "MXFAPI/mxfutil.h"

#include "KLVAPI/KLVCoder.h"
#include "util/assertion.h"
#include "util/vector_streambuf.h"

namespace mxfutil {

namespace {

void entryDone(const std::vector<unsigned char>& out, std::size_t before, std::size_t size)
{
    util::assertion_check(out.size() - before == size, "valid entry externalize()");
}

std::uint32_t readUInt32(std::istream& in)
{
    // Unsigned bytes widened to 32 bits before shifting keep a high bit in b[0] from overflowing a
    // signed int.
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    util::assertion_check(static_cast<bool>(in) && in.gcount() == 4, "successful get()");
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

void allRead(std::istream& in)
{
    // Peeking reports end of file only once every byte is consumed, so trailing data fails here.
    util::assertion_check(in.peek() == std::char_traits<char>::eof(), "valid external length");
}

} // namespace

void appendBigEndian(std::vector<unsigned char>& out, std::uint64_t v, unsigned n)
{
    // The most significant byte goes first: 0x0103 with n = 2 shifts by 8, then 0, giving 01 03.
    // Bits above the low n bytes are dropped.
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * (n - 1 - i))));
}

void externalize(std::vector<unsigned char>& out, const MXFPartitionValue& v, bool clear)
{
    if (clear)
        out.clear();
    // Order and widths are the pack's layout. The fields up to BodySID take 64 bytes, the
    // operational pattern 16 and the label array 8 plus 16 per label, so one essence container
    // gives 104.
    appendBigEndian(out, v.MajorVersion, 2);
    appendBigEndian(out, v.MinorVersion, 2);
    appendBigEndian(out, v.KAGSize, 4);
    appendBigEndian(out, v.ThisPartition, 8);
    appendBigEndian(out, v.PreviousPartition, 8);
    appendBigEndian(out, v.FooterPartition, 8);
    appendBigEndian(out, v.HeaderByteCount, 8);
    appendBigEndian(out, v.IndexByteCount, 8);
    appendBigEndian(out, v.IndexSID, 4);
    appendBigEndian(out, v.BodyOffset, 8);
    appendBigEndian(out, v.BodySID, 4);
    out.insert(out.end(), v.OperationalPattern.bytes().begin(), v.OperationalPattern.bytes().end());
    externalize(out, v.EssenceContainers, false);
}

void externalize(std::vector<unsigned char>& out, const std::vector<KLVKey>& keys, bool clear)
{
    if (clear)
        out.clear();
    appendBigEndian(out, keys.size(), 4);
    appendBigEndian(out, KLVKey::SIZE, 4);
    for (const KLVKey& key : keys) {
        const std::size_t before = out.size();
        out.insert(out.end(), key.bytes().begin(), key.bytes().end());
        entryDone(out, before, KLVKey::SIZE);
    }
}

void externalize(std::vector<unsigned char>& out, const MXFRandomIndex& rip, unsigned char form, bool)
{
    for (const auto& entry : rip) {
        const std::size_t before = out.size();
        appendBigEndian(out, entry.BodySID, 4);
        appendBigEndian(out, entry.ByteOffset, 8);
        entryDone(out, before, 12);
    }
    // Counts the 16-byte key, the BER length, 12 bytes per entry and this 4-byte field itself.
    // With a 4-octet length and three entries that is 16 + 4 + 36 + 4 = 60. Being last, it lets a
    // reader step back from the end of the file to the pack's start.
    const std::uint64_t overall = 16 + KLVCoder::getBERLengthOctets(form) + 12 * rip.size() + 4;
    appendBigEndian(out, overall, 4);
}

void externalize(std::vector<unsigned char>& out, const MXFDeltaEntry& e, bool clear)
{
    if (clear)
        out.clear();
    // One byte, one byte and four bytes make the 6 that the array overload declares as its item
    // size.
    out.push_back(static_cast<unsigned char>(e.PosTableIndex));
    out.push_back(e.Slice);
    appendBigEndian(out, e.ElementDelta, 4);
}

void externalize(std::vector<unsigned char>& out, const MXFIndexEntry& e, bool clear)
{
    if (clear)
        out.clear();
    // The fixed part is 3 single bytes plus 8, the 11 used in the array's item length; slice
    // offsets add 4 each and position entries 8 each.
    out.push_back(static_cast<unsigned char>(e.TemporalOffset));
    out.push_back(static_cast<unsigned char>(e.KeyFrameOffset));
    out.push_back(e.Flags);
    appendBigEndian(out, e.StreamOffset, 8);
    for (std::uint32_t offset : e.SliceOffsets)
        appendBigEndian(out, offset, 4);
    for (const MXFRational& r : e.PosTable) {
        appendBigEndian(out, static_cast<std::uint32_t>(r.numerator), 4);
        appendBigEndian(out, static_cast<std::uint32_t>(r.denominator), 4);
    }
}

void externalize(std::vector<unsigned char>& out, const std::vector<MXFDeltaEntry>& entries, bool clear)
{
    if (clear)
        out.clear();
    appendBigEndian(out, entries.size(), 4);
    appendBigEndian(out, 6, 4);
    for (const auto& e : entries) {
        const std::size_t before = out.size();
        externalize(out, e, false);
        entryDone(out, before, 6);
    }
}

void externalize(std::vector<unsigned char>& out, const std::vector<MXFIndexEntry>& entries, bool clear)
{
    if (clear)
        out.clear();
    std::size_t itemLength = 0;
    // The first entry sets the size for the whole array, so entries with a different total size
    // fail entryDone(). Two slice offsets and one position entry give 11 + 8 + 8 = 27. Counts wrap
    // at 256, so an entry with 256 slice offsets fails the check too. An empty array writes 0 for
    // both numbers.
    if (!entries.empty())
        itemLength = 11 + 4 * (entries.front().SliceOffsets.size() % 256) + 8 * (entries.front().PosTable.size() % 256);
    appendBigEndian(out, entries.size(), 4);
    appendBigEndian(out, itemLength, 4);
    for (const auto& e : entries) {
        const std::size_t before = out.size();
        externalize(out, e, false);
        entryDone(out, before, itemLength);
    }
}

template <>
void internalize<unsigned short>(const std::vector<unsigned char>& bytes, unsigned short& value)
{
    util::vector_istream in(bytes);
    unsigned char b[2];
    in.read(reinterpret_cast<char*>(b), 2);
    util::assertion_check(static_cast<bool>(in) && in.gcount() == 2, "successful get()");
    // Checked before the assignment, so value is unchanged when the input is not exactly two
    // bytes.
    allRead(in);
    value = static_cast<unsigned short>((b[0] << 8) | b[1]);
}

template <>
void internalize<MXFUID>(const std::vector<unsigned char>& bytes, MXFUID& value)
{
    util::vector_istream in(bytes);
    MXFUID::bytes_type b{};
    in.read(reinterpret_cast<char*>(b.data()), 16);
    util::assertion_check(static_cast<bool>(in) && in.gcount() == 16, "successful read()");
    allRead(in);
    value = MXFUID(b);
}

void internalize(std::istream& in, std::vector<KLVKey>& value)
{
    const std::uint32_t count = readUInt32(in);
    const std::uint32_t itemLength = readUInt32(in);
    // Earlier contents are dropped, and a failure part-way leaves the labels read so far.
    value.clear();
    // Every label takes at least 16 bytes: never reserve more than the input could hold.
    value.reserve(std::min<std::uint32_t>(count, 4096));
    for (std::uint32_t i = 0; i < count; ++i) {
        KLVKey key;
        in.read(reinterpret_cast<char*>(key.data()), KLVKey::SIZE);
        util::assertion_check(static_cast<bool>(in) && in.gcount() == 16, "successful read()");
        value.push_back(key);
        // Checked inside the loop, so an array with no items may declare any item size.
        util::assertion_check(itemLength >= 16, "valid external length");
        // Only the first 16 bytes of an item are the label. An item size of 20 skips 4 bytes to
        // reach the next one.
        if (itemLength > 16) {
            in.seekg(itemLength - 16, std::ios::cur);
            util::assertion_check(static_cast<bool>(in), "successful seekg()");
        }
    }
}

template <>
void internalize<std::vector<KLVKey>>(const std::vector<unsigned char>& bytes, std::vector<KLVKey>& value)
{
    util::vector_istream in(bytes);
    internalize(in, value);
    // The stream overload leaves any following data unread; here the array must fill the whole
    // value.
    allRead(in);
}

} // namespace mxfutil
