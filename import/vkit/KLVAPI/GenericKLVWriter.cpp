/*
 * Serialises KLV events to an output stream in the order they arrive. A start method writes a key
 * or tag and then, except for labels, a length; value() writes the content, and end methods write
 * nothing because the length has already gone out. The length encoding comes from state shared
 * between calls: the current BER form, plus the item tag and length types that set and pack starts
 * leave behind for their items. Events are accepted only between startStream and endStream, and a
 * BER form must be chosen before the first BER length is written.
 */
#include "KLVAPI/GenericKLVWriter.h"

#include "KLVAPI/KLVCoder.h"
#include "KLVAPI/KLVFillItemKeyMode.h"
#include "MXFAPI/MXFKeys.h"
#include "util/assertion.h"

namespace {

// The n low octets of v, most significant first.
void bigEndian(unsigned char* out, unsigned long long v, unsigned n)
{
    // The first octet gets the largest shift: v = 0x1234 with n = 2 is shifted by 8, then by 0,
    // giving 12 34.
    for (unsigned i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

bool fitsIn(unsigned long long v, unsigned octets)
{
    // Eight octets hold any value, and testing that first avoids a shift by 64 bits, which is
    // undefined. With one octet, 255 fits and 256 does not.
    return octets >= 8 || v < (1ULL << (8 * octets));
}

} // namespace

void GenericKLVWriter::checkStarted() const
{
    util::assertion_check(m_started, "has started");
}

void GenericKLVWriter::writeBytes(const unsigned char* data, std::size_t size)
{
    m_out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // All output passes through here, so this one check catches a failed stream for keys, tags,
    // lengths and values alike.
    util::assertion_check(m_out.good(), "successful write()");
}

void GenericKLVWriter::writeKey(const KLVKey& key)
{
    writeBytes(key.data(), KLVKey::SIZE);
}

void GenericKLVWriter::writeFillKey(const KLVKey& key)
{
    if (key != FILL_ITEM) {
        writeKey(key);
        return;
    }
    // 0xFF means the mode has not been looked up in this stream yet. The lookup waits for the
    // first fill item, and its result is kept for later ones.
    if (m_fillItemKeyMode == 0xFF)
        m_fillItemKeyMode = getKLVFillItemKeyMode(m_out);
    // Mode 0 leaves the fill key exactly as the caller gave it.
    if (m_fillItemKeyMode == 0) {
        writeKey(key);
        return;
    }
    // Works on a copy, since only the octet at index 7 differs from the FILL_ITEM constant.
    KLVKey fill = FILL_ITEM;
    fill[7] = m_fillItemKeyMode;
    writeKey(fill);
}

void GenericKLVWriter::writeBERLength(unsigned long long length)
{
    // Room for the largest case: one leading octet plus eight length octets.
    unsigned char octets[9];
    std::size_t count = 0;
    // The high bit selects the long form, whose low seven bits give the number of length octets.
    // Form 0x83 with length 300 gives n = 3 and writes 83 00 01 2C; the zero padding keeps the
    // width constant whatever the length.
    if (m_berLengthForm & 0x80) {
        util::assertion_check(m_berLengthForm > 0x80, "long form");
        const unsigned n = m_berLengthForm & 0x7F;
        util::assertion_check(n >= 1 && n <= 8, "valid long form");
        util::assertion_check(fitsIn(length, n), "enough subsequent octets");
        octets[0] = static_cast<unsigned char>(0x80 + n);
        bigEndian(octets + 1, length, n);
        count = n + 1;
    } else if (m_berLengthForm == 1) {
        // The short form is a single octet with its high bit clear, so 127 is the largest length
        // it can carry.
        util::assertion_check(length < 128, "valid short form length");
        octets[0] = static_cast<unsigned char>(length);
        count = 1;
    } else {
        throw util::assertion_failure("valid current form");
    }
    writeBytes(octets, count);
}

void GenericKLVWriter::writeItemLength(unsigned long long length)
{
    if (m_itemLengthType == LENGTH_BER) {
        writeBERLength(length);
        return;
    }
    // Fixed-width lengths have no leading count octet. With n = 2, 65535 is written as FF FF and
    // 65536 fails the check. The buffer below requires n to be at most 4.
    const unsigned n = KLVCoder::getFixedLengthOctets(m_itemLengthType);
    util::assertion_check(fitsIn(length, n), "enough octets");
    unsigned char octets[4];
    bigEndian(octets, length, n);
    writeBytes(octets, n);
}

void GenericKLVWriter::writeItemTag(unsigned tag)
{
    const unsigned n = KLVCoder::getTagOctets(m_itemTagType);
    util::assertion_check(fitsIn(tag, n), "enough octets");
    unsigned char octets[4];
    bigEndian(octets, tag, n);
    writeBytes(octets, n);
}

unsigned char GenericKLVWriter::getBERLengthLongFormSubsequentOctets() const
{
    util::assertion_check(m_berLengthForm > 0x80, "long form");
    return m_berLengthForm & 0x7F;
}

void GenericKLVWriter::setLocator(const Locator&) {}

void GenericKLVWriter::startStream(bool unbufferedAndAccurate)
{
    util::assertion_check(!m_started, "has not started");
    util::assertion_check(unbufferedAndAccurate, "unbuffered output is possible");
    // Forgets the mode found for an earlier stream, so the first fill item looks it up again. The
    // BER form and item types are not reset and carry over.
    m_fillItemKeyMode = 0xFF;
    m_started = true;
}

void GenericKLVWriter::endStream()
{
    checkStarted();
    m_started = false;
}

void GenericKLVWriter::changeBERLengthForm(unsigned char form)
{
    // Only the lower bound of the long form is tested here. A form above 0x88 asks for more than
    // eight octets and is rejected later, in writeBERLength.
    util::assertion_check(form == 1 || form > 0x80, "valid form");
    m_berLengthForm = form;
}

bool GenericKLVWriter::startIndividualItem(const KLVKey& key, unsigned long long length)
{
    checkStarted();
    // Of the start methods, only this one goes through the fill key substitution; the others write
    // their key as given.
    writeFillKey(key);
    writeBERLength(length);
    return true;
}

void GenericKLVWriter::endIndividualItem(const KLVKey&) { checkStarted(); }

bool GenericKLVWriter::startLabel(const KLVKey& key)
{
    checkStarted();
    // A label is a key alone, with no length or value after it.
    writeKey(key);
    return true;
}

void GenericKLVWriter::endLabel(const KLVKey&) { checkStarted(); }

bool GenericKLVWriter::startUniversalSet(const KLVKey& key, unsigned long long length)
{
    checkStarted();
    writeKey(key);
    writeBERLength(length);
    return true;
}

void GenericKLVWriter::endUniversalSet(const KLVKey&) { checkStarted(); }

bool GenericKLVWriter::startLocalSet(const KLVKey& key, unsigned long long length, TagType tagType,
                                     LengthType lengthType)
{
    checkStarted();
    writeKey(key);
    writeBERLength(length);
    // Remembered for the items that follow, because startLocalItem receives neither type. The
    // set's own length is BER whatever lengthType says.
    m_itemTagType = tagType;
    m_itemLengthType = lengthType;
    return true;
}

void GenericKLVWriter::endLocalSet(const KLVKey&) { checkStarted(); }

bool GenericKLVWriter::startLocalItem(unsigned tag, unsigned long long length)
{
    checkStarted();
    writeItemTag(tag);
    writeItemLength(length);
    return true;
}

void GenericKLVWriter::endLocalItem(unsigned) { checkStarted(); }

bool GenericKLVWriter::startFixedLengthPack(const KLVKey& key, unsigned long long length)
{
    checkStarted();
    writeKey(key);
    writeBERLength(length);
    return true;
}

void GenericKLVWriter::endFixedLengthPack(const KLVKey&) { checkStarted(); }

bool GenericKLVWriter::startVariableLengthPack(const KLVKey& key, unsigned long long length, LengthType lengthType)
{
    checkStarted();
    writeKey(key);
    writeBERLength(length);
    // Items in such a pack have a length but no tag, so only the length type is stored.
    m_itemLengthType = lengthType;
    return true;
}

void GenericKLVWriter::endVariableLengthPack(const KLVKey&) { checkStarted(); }

bool GenericKLVWriter::startVariableLengthItem(unsigned long long length)
{
    checkStarted();
    writeItemLength(length);
    return true;
}

void GenericKLVWriter::endVariableLengthItem() { checkStarted(); }

bool GenericKLVWriter::startWrapper(const KLVKey& key, unsigned long long length, bool)
{
    checkStarted();
    writeKey(key);
    writeBERLength(length);
    return true;
}

void GenericKLVWriter::endWrapper(const KLVKey&) { checkStarted(); }

void GenericKLVWriter::value(const unsigned char* data, unsigned long long length)
{
    checkStarted();
    // Checked before the casts to narrower or signed types in this call and in writeBytes, so the
    // length cannot change on the way. The largest accepted value is 2147483647 octets.
    util::assertion_check(length < (1ULL << 31), "valid streamsize");
    if (length == 0)
        return;
    writeBytes(data, static_cast<std::size_t>(length));
}
