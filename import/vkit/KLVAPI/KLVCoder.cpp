/*
 * Computes how many octets tags and lengths take, and turns values already in memory into the
 * handler calls that the reading elements make for the same constructs. Packs and local sets first
 * add up the coded size of their items, because the start event must carry the total length before
 * an item is sent. The start event's result decides whether the contents follow; the end event is
 * sent either way. Malformed pack or set keys are refused by the KLVElement classes that decode
 * them.
 */
#include "KLVAPI/KLVCoder.h"

#include "KLVAPI/KLVElement.h"
#include "util/assertion.h"

unsigned char KLVCoder::getBERLengthOctets(unsigned char form)
{
    // 0x80 is refused because it announces no length octets. For 0x83 the result is 4: the leading
    // octet plus three length octets.
    util::assertion_check(form == 1 || form > 0x80, "valid BER length form");
    return form == 1 ? 1 : static_cast<unsigned char>((form & 0x7F) + 1);
}

unsigned char KLVCoder::getTagOctets(KLVHandler::TagType type)
{
    switch (type) {
    case KLVHandler::TAG_1_OCTET:
        return 1;
    case KLVHandler::TAG_2_OCTETS:
        return 2;
    case KLVHandler::TAG_4_OCTETS:
        return 4;
    }
    // Reached only by a value outside the three enumerators, such as a bad cast.
    throw util::assertion_failure("valid tag type");
}

unsigned char KLVCoder::getFixedLengthOctets(KLVHandler::LengthType type)
{
    switch (type) {
    case KLVHandler::LENGTH_1_OCTET:
        return 1;
    case KLVHandler::LENGTH_2_OCTETS:
        return 2;
    case KLVHandler::LENGTH_4_OCTETS:
        return 4;
    default:
        break;
    }
    throw util::assertion_failure("valid length type");
}

unsigned char KLVCoder::getLengthOctets(KLVHandler::LengthType type, unsigned char form)
{
    // The form matters for BER lengths alone, so a fixed-length type accepts any form value here.
    return type != KLVHandler::LENGTH_BER ? getFixedLengthOctets(type) : getBERLengthOctets(form);
}

// There are no inner lengths to compute, so the form goes unused. A zero length still leads to a
// value() call when the handler wants the item.
void KLVCoder::codeIndividualItem(KLVHandler& handler, const KLVKey& key, const unsigned char* data,
                                  unsigned long long length, unsigned char)
{
    if (handler.startIndividualItem(key, length))
        handler.value(data, length);
    handler.endIndividualItem(key);
}

void KLVCoder::codeFixedLengthPack(KLVHandler& handler, const KLVKey& key, const std::vector<unsigned char>& value,
                                   unsigned char)
{
    // The start call stands first in the condition, so an empty pack is still announced and merely
    // has no value() call.
    if (handler.startFixedLengthPack(key, value.size()) && !value.empty())
        handler.value(value.data(), value.size());
    handler.endFixedLengthPack(key);
}

void KLVCoder::codeVariableLengthPack(KLVHandler& handler, const KLVKey& key,
                                      const std::vector<std::vector<unsigned char>>& items, unsigned char form)
{
    const KLVHandler::LengthType type = KLVVariableLengthPack::getVariableLengthItemType(key);
    const unsigned long long lengthOctets = getLengthOctets(type, form);
    unsigned long long packLength = 0;
    // The pack length includes the length field of each item. With form 0x83, items of 3 and 5
    // bytes give (4 + 3) + (4 + 5) = 16.
    for (const auto& item : items)
        packLength += lengthOctets + item.size();
    if (handler.startVariableLengthPack(key, packLength, type)) {
        for (const auto& item : items) {
            if (handler.startVariableLengthItem(item.size()) && !item.empty())
                handler.value(item.data(), item.size());
            handler.endVariableLengthItem();
        }
    }
    handler.endVariableLengthPack(key);
}

void KLVCoder::codeLocalSet(KLVHandler& handler, const KLVKey& key,
                            const std::vector<std::pair<unsigned, std::vector<unsigned char>>>& items,
                            unsigned char form)
{
    const auto types = KLVLocalSet::getLocalItemType(key);
    // Tag and length field sizes are the same for all items of one set. Two-octet tags and
    // two-octet lengths give 4, so items of 3 and 8 bytes make a set length of 7 + 12 = 19.
    const unsigned long long itemOverhead =
        static_cast<unsigned long long>(getTagOctets(types.first)) + getLengthOctets(types.second, form);
    unsigned long long setLength = 0;
    for (const auto& item : items)
        setLength += itemOverhead + item.second.size();
    if (handler.startLocalSet(key, setLength, types.first, types.second)) {
        for (const auto& item : items) {
            if (handler.startLocalItem(item.first, item.second.size()) && !item.second.empty())
                handler.value(item.second.data(), item.second.size());
            handler.endLocalItem(item.first);
        }
    }
    handler.endLocalSet(key);
}
