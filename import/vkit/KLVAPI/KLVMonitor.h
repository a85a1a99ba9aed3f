// Counts the bytes that the events passing through it stand for, and offers that position as a
// Locator. A value that the next handler declines still counts at its end event.
#pragma once

#include "KLVAPI/KLVFilter.h"

// Sits in the chain as a filter and keeps a running octet count, which it shares through a locator
// object stored inside it. Start events use the remembered BER, tag and item length sizes to work
// out header octets, so those settings must arrive before the items they describe. keyed() and
// ended() work as a pair around each value to account for declined ones. Readers get the locator
// by const reference, so they can follow the count but not reset it.
class KLVMonitor : public KLVFilter {
public:
    class MonitoredLocator : public Locator {
    public:
        std::streampos streampos() const override { return m_position; }
        void reset() override { m_position = 0; }
        MonitoredLocator& operator+=(unsigned long long n)
        {
            // Stream position arithmetic takes the signed streamoff type, so n must fit in it.
            m_position += static_cast<std::streamoff>(n);
            return *this;
        }

    private:
        std::streampos m_position = 0;
    };

    KLVMonitor() = default;
    explicit KLVMonitor(KLVHandler& next) : m_next(&next) {}

    void setLocator(const Locator& locator) override;
    void startStream(bool unbufferedAndAccurate) override;
    void endStream() override;
    void changeBERLengthForm(unsigned char form) override;
    bool startIndividualItem(const KLVKey& key, unsigned long long length) override;
    void endIndividualItem(const KLVKey& key) override;
    bool startLabel(const KLVKey& key) override;
    void endLabel(const KLVKey& key) override;
    bool startUniversalSet(const KLVKey& key, unsigned long long length) override;
    void endUniversalSet(const KLVKey& key) override;
    bool startLocalSet(const KLVKey& key, unsigned long long length, TagType tagType,
                       LengthType lengthType) override;
    void endLocalSet(const KLVKey& key) override;
    bool startLocalItem(unsigned tag, unsigned long long length) override;
    void endLocalItem(unsigned tag) override;
    bool startFixedLengthPack(const KLVKey& key, unsigned long long length) override;
    void endFixedLengthPack(const KLVKey& key) override;
    bool startVariableLengthPack(const KLVKey& key, unsigned long long length, LengthType lengthType) override;
    void endVariableLengthPack(const KLVKey& key) override;
    bool startVariableLengthItem(unsigned long long length) override;
    void endVariableLengthItem() override;
    bool startWrapper(const KLVKey& key, unsigned long long length, bool dataEmbedded) override;
    void endWrapper(const KLVKey& key) override;
    void value(const unsigned char* data, unsigned long long length) override;

    // The handler is not owned and must stay alive while events are passed on.
    void setKLVHandler(KLVHandler& next) override { m_next = &next; }
    KLVHandler* getKLVHandler() const override;

    // Returns the live object, not a snapshot: its position moves with later events, and the
    // reference is valid only as long as the monitor.
    virtual const MonitoredLocator& getLocator() const { return m_locator; }
    // Clears the position only; the BER form and item sizes stay in force.
    virtual void reset() { m_locator.reset(); }
    // Asserts "BER length form has been reported".
    unsigned char getBERLengthOctets() const;

private:
    bool keyed(bool accepted, unsigned long long length);
    void setItemLengthType(LengthType lengthType);
    void ended();

    KLVHandler* m_next = nullptr;
    MonitoredLocator m_locator;
    // 0 means that no form has been reported yet, which getBERLengthOctets() checks for.
    unsigned char m_berLengthOctets = 0;
    unsigned char m_localTagOctets = 0;
    unsigned char m_itemLengthOctets = 0;
    // True while the current items use BER lengths, so that their size follows form changes.
    bool m_itemLengthIsBER = false;
    // Octets of a declined value, waiting for the end event.
    unsigned long long m_skippedLength = 0;
};
