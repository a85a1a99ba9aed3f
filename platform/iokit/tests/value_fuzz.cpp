// Control-socket bytes to a property value: never crashes, and what decodes encodes back to an
// equal value.
#include "OSValue.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto v = OSValue::decode(data, size);
    if (!v)
        return 0;
    const auto bytes = v->encode();
    auto again = OSValue::decode(bytes.data(), bytes.size());
    if (!again || !(*again == *v))
        std::abort();
    return 0;
}
