// A unique material identifier: basic (32 bytes) or extended (64 bytes, source pack left zero).
#pragma once

#include <vector>

#include "MXFAPI/MXFUID.h"
#include "util/assertion.h"

class UMID {
public:
    enum Type { basic = 0, extended = 1 };
    using MaterialType = unsigned char;

    // Label, material type, creation method 0x23, instance number 0 and a fresh material number.
    UMID(MaterialType type, Type size) : m_type(size), m_bytes(size == extended ? 64 : 32, 0) { init(type); }

    // Writes the label (bytes 0 to 9) and the length byte (byte 12) for the stored size.
    void init()
    {
        static const unsigned char label[10] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01};
        for (int i = 0; i < 10; ++i)
            m_bytes[i] = label[i];
        m_bytes[12] = m_type == extended ? 0x33 : 0x13;
    }

    void init(MaterialType type)
    {
        init();
        m_bytes[10] = type;
        m_bytes[11] = 0x23;
        instanceNumber(0);
        const MXFUID material;
        for (int i = 0; i < 16; ++i)
            m_bytes[16 + i] = material[i];
    }

    // Bytes 13 to 15, big-endian; asserts "valid instance number" (at most 0xFFFFFF).
    UMID& instanceNumber(unsigned n)
    {
        util::assertion_check(n <= 0xFFFFFF, "valid instance number");
        m_bytes[13] = static_cast<unsigned char>(n >> 16);
        m_bytes[14] = static_cast<unsigned char>(n >> 8);
        m_bytes[15] = static_cast<unsigned char>(n);
        return *this;
    }

    Type type() const { return m_type; }
    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    std::vector<unsigned char>& bytes() { return m_bytes; }

private:
    Type m_type;
    std::vector<unsigned char> m_bytes;
};
