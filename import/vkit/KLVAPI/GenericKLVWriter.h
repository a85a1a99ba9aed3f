// The last link of every writer chain: turns KLV events into bytes on an output stream.
#pragma once

#include <ostream>

#include "KLVAPI/KLVHandler.h"

// Ends a handler chain by writing to the stream it was built with, keeping only the encoding
// settings and a started flag between events. Open sets and items are not tracked, so the caller
// must nest events properly and supply as many value octets as each start method announced.
class GenericKLVWriter : public KLVHandler {
public:
    explicit GenericKLVWriter(std::ostream& out) : m_out(out) {}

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

    // Returns the raw form octet: 1 for short, above 0x80 for long, or the initial 0x80 while none
    // has been chosen.
    unsigned char getBERLengthForm() const { return m_berLengthForm; }
    unsigned char getBERLengthLongFormSubsequentOctets() const;
    // Overrides the type left by the last startLocalSet; the next startLocalSet replaces it again.
    void setItemTagType(TagType type) { m_itemTagType = type; }
    TagType getItemTagType() const { return m_itemTagType; }
    void setItemLengthType(LengthType type) { m_itemLengthType = type; }
    LengthType getItemLengthType() const { return m_itemLengthType; }

private:
    void checkStarted() const;
    void writeKey(const KLVKey& key);
    void writeFillKey(const KLVKey& key);
    void writeBytes(const unsigned char* data, std::size_t size);
    void writeBERLength(unsigned long long length);
    void writeItemLength(unsigned long long length);
    void writeItemTag(unsigned tag);

    // Held by reference, so the stream must outlive the writer.
    std::ostream& m_out;
    // Cache for writeFillKey, where 0xFF stands for not yet looked up.
    unsigned char m_fillItemKeyMode = 0xFF;
    bool m_started = false;
    // The initial 0x80 has no octet count and fails the check in writeBERLength, so
    // changeBERLengthForm must be called before any BER length is written.
    unsigned char m_berLengthForm = 0x80;
    TagType m_itemTagType = TAG_1_OCTET;
    // Shared by local set items and variable-length pack items; whichever start method or setter
    // ran last decides it.
    LengthType m_itemLengthType = LENGTH_BER;
};
