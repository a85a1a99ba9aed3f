#include "MXFAPI/MXFUID.h"

#include <cstring>

#include <uuid/uuid.h>

#include "util/assertion.h"

MXFUID::MXFUID() : m_bytes{}
{
    uuid_t fresh;
    uuid_generate(fresh);
    bool created = !uuid_is_null(fresh);
    util::assertion_check(created, "CFUUIDCreate() succeeded");
    std::memcpy(m_bytes.data(), fresh, SIZE);
}

MXFUID::MXFUID(const unsigned char* bytes) : m_bytes{}
{
    std::memcpy(m_bytes.data(), bytes, SIZE);
}
