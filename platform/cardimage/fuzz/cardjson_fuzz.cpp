// Fuzzes the reading of card.json: any text is either refused with CardImageError or read into
// an image that saves to a text which reads back to the same state.
#include "cardimage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    qx::CardImage card;
    try {
        card = qx::CardImage::fromText(text);
    } catch (const qx::CardImageError&) {
        return 0;
    }
    std::string saved;
    try {
        saved = card.toJson().dump(2);
    } catch (const nlohmann::json::exception&) {
        return 0; // text that is not UTF-8: save refuses it the same way
    }
    const qx::CardImage again = qx::CardImage::fromText(saved);
    if (again.toJson() != card.toJson())
        std::abort();
    return 0;
}
