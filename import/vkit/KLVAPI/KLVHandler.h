// The KLV event interface shared by coders, filters, the writer and the reader.
#pragma once

#include <ios>

#include "KLVAPI/KLVKey.h"

// Where the current stream position can be read.
class Locator {
public:
    virtual ~Locator() = default;
    virtual std::streampos streampos() const = 0;
    virtual void reset() = 0;
};

// A coder announces each construct with a start event (key and full value length), delivers the
// value through value() or nested events, and closes it with the matching end event. A start
// event answering false declines the value: the caller then goes straight to the end event.
class KLVHandler {
public:
    // Octets of a local tag.
    enum TagType { TAG_1_OCTET = 0, TAG_2_OCTETS = 1, TAG_4_OCTETS = 2 };
    // Coding of local item and variable-length item lengths.
    enum LengthType { LENGTH_BER = 0, LENGTH_1_OCTET = 1, LENGTH_2_OCTETS = 2, LENGTH_4_OCTETS = 3 };

    virtual ~KLVHandler() = default;

    virtual void setLocator(const Locator& locator) = 0;
    virtual void startStream(bool unbufferedAndAccurate) = 0;
    virtual void endStream() = 0;
    virtual void changeBERLengthForm(unsigned char form) = 0;
    virtual bool startIndividualItem(const KLVKey& key, unsigned long long length) = 0;
    virtual void endIndividualItem(const KLVKey& key) = 0;
    virtual bool startLabel(const KLVKey& key) = 0;
    virtual void endLabel(const KLVKey& key) = 0;
    virtual bool startUniversalSet(const KLVKey& key, unsigned long long length) = 0;
    virtual void endUniversalSet(const KLVKey& key) = 0;
    virtual bool startLocalSet(const KLVKey& key, unsigned long long length, TagType tagType,
                               LengthType lengthType) = 0;
    virtual void endLocalSet(const KLVKey& key) = 0;
    virtual bool startLocalItem(unsigned tag, unsigned long long length) = 0;
    virtual void endLocalItem(unsigned tag) = 0;
    virtual bool startFixedLengthPack(const KLVKey& key, unsigned long long length) = 0;
    virtual void endFixedLengthPack(const KLVKey& key) = 0;
    virtual bool startVariableLengthPack(const KLVKey& key, unsigned long long length, LengthType lengthType) = 0;
    virtual void endVariableLengthPack(const KLVKey& key) = 0;
    virtual bool startVariableLengthItem(unsigned long long length) = 0;
    virtual void endVariableLengthItem() = 0;
    virtual bool startWrapper(const KLVKey& key, unsigned long long length, bool dataEmbedded) = 0;
    virtual void endWrapper(const KLVKey& key) = 0;
    virtual void value(const unsigned char* data, unsigned long long length) = 0;
};
