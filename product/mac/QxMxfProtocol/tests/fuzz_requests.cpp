// Any bytes, taken as one received request (header and body), through every request decoder:
// none may read past what was received, and every answer stays inside the answer buffer.
#include "CVFAMObject.h"
#include "TestRoot.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class FuzzAgent : public CVFAMObject {
public:
    int Decode(int which, const dodi_req_header_t* request, size_t received, dodi_ans_header_t** answer)
    {
        switch (which) {
        case 0: return OnRequestOpen(request, received, answer);
        case 1: return OnRequestClose(request, received, answer);
        case 2: return OnRequestRead(request, received, answer);
        default: return OnRequestGetFileSize(request, received, answer);
        }
    }

protected:
    int OnMount() override { return 0; }
    int OnUnmount() override { return 0; }
    int OnOpen(const wchar_t* path, uint32_t, void** handle) override
    {
        *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(std::wcslen(path)));
        return 0;
    }
    int OnClose(void*) override { return 0; }
    int OnRead(void*, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count) override
    {
        const uint32_t n = static_cast<uint32_t>(offset % (static_cast<uint64_t>(length) + 1));
        std::memset(buffer, 0xAB, n);
        *count = n;
        return 0;
    }
    int OnGetFileSize(const wchar_t* path, uint64_t* size) override
    {
        *size = std::wcslen(path);
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureTestRoot(); // malformed requests are logged
    static FuzzAgent agent;
    if (size < sizeof(dodi_req_header_t))
        return 0;
    // An exact-size copy, so that a read past the received bytes is caught.
    std::vector<uint8_t> request(data, data + size);
    const auto* header = reinterpret_cast<const dodi_req_header_t*>(request.data());
    for (int which = 0; which < 4; ++which) {
        dodi_ans_header_t* answer = nullptr;
        agent.Decode(which, header, request.size(), &answer);
        if (answer && sizeof(dodi_ans_header_t) + answer->payload_size > DODI_ANSWER_BUFFER_SIZE)
            std::abort();
    }
    return 0;
}
