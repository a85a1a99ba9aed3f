// The output device of a buffered stream that appends to a byte vector owned by its caller.
#pragma once

#include <boost/iostreams/categories.hpp>
#include <ios>
#include <cstdint>
#include <vector>

namespace VFAMCORE {

class MemorySink {
public:
    typedef char char_type;
    typedef boost::iostreams::sink_tag category;

    explicit MemorySink(std::vector<uint8_t>* vector) : m_vector(vector) {}

    // Appends count bytes; returns count (0 for a negative count).
    std::streamsize write(const char* bytes, std::streamsize count);

private:
    std::vector<uint8_t>* m_vector;
};

} // namespace VFAMCORE
