// Links of a handler chain between a coder and the writer.
#pragma once

#include "KLVAPI/KLVHandler.h"

// Adds a replaceable next handler to the event interface, so that links can be chained from a
// coder to the writer. A link is a KLVHandler itself, so the object before it cannot tell whether
// it feeds a filter or the final receiver. The pass-through link overrides all events, because
// each is pure in KLVHandler and one left out would make the class abstract.
class KLVFilter : public KLVHandler {
public:
    virtual void setKLVHandler(KLVHandler& next) = 0;
    virtual KLVHandler* getKLVHandler() const = 0;
};

// Passes every event on unchanged. Owns nothing.
class DullKLVFilter : public KLVFilter {
public:
    // Leaves the link without a next handler, so setKLVHandler() must be called before
    // getKLVHandler() is used.
    DullKLVFilter() = default;
    explicit DullKLVFilter(KLVHandler& next) : m_next(&next) {}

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

    // Keeps only the address, so next must outlive this filter or be replaced first. A later call
    // redirects the chain.
    void setKLVHandler(KLVHandler& next) override { m_next = &next; }
    // Asserts "handler is present".
    KLVHandler* getKLVHandler() const override;

private:
    // Null until a handler is given through the constructor or setKLVHandler().
    KLVHandler* m_next = nullptr;
};
