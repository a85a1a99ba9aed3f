// 16-byte KLV keys and key masks. Byte 7 (the registry version) takes no part in comparing keys.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>

// Holds keys as plain 16-byte values that can be built, compared and matched at compile time. All
// comparison operators go through compare(), so equality and ordering agree and two keys that
// differ only in byte 7 count as one entry in an ordered container. A mask is a key with a second
// array derived from it, and matches() tests against both, while the inherited operators still
// compare the pattern alone.
class KLVKey {
public:
    using bytes_type = std::array<unsigned char, 16>;
    // Must equal the length of bytes_type, since the loops and the raw copy run to this bound.
    static constexpr std::size_t SIZE = 16;

    constexpr KLVKey() : m_bytes{} {}
    constexpr explicit KLVKey(const bytes_type& bytes) : m_bytes(bytes) {}
    explicit KLVKey(const unsigned char* bytes);

    constexpr unsigned char operator[](std::size_t i) const { return m_bytes[i]; }
    // The index is not checked and must be below 16.
    unsigned char& operator[](std::size_t i) { return m_bytes[i]; }
    constexpr const bytes_type& bytes() const { return m_bytes; }
    const unsigned char* data() const { return m_bytes.data(); }
    unsigned char* data() { return m_bytes.data(); }

    // Bytes 0 to 6, then 8 to 15, as unsigned bytes.
    constexpr int compare(const KLVKey& other) const
    {
        for (std::size_t i = 0; i < SIZE; ++i) {
            // Skipping the byte here, and not in the operators, keeps ==, != and < consistent with
            // one another.
            if (i == 7)
                continue;
            if (m_bytes[i] != other.m_bytes[i])
                return m_bytes[i] < other.m_bytes[i] ? -1 : 1;
        }
        return 0;
    }

    friend constexpr bool operator==(const KLVKey& a, const KLVKey& b) { return a.compare(b) == 0; }
    friend constexpr bool operator!=(const KLVKey& a, const KLVKey& b) { return a.compare(b) != 0; }
    friend constexpr bool operator<(const KLVKey& a, const KLVKey& b) { return a.compare(b) < 0; }

private:
    bytes_type m_bytes;
};

// A pattern key followed by a mask: zero bytes of the pattern and byte 7 are wildcards.
class KLVKeyMask : public KLVKey {
public:
    // An all-zero mask compares no bits, so a default mask matches every key.
    constexpr KLVKeyMask() : KLVKey(), m_mask{} {}
    constexpr explicit KLVKeyMask(const KLVKey& pattern) : KLVKey(pattern), m_mask(maskOf(pattern)) {}
    constexpr explicit KLVKeyMask(const bytes_type& pattern) : KLVKeyMask(KLVKey(pattern)) {}

    constexpr const KLVKey& pattern() const { return *this; }
    constexpr const bytes_type& mask() const { return m_mask; }

    constexpr bool matches(const KLVKey& key) const
    {
        // XOR leaves the differing bits and the mask keeps those that count. For a pattern byte
        // 0x16 and a key byte 0x17, 0x01 & 0xFF is 0x01, so the key fails; under a zero mask byte
        // the result is 0 whatever the key holds.
        for (std::size_t i = 0; i < SIZE; ++i)
            if (((key[i] ^ (*this)[i]) & m_mask[i]) != 0)
                return false;
        return true;
    }

private:
    static constexpr bytes_type maskOf(const KLVKey& pattern)
    {
        bytes_type m{};
        for (std::size_t i = 0; i < SIZE; ++i)
            m[i] = pattern[i] != 0 ? 0xFF : 0x00;
        // Cleared after the loop, because a pattern with a non-zero version byte has just set it
        // to 0xFF.
        m[7] = 0x00;
        return m;
    }

    // Worked out once at construction. Writing to the pattern through the inherited non-const
    // accessors does not update it.
    bytes_type m_mask;
};

constexpr KLVKey createKLVKey(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                              unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7,
                              unsigned char b8, unsigned char b9, unsigned char b10, unsigned char b11,
                              unsigned char b12, unsigned char b13, unsigned char b14, unsigned char b15)
{
    return KLVKey(KLVKey::bytes_type{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15});
}

constexpr KLVKeyMask createKLVKeyMask(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                                      unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7,
                                      unsigned char b8, unsigned char b9, unsigned char b10,
                                      unsigned char b11, unsigned char b12, unsigned char b13,
                                      unsigned char b14, unsigned char b15)
{
    return KLVKeyMask(createKLVKey(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15));
}

// Text form: 16 upper-case hexadecimal byte pairs joined by ".".
std::ostream& operator<<(std::ostream& out, const KLVKey& key);
std::string toString(const KLVKey& key);
