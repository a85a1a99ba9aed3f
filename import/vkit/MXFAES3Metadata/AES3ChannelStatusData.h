// The 24-byte AES3 channel status block, in transmission order (bit n of a byte is 2^n).
#pragma once

#include <array>

#include "util/assertion.h"

class AES3ChannelStatusData {
public:
    AES3ChannelStatusData() : m_bytes{} { m_bytes[0] = 0x01; } // professional use

    // Sets the sampling frequency codes: byte 0 bits 6-7 and byte 4 bits 2-5.
    AES3ChannelStatusData& sampling_frequency(unsigned hertz)
    {
        struct Code {
            unsigned hertz;
            unsigned char f, e;
        };
        static const Code codes[] = {{0, 0, 0},       {22050, 0, 9},  {24000, 0, 1},   {32000, 3, 0},
                                     {44100, 1, 0},   {48000, 2, 0},  {88200, 0, 10},  {96000, 0, 2},
                                     {176400, 0, 11}, {192000, 0, 3}};
        for (const Code& c : codes) {
            if (c.hertz != hertz)
                continue;
            m_bytes[0] = static_cast<unsigned char>((m_bytes[0] & ~0xC0) | (c.f << 6));
            m_bytes[4] = static_cast<unsigned char>((m_bytes[4] & ~0x3C) | (c.e << 2));
            return *this;
        }
        throw util::assertion_failure("valid sampling frequency");
    }

    // Byte 0 bits 2-4; asserts "valid emphasis" (a code below 8).
    AES3ChannelStatusData& emphasis(unsigned code)
    {
        util::assertion_check(code < 8, "valid emphasis");
        m_bytes[0] = static_cast<unsigned char>((m_bytes[0] & ~0x1C) | (code << 2));
        return *this;
    }

    // Byte 0 bit 1: set for non-audio (data) use.
    AES3ChannelStatusData& non_audio(bool on)
    {
        m_bytes[0] = static_cast<unsigned char>(on ? (m_bytes[0] | 0x02) : (m_bytes[0] & ~0x02));
        return *this;
    }

    const std::array<unsigned char, 24>& bytes() const { return m_bytes; }
    std::array<unsigned char, 24>& bytes() { return m_bytes; }

    friend bool operator==(const AES3ChannelStatusData& a, const AES3ChannelStatusData& b)
    {
        return a.m_bytes == b.m_bytes;
    }

private:
    std::array<unsigned char, 24> m_bytes;
};
