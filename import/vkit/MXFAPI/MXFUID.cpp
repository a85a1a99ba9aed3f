#include "MXFAPI/MXFUID.h"

#include <cstring>
#include <sys/random.h>

#include <uuid/uuid.h>

#include "util/assertion.h"

namespace {

// A random (version 4) UUID from a per-thread buffer of kernel random bytes: one system call per
// 32 UUIDs instead of several per UUID. Falls back to libuuid when the kernel gives none.
void freshUUID(uuid_t out)
{
    thread_local unsigned char pool[512];
    thread_local size_t used = sizeof pool;
    if (used + 16 > sizeof pool) {
        size_t got = 0;
        while (got < sizeof pool) {
            ssize_t n = ::getrandom(pool + got, sizeof pool - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof pool) {
            uuid_generate(out);
            return;
        }
        used = 0;
    }
    std::memcpy(out, pool + used, 16);
    std::memset(pool + used, 0, 16);
    used += 16;
    out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40);
    out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80);
}

} // namespace

MXFUID::MXFUID() : m_bytes{}
{
    uuid_t fresh;
    freshUUID(fresh);
    bool created = !uuid_is_null(fresh);
    util::assertion_check(created, "CFUUIDCreate() succeeded");
    std::memcpy(m_bytes.data(), fresh, SIZE);
}

MXFUID::MXFUID(const unsigned char* bytes) : m_bytes{}
{
    std::memcpy(m_bytes.data(), bytes, SIZE);
}
