/*
 * Copies keys in from raw memory and prints them, with toString() going through the stream
 * operator so that both give the same text.
 */
#include "KLVAPI/KLVKey.h"

#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

KLVKey::KLVKey(const unsigned char* bytes) : m_bytes{}
{
    // The caller must supply at least 16 readable bytes.
    std::memcpy(m_bytes.data(), bytes, SIZE);
}

std::ostream& operator<<(std::ostream& out, const KLVKey& key)
{
    const std::ios::fmtflags flags = out.flags();
    const char fill = out.fill();
    out << std::hex << std::uppercase << std::setfill('0');
    for (std::size_t i = 0; i < KLVKey::SIZE; ++i) {
        if (i != 0)
            out << '.';
        // The width lasts for one output only, and without the cast the byte would print as a
        // character.
        out << std::setw(2) << static_cast<unsigned>(key[i]);
    }
    out.flags(flags);
    out.fill(fill);
    return out;
}

std::string toString(const KLVKey& key)
{
    std::ostringstream s;
    s << key;
    return s.str();
}
