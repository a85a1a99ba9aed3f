/*
 * Appends stream bytes to the caller's vector; an empty, negative or null request stores nothing
 * and returns 0.
 */
#include "MemorySink.h"

namespace VFAMCORE {

std::streamsize MemorySink::write(const char* bytes, std::streamsize count)
{
    if (count <= 0 || !bytes || !m_vector)
        return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    m_vector->insert(m_vector->end(), p, p + count);
    return count;
}

} // namespace VFAMCORE
