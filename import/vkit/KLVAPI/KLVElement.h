// The reading direction: one element per KLV construct reads its length and value from an input
// stream and reports them to a handler, looping over the items of sets and packs. Put a
// KLVMonitor at the head of the handler chain and pass its locator: set ends are checked
// against the positions it counts.
#pragma once

#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "KLVAPI/KLVHandler.h"
#include "util/uuid.h"

class KLVElement {
public:
    // Bad input: carries one of the identities of KLVAPI/KLVErrors.h.
    class parse_error : public std::runtime_error {
    public:
        parse_error(const util::uuid& identity, const std::string& text);
        // text + " - 0x" + the byte as two upper-case hexadecimal digits
        parse_error(const util::uuid& identity, const std::string& text, unsigned char byte);
        // text + " - " + the key's text form
        parse_error(const util::uuid& identity, const std::string& text, const KLVKey& key);
        const util::uuid& identity() const { return m_identity; }

    private:
        util::uuid m_identity;
    };

    // The largest piece of value handed to one value() call.
    static constexpr unsigned long long BLOCK_SIZE = 65536;
    // Universal sets nested deeper than this are refused (keeps the reader's stack bounded).
    static constexpr unsigned MAX_NESTING = 32;

    KLVElement(const KLVKey& key, std::istream& in, KLVHandler& handler, unsigned char& form,
               const Locator& locator, bool seekable, unsigned nesting = 0);
    virtual ~KLVElement() = default;
    KLVElement(const KLVElement&) = delete;
    KLVElement& operator=(const KLVElement&) = delete;

    virtual void parse() = 0;

    // The element of the kind the key names. form is the BER form last reported to the handler,
    // shared by all elements of one reading (start it at 0x80: none reported yet).
    static std::unique_ptr<KLVElement> createKLVElement(const KLVKey& key, std::istream& in, KLVHandler& handler,
                                                        unsigned char& form, const Locator& locator,
                                                        bool seekable);
    // The same, with this element's stream, handler, form, locator and flag, one level deeper.
    std::unique_ptr<KLVElement> createKLVElement(const KLVKey& key) const;
    static KLVKey parseKLVKey(std::istream& in);

    const KLVKey& getKey() const { return m_key; }
    const Locator& getLocator() const { return m_locator; }

protected:
    unsigned long long parseBERLength();
    unsigned long long parseItemLength(KLVHandler::LengthType type);
    unsigned parseItemTag(KLVHandler::TagType type);
    void parseValue(unsigned long long length);
    void ignoreValue(unsigned long long length);
    void readOrSkip(bool wanted, unsigned long long length);
    unsigned long long position() const;
    unsigned nesting() const { return m_nesting; }

    KLVKey m_key;
    std::istream& m_in;
    KLVHandler& m_handler;
    unsigned char& m_form;
    const Locator& m_locator;
    bool m_seekable;

private:
    unsigned m_nesting;
};

class KLVIndividualItem : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;
};

class KLVLabel : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;
};

class KLVUniversalSet : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;
};

class KLVLocalSet : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;

    // Tag and item length coding from byte 5 of a local set key.
    static std::pair<KLVHandler::TagType, KLVHandler::LengthType> getLocalItemType(const KLVKey& key);
    KLVHandler::TagType tagType() const { return getLocalItemType(m_key).first; }
    KLVHandler::LengthType lengthType() const { return getLocalItemType(m_key).second; }
};

class KLVFixedLengthPack : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;
};

class KLVVariableLengthPack : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;

    // Item length coding from byte 5 of a variable-length pack key.
    static KLVHandler::LengthType getVariableLengthItemType(const KLVKey& key);
    KLVHandler::LengthType lengthType() const { return getVariableLengthItemType(m_key); }
};

class KLVWrapper : public KLVElement {
public:
    using KLVElement::KLVElement;
    void parse() override;

    static bool isDataEmbedded(const KLVKey& key);
    bool isDataEmbedded() const { return isDataEmbedded(m_key); }
};
