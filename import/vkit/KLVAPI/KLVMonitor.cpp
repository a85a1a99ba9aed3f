/*
 * Tracks the output position by adding up the key, tag, length and value octets of the events,
 * then forwards each event to the next handler. Start events add the header, value() adds the
 * data, and a declined value is held in m_skippedLength until its end event adds it. The position
 * is advanced before forwarding, so the next handler reads a position that already includes the
 * current event. The BER length form must be reported before keyed items start, or their length
 * octets count as 0.
 */
#include "KLVAPI/KLVMonitor.h"

#include "util/assertion.h"

KLVHandler* KLVMonitor::getKLVHandler() const
{
    util::assertion_check(m_next != nullptr, "handler is present");
    return m_next;
}

unsigned char KLVMonitor::getBERLengthOctets() const
{
    util::assertion_check(m_berLengthOctets != 0, "BER length form has been reported");
    return m_berLengthOctets;
}

// After a keyed or item start: remember what a declined value leaves unseen.
bool KLVMonitor::keyed(bool accepted, unsigned long long length)
{
    // An accepted value is counted by value() and nested events, so only a declined one is stored.
    // One field is enough, because nothing is nested inside a declined value.
    m_skippedLength = accepted ? 0 : length;
    return accepted;
}

void KLVMonitor::ended()
{
    m_locator += m_skippedLength;
    // Cleared so that the end event of an enclosing construct does not add the same octets again.
    m_skippedLength = 0;
}

void KLVMonitor::setItemLengthType(LengthType lengthType)
{
    switch (lengthType) {
    case LENGTH_BER:
        m_itemLengthIsBER = true;
        // Copies the present size; the flag makes changeBERLengthForm() refresh it if the form
        // changes before the set or pack ends.
        m_itemLengthOctets = m_berLengthOctets;
        break;
    case LENGTH_1_OCTET:
        m_itemLengthIsBER = false;
        m_itemLengthOctets = 1;
        break;
    case LENGTH_2_OCTETS:
        m_itemLengthIsBER = false;
        m_itemLengthOctets = 2;
        break;
    case LENGTH_4_OCTETS:
        m_itemLengthIsBER = false;
        m_itemLengthOctets = 4;
        break;
    }
}

// The incoming locator is ignored, since startStream() hands the monitor's own one down the chain.
void KLVMonitor::setLocator(const Locator&) {}

void KLVMonitor::startStream(bool unbufferedAndAccurate)
{
    util::assertion_check(unbufferedAndAccurate, "accurate monitoring is possible");
    // Given before startStream() so that the next handler can already read positions while
    // starting. The count itself is not reset here and runs on from its last value.
    getKLVHandler()->setLocator(m_locator);
    getKLVHandler()->startStream(unbufferedAndAccurate);
    m_skippedLength = 0;
}

void KLVMonitor::endStream()
{
    m_locator += m_skippedLength;
    m_skippedLength = 0;
    getKLVHandler()->endStream();
}

void KLVMonitor::changeBERLengthForm(unsigned char form)
{
    // With the high bit set, the low seven bits count the octets after the first: 0x83 gives 3 + 1
    // = 4. Otherwise the length takes a single octet.
    m_berLengthOctets = (form & 0x80) ? static_cast<unsigned char>((form & 0x7F) + 1) : 1;
    if (m_itemLengthIsBER)
        m_itemLengthOctets = m_berLengthOctets;
    getKLVHandler()->changeBERLengthForm(form);
}

bool KLVMonitor::startIndividualItem(const KLVKey& key, unsigned long long length)
{
    // With form 0x83 the header is 16 + 4 = 20 octets. A declined item of length 100 then adds 100
    // at its end event, 120 in all.
    m_locator += 16 + m_berLengthOctets;
    return keyed(getKLVHandler()->startIndividualItem(key, length), length);
}

void KLVMonitor::endIndividualItem(const KLVKey& key)
{
    ended();
    getKLVHandler()->endIndividualItem(key);
}

bool KLVMonitor::startLabel(const KLVKey& key)
{
    // A label is a bare key without length or value, so nothing is recorded for its end event.
    m_locator += 16;
    return getKLVHandler()->startLabel(key);
}

void KLVMonitor::endLabel(const KLVKey& key) { getKLVHandler()->endLabel(key); }

bool KLVMonitor::startUniversalSet(const KLVKey& key, unsigned long long length)
{
    m_locator += 16 + m_berLengthOctets;
    return keyed(getKLVHandler()->startUniversalSet(key, length), length);
}

void KLVMonitor::endUniversalSet(const KLVKey& key)
{
    ended();
    getKLVHandler()->endUniversalSet(key);
}

bool KLVMonitor::startLocalSet(const KLVKey& key, unsigned long long length, TagType tagType,
                               LengthType lengthType)
{
    m_locator += 16 + m_berLengthOctets;
    // Kept for the items that follow, whose start events carry the tag but not its size.
    m_localTagOctets = tagType == TAG_1_OCTET ? 1 : tagType == TAG_2_OCTETS ? 2 : 4;
    setItemLengthType(lengthType);
    return keyed(getKLVHandler()->startLocalSet(key, length, tagType, lengthType), length);
}

void KLVMonitor::endLocalSet(const KLVKey& key)
{
    ended();
    // Stops later BER form changes from altering the item length size once the set is closed.
    m_itemLengthIsBER = false;
    getKLVHandler()->endLocalSet(key);
}

bool KLVMonitor::startLocalItem(unsigned tag, unsigned long long length)
{
    // With 2-octet tags and 2-octet lengths each item header adds 4.
    m_locator += static_cast<unsigned long long>(m_localTagOctets) + m_itemLengthOctets;
    return keyed(getKLVHandler()->startLocalItem(tag, length), length);
}

void KLVMonitor::endLocalItem(unsigned tag)
{
    ended();
    getKLVHandler()->endLocalItem(tag);
}

bool KLVMonitor::startFixedLengthPack(const KLVKey& key, unsigned long long length)
{
    m_locator += 16 + m_berLengthOctets;
    return keyed(getKLVHandler()->startFixedLengthPack(key, length), length);
}

void KLVMonitor::endFixedLengthPack(const KLVKey& key)
{
    ended();
    getKLVHandler()->endFixedLengthPack(key);
}

bool KLVMonitor::startVariableLengthPack(const KLVKey& key, unsigned long long length, LengthType lengthType)
{
    m_locator += 16 + m_berLengthOctets;
    setItemLengthType(lengthType);
    return keyed(getKLVHandler()->startVariableLengthPack(key, length, lengthType), length);
}

void KLVMonitor::endVariableLengthPack(const KLVKey& key)
{
    ended();
    m_itemLengthIsBER = false;
    getKLVHandler()->endVariableLengthPack(key);
}

bool KLVMonitor::startVariableLengthItem(unsigned long long length)
{
    // These items have no key or tag, only a length field.
    m_locator += m_itemLengthOctets;
    return keyed(getKLVHandler()->startVariableLengthItem(length), length);
}

void KLVMonitor::endVariableLengthItem()
{
    ended();
    getKLVHandler()->endVariableLengthItem();
}

bool KLVMonitor::startWrapper(const KLVKey& key, unsigned long long length, bool dataEmbedded)
{
    m_locator += 16 + m_berLengthOctets;
    return keyed(getKLVHandler()->startWrapper(key, length, dataEmbedded), length);
}

void KLVMonitor::endWrapper(const KLVKey& key)
{
    ended();
    getKLVHandler()->endWrapper(key);
}

void KLVMonitor::value(const unsigned char* data, unsigned long long length)
{
    // During the forwarded call the locator already stands after these octets.
    m_locator += length;
    getKLVHandler()->value(data, length);
}
