/*
 * Passes each KLV event on, with its arguments unchanged, to the handler held in m_next. Control
 * enters at one of the event methods, goes through getKLVHandler, which checks that a next handler
 * is present, and ends in the method of the same name on that handler. Start methods hand its bool
 * answer back to the caller. Nothing here records which items are open, so the order and pairing
 * of start and end calls are up to the caller.
 */
#include "KLVAPI/KLVFilter.h"

#include "util/assertion.h"

// Called afresh for each event, so a change to m_next takes effect from the next event on.
KLVHandler* DullKLVFilter::getKLVHandler() const
{
    // The check comes before the pointer is returned because every caller dereferences the result
    // at once.
    util::assertion_check(m_next != nullptr, "handler is present");
    return m_next;
}

void DullKLVFilter::setLocator(const Locator& locator) { getKLVHandler()->setLocator(locator); }
void DullKLVFilter::startStream(bool flag) { getKLVHandler()->startStream(flag); }
void DullKLVFilter::endStream() { getKLVHandler()->endStream(); }
void DullKLVFilter::changeBERLengthForm(unsigned char form) { getKLVHandler()->changeBERLengthForm(form); }

// The result is the next handler's own, not a decision made here, so a false from further down the
// chain reaches the caller intact.
bool DullKLVFilter::startIndividualItem(const KLVKey& key, unsigned long long length)
{
    return getKLVHandler()->startIndividualItem(key, length);
}
void DullKLVFilter::endIndividualItem(const KLVKey& key) { getKLVHandler()->endIndividualItem(key); }
bool DullKLVFilter::startLabel(const KLVKey& key) { return getKLVHandler()->startLabel(key); }
void DullKLVFilter::endLabel(const KLVKey& key) { getKLVHandler()->endLabel(key); }

bool DullKLVFilter::startUniversalSet(const KLVKey& key, unsigned long long length)
{
    return getKLVHandler()->startUniversalSet(key, length);
}
void DullKLVFilter::endUniversalSet(const KLVKey& key) { getKLVHandler()->endUniversalSet(key); }

bool DullKLVFilter::startLocalSet(const KLVKey& key, unsigned long long length, TagType tagType,
                                  LengthType lengthType)
{
    return getKLVHandler()->startLocalSet(key, length, tagType, lengthType);
}
void DullKLVFilter::endLocalSet(const KLVKey& key) { getKLVHandler()->endLocalSet(key); }

bool DullKLVFilter::startLocalItem(unsigned tag, unsigned long long length)
{
    return getKLVHandler()->startLocalItem(tag, length);
}
void DullKLVFilter::endLocalItem(unsigned tag) { getKLVHandler()->endLocalItem(tag); }

bool DullKLVFilter::startFixedLengthPack(const KLVKey& key, unsigned long long length)
{
    return getKLVHandler()->startFixedLengthPack(key, length);
}
void DullKLVFilter::endFixedLengthPack(const KLVKey& key) { getKLVHandler()->endFixedLengthPack(key); }

bool DullKLVFilter::startVariableLengthPack(const KLVKey& key, unsigned long long length, LengthType lengthType)
{
    return getKLVHandler()->startVariableLengthPack(key, length, lengthType);
}
void DullKLVFilter::endVariableLengthPack(const KLVKey& key) { getKLVHandler()->endVariableLengthPack(key); }

bool DullKLVFilter::startVariableLengthItem(unsigned long long length)
{
    return getKLVHandler()->startVariableLengthItem(length);
}
void DullKLVFilter::endVariableLengthItem() { getKLVHandler()->endVariableLengthItem(); }

bool DullKLVFilter::startWrapper(const KLVKey& key, unsigned long long length, bool dataEmbedded)
{
    return getKLVHandler()->startWrapper(key, length, dataEmbedded);
}
void DullKLVFilter::endWrapper(const KLVKey& key) { getKLVHandler()->endWrapper(key); }

// Only the pointer and length are forwarded; the bytes are neither copied nor inspected at this
// step.
void DullKLVFilter::value(const unsigned char* data, unsigned long long length)
{
    getKLVHandler()->value(data, length);
}
