/*
 * Picks an element class from the key, then lets that element read its length and value from the
 * stream and report them as handler events. The result of each start event decides whether the
 * contents are read or skipped, and the end event follows in both cases unless an exception is
 * thrown. Universal sets recurse through createKLVElement, while local sets and variable-length
 * packs loop over their items directly. All elements of one reading share the stream, the handler,
 * the locator and the current BER form, so they must run strictly in stream order. Bad input
 * surfaces as parse_error, whereas a wrong key passed by a caller fails an assertion.
 */
#include "KLVAPI/KLVElement.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "KLVAPI/KLVErrors.h"
#include "util/InputSeeker.h"
#include "util/assertion.h"

namespace {

const unsigned char SMPTE_PREFIX[4] = {0x06, 0x0E, 0x2B, 0x34};

// Tests bytes 0 to 3 against the common prefix and byte 4 against the kind that createElement
// switches on.
bool hasPrefix(const KLVKey& key, unsigned char kind)
{
    return std::equal(SMPTE_PREFIX, SMPTE_PREFIX + 4, key.data()) && key[4] == kind;
}

std::string hexByte(unsigned char byte)
{
    // Two digits and the terminating zero.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// A short read is an error even when some bytes arrived, so callers can use the whole buffer once
// this returns.
void readFully(std::istream& in, unsigned char* data, std::size_t size)
{
    in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    if (!in.good() || static_cast<std::size_t>(in.gcount()) != size)
        throw KLVElement::parse_error(E_IOS_FAILURE, "unsuccessful read()");
}

// octets must not exceed 8, the size of the buffer. The bytes 01 02 give (1 << 8) | 2 = 258.
unsigned long long readBigEndian(std::istream& in, unsigned octets)
{
    unsigned char bytes[8];
    readFully(in, bytes, octets);
    unsigned long long v = 0;
    for (unsigned i = 0; i < octets; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

} // namespace

KLVElement::parse_error::parse_error(const util::uuid& identity, const std::string& text)
    : std::runtime_error(text), m_identity(identity)
{
}

KLVElement::parse_error::parse_error(const util::uuid& identity, const std::string& text, unsigned char byte)
    : std::runtime_error(text + " - 0x" + hexByte(byte)), m_identity(identity)
{
}

KLVElement::parse_error::parse_error(const util::uuid& identity, const std::string& text, const KLVKey& key)
    : std::runtime_error(text + " - " + toString(key)), m_identity(identity)
{
}

// The stream, handler, form and locator are held by reference and must outlive the element. The
// key is copied, and is expected to have been read from the stream already.
KLVElement::KLVElement(const KLVKey& key, std::istream& in, KLVHandler& handler, unsigned char& form,
                       const Locator& locator, bool seekable, unsigned nesting)
    : m_key(key), m_in(in), m_handler(handler), m_form(form), m_locator(locator), m_seekable(seekable),
      m_nesting(nesting)
{
}

namespace {

// Gives the element classes one common creation call; they all inherit the same constructor.
template <class Element>
std::unique_ptr<KLVElement> make(const KLVKey& key, std::istream& in, KLVHandler& handler, unsigned char& form,
                                 const Locator& locator, bool seekable, unsigned nesting)
{
    return std::make_unique<Element>(key, in, handler, form, locator, seekable, nesting);
}

// Chooses the class from byte 4 and, for sets and packs, from the low three bits of byte 5. The
// upper bits of byte 5 are examined later, in parse(): 0x53 & 7 is 3, a local set, and so is 0x0B
// & 7, but getLocalItemType then refuses 0x0B.
std::unique_ptr<KLVElement> createElement(const KLVKey& key, std::istream& in, KLVHandler& handler,
                                          unsigned char& form, const Locator& locator, bool seekable,
                                          unsigned nesting)
{
    if (!std::equal(SMPTE_PREFIX, SMPTE_PREFIX + 4, key.data()))
        throw KLVElement::parse_error(E_KLV_KEY, "invalid SMPTE key", key);
    switch (key[4]) {
    case 1:
        return make<KLVIndividualItem>(key, in, handler, form, locator, seekable, nesting);
    case 2:
        switch (key[5] & 7) {
        case 1:
            return make<KLVUniversalSet>(key, in, handler, form, locator, seekable, nesting);
        case 3:
            return make<KLVLocalSet>(key, in, handler, form, locator, seekable, nesting);
        case 4:
            return make<KLVVariableLengthPack>(key, in, handler, form, locator, seekable, nesting);
        case 5:
            return make<KLVFixedLengthPack>(key, in, handler, form, locator, seekable, nesting);
        default:
            break;
        }
        break;
    case 3:
        return make<KLVWrapper>(key, in, handler, form, locator, seekable, nesting);
    case 4:
        return make<KLVLabel>(key, in, handler, form, locator, seekable, nesting);
    default:
        break;
    }
    // Reached by an unknown byte 4 and by an unknown set or pack kind in byte 5.
    throw KLVElement::parse_error(E_KLV_KEY, "unimplemented SMPTE KLV coding", key);
}

} // namespace

std::unique_ptr<KLVElement> KLVElement::createKLVElement(const KLVKey& key, std::istream& in, KLVHandler& handler,
                                                         unsigned char& form, const Locator& locator,
                                                         bool seekable)
{
    return createElement(key, in, handler, form, locator, seekable, 0);
}

std::unique_ptr<KLVElement> KLVElement::createKLVElement(const KLVKey& key) const
{
    // The added level is what KLVUniversalSet::parse compares with MAX_NESTING.
    return createElement(key, m_in, m_handler, m_form, m_locator, m_seekable, m_nesting + 1);
}

KLVKey KLVElement::parseKLVKey(std::istream& in)
{
    KLVKey key;
    readFully(in, key.data(), KLVKey::SIZE);
    return key;
}

unsigned long long KLVElement::position() const
{
    return static_cast<unsigned long long>(static_cast<std::streamoff>(m_locator.streampos()));
}

// Reads a BER length and tells the handler when its form differs from the previous one. A first
// octet below 0x80 is the length itself, so 05 means 5; otherwise its low seven bits count the
// length octets, so 83 00 01 00 means 256. Callers report the length in a start event afterwards,
// so the handler knows the form by then.
unsigned long long KLVElement::parseBERLength()
{
    unsigned char first;
    readFully(m_in, &first, 1);
    if (!(first & 0x80)) {
        // Short lengths share form 1 whatever their value, so going from length 5 to length 9
        // reports nothing.
        if (m_form != 1) {
            m_form = 1;
            m_handler.changeBERLengthForm(1);
        }
        return first;
    }
    const unsigned n = first & 0x7F;
    // Zero length octets would leave the length undefined, and more than 8 would overrun the
    // buffer in readBigEndian.
    if (n < 1 || n > 8)
        throw parse_error(E_KLV_LENGTH_FORM, "invalid BER long form", first);
    const unsigned long long length = readBigEndian(m_in, n);
    // For long lengths the form is the first octet itself, so 0x83 and 0x84 count as different
    // forms. This comes after the read, so a failed read leaves the shared form unchanged.
    if (first != m_form) {
        m_form = first;
        m_handler.changeBERLengthForm(first);
    }
    return length;
}

// Only the BER case can change the shared form; fixed-size lengths are plain big-endian numbers.
unsigned long long KLVElement::parseItemLength(KLVHandler::LengthType type)
{
    switch (type) {
    case KLVHandler::LENGTH_BER:
        return parseBERLength();
    case KLVHandler::LENGTH_1_OCTET:
        return readBigEndian(m_in, 1);
    case KLVHandler::LENGTH_2_OCTETS:
        return readBigEndian(m_in, 2);
    case KLVHandler::LENGTH_4_OCTETS:
        return readBigEndian(m_in, 4);
    }
    throw util::assertion_failure("valid length type");
}

unsigned KLVElement::parseItemTag(KLVHandler::TagType type)
{
    switch (type) {
    case KLVHandler::TAG_1_OCTET:
        return static_cast<unsigned>(readBigEndian(m_in, 1));
    case KLVHandler::TAG_2_OCTETS:
        return static_cast<unsigned>(readBigEndian(m_in, 2));
    case KLVHandler::TAG_4_OCTETS:
        return static_cast<unsigned>(readBigEndian(m_in, 4));
    }
    throw util::assertion_failure("valid tag type");
}

// Hands the value over in pieces of at most BLOCK_SIZE: 150000 bytes become 65536, 65536 and
// 18928. A zero length makes no value() call.
void KLVElement::parseValue(unsigned long long length)
{
    // Capping the buffer keeps a huge length in the input from causing a huge allocation. The
    // buffer is refilled for each piece, so a handler must copy what it wants to keep.
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min(length, BLOCK_SIZE)));
    for (unsigned long long left = length; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min(left, BLOCK_SIZE));
        readFully(m_in, block.data(), piece);
        m_handler.value(block.data(), piece);
        left -= piece;
    }
}

void KLVElement::ignoreValue(unsigned long long length)
{
    for (unsigned long long left = length; left > 0;) {
        // The step is limited to INT_MAX because InputSeeker::ignore is given an int.
        const unsigned long long step = std::min<unsigned long long>(left, INT_MAX);
        if (m_seekable) {
            // Only the end-of-file flag is dropped. An earlier failure flag stays set and makes
            // the good() check below throw.
            if (m_in.eof())
                m_in.clear(m_in.rdstate() & ~std::ios::eofbit);
            m_in.seekg(static_cast<std::streamoff>(step), std::ios::cur);
            if (!m_in.good())
                throw parse_error(E_IOS_FAILURE, "unsuccessful seekg()");
        } else {
            InputSeeker::ignore(m_in, static_cast<int>(step));
            if (!m_in.good())
                throw parse_error(E_IOS_FAILURE, "unsuccessful ignore()");
        }
        left -= step;
    }
}

// Takes the start event's answer as wanted. Both branches are asked to pass over the same length,
// so what follows does not depend on the handler's choice.
void KLVElement::readOrSkip(bool wanted, unsigned long long length)
{
    if (wanted)
        parseValue(length);
    else
        ignoreValue(length);
}

// A label is complete with its key, so no length is read.
void KLVLabel::parse()
{
    m_handler.startLabel(m_key);
    m_handler.endLabel(m_key);
}

void KLVIndividualItem::parse()
{
    const unsigned long long length = parseBERLength();
    // The start call is an argument, so it runs before any value byte is read or skipped.
    readOrSkip(m_handler.startIndividualItem(m_key, length), length);
    m_handler.endIndividualItem(m_key);
}

void KLVFixedLengthPack::parse()
{
    const unsigned long long length = parseBERLength();
    readOrSkip(m_handler.startFixedLengthPack(m_key, length), length);
    m_handler.endFixedLengthPack(m_key);
}

bool KLVWrapper::isDataEmbedded(const KLVKey& key)
{
    // A key that is not a wrapper is a caller's mistake and fails the assertion; a bad byte 5 in a
    // real wrapper key is bad input and throws parse_error.
    util::assertion_check(hasPrefix(key, 0x03), "valid wrapper key");
    if (key[5] == 1)
        return true;
    if (key[5] == 2)
        return false;
    throw parse_error(E_KLV_KEY, "invalid wrapper type", key[5]);
}

void KLVWrapper::parse()
{
    const unsigned long long length = parseBERLength();
    // isDataEmbedded() can throw, in which case startWrapper is not called.
    readOrSkip(m_handler.startWrapper(m_key, length, isDataEmbedded()), length);
    m_handler.endWrapper(m_key);
}

// Reads complete nested elements until the locator reaches the end of the set. A length of 0 gives
// no elements, only the start and end events.
void KLVUniversalSet::parse()
{
    const unsigned long long length = parseBERLength();
    if (m_handler.startUniversalSet(m_key, length)) {
        // Applies only to sets the handler enters, since skipping does not recurse. Nesting levels
        // 0 to 31 are read and level 32 is refused.
        if (nesting() >= MAX_NESTING)
            throw parse_error(E_KLV_KEY, "universal sets nested too deeply", m_key);
        const unsigned long long start = position();
        const unsigned long long end = start + length;
        // Unsigned addition wraps: start 100 with a length of 2^64 - 50 gives end 50, which would
        // end the loop at once.
        if (end < start)
            throw parse_error(E_KLV_LENGTH, "incorrect universal set length");
        while (position() < end) {
            const KLVKey key = parseKLVKey(m_in);
            // The nested element uses the same form variable, so a change of form inside it still
            // holds when this set continues.
            createKLVElement(key)->parse();
        }
        // An element running past the end stops the loop too. With end at 120, one that finishes
        // at 125 is caught here.
        if (position() != end)
            throw parse_error(E_KLV_LENGTH, "incorrect universal set length");
    } else {
        ignoreValue(length);
    }
    m_handler.endUniversalSet(m_key);
}

// Bits 3 and 4 of byte 5 select the tag size and bits 5 and 6 the length coding. 0x53 has 0x10 and
// 0x40 set, hence two-octet tags and two-octet lengths. Tag bits of 0x08 alone match no case and
// are refused.
std::pair<KLVHandler::TagType, KLVHandler::LengthType> KLVLocalSet::getLocalItemType(const KLVKey& key)
{
    util::assertion_check(hasPrefix(key, 0x02), "valid local set key");
    switch (key[5]) {
    case 0x03: return {KLVHandler::TAG_1_OCTET, KLVHandler::LENGTH_BER};
    case 0x13: return {KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_BER};
    case 0x1B: return {KLVHandler::TAG_4_OCTETS, KLVHandler::LENGTH_BER};
    case 0x23: return {KLVHandler::TAG_1_OCTET, KLVHandler::LENGTH_1_OCTET};
    case 0x33: return {KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_1_OCTET};
    case 0x3B: return {KLVHandler::TAG_4_OCTETS, KLVHandler::LENGTH_1_OCTET};
    case 0x43: return {KLVHandler::TAG_1_OCTET, KLVHandler::LENGTH_2_OCTETS};
    case 0x53: return {KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_2_OCTETS};
    case 0x5B: return {KLVHandler::TAG_4_OCTETS, KLVHandler::LENGTH_2_OCTETS};
    case 0x63: return {KLVHandler::TAG_1_OCTET, KLVHandler::LENGTH_4_OCTETS};
    case 0x73: return {KLVHandler::TAG_2_OCTETS, KLVHandler::LENGTH_4_OCTETS};
    case 0x7B: return {KLVHandler::TAG_4_OCTETS, KLVHandler::LENGTH_4_OCTETS};
    default: break;
    }
    throw parse_error(E_KLV_KEY, "invalid local set type", key[5]);
}

void KLVLocalSet::parse()
{
    const unsigned long long length = parseBERLength();
    // Decoded before the start event, which passes both types on; an invalid key therefore throws
    // before the set is announced.
    const auto types = getLocalItemType(m_key);
    if (m_handler.startLocalSet(m_key, length, types.first, types.second)) {
        const unsigned long long start = position();
        const unsigned long long end = start + length;
        if (end < start)
            throw parse_error(E_KLV_LENGTH, "incorrect local set length");
        // The set length covers tags and item lengths as well as values. One item with a two-octet
        // tag, a two-octet length and 8 value bytes fills a set of 12.
        while (position() < end) {
            const unsigned tag = parseItemTag(types.first);
            const unsigned long long itemLength = parseItemLength(types.second);
            readOrSkip(m_handler.startLocalItem(tag, itemLength), itemLength);
            m_handler.endLocalItem(tag);
        }
        if (position() != end)
            throw parse_error(E_KLV_LENGTH, "incorrect local set length");
    } else {
        ignoreValue(length);
    }
    m_handler.endLocalSet(m_key);
}

// Uses the same length bits of byte 5 as a local set, but items have no tags, so the tag bits must
// be zero.
KLVHandler::LengthType KLVVariableLengthPack::getVariableLengthItemType(const KLVKey& key)
{
    util::assertion_check(hasPrefix(key, 0x02), "valid variable length pack key");
    switch (key[5]) {
    case 0x04: return KLVHandler::LENGTH_BER;
    case 0x24: return KLVHandler::LENGTH_1_OCTET;
    case 0x44: return KLVHandler::LENGTH_2_OCTETS;
    case 0x64: return KLVHandler::LENGTH_4_OCTETS;
    default: break;
    }
    throw parse_error(E_KLV_KEY, "invalid variable length pack type", key[5]);
}

void KLVVariableLengthPack::parse()
{
    const unsigned long long length = parseBERLength();
    const KLVHandler::LengthType type = getVariableLengthItemType(m_key);
    if (m_handler.startVariableLengthPack(m_key, length, type)) {
        const unsigned long long start = position();
        const unsigned long long end = start + length;
        if (end < start)
            throw parse_error(E_KLV_LENGTH, "incorrect variable length pack length");
        // Items carry just a length and a value, and their number follows from the pack length
        // alone. A last item that overruns the end is refused after the loop.
        while (position() < end) {
            const unsigned long long itemLength = parseItemLength(type);
            readOrSkip(m_handler.startVariableLengthItem(itemLength), itemLength);
            m_handler.endVariableLengthItem();
        }
        if (position() != end)
            throw parse_error(E_KLV_LENGTH, "incorrect variable length pack length");
    } else {
        ignoreValue(length);
    }
    m_handler.endVariableLengthPack(m_key);
}
