// Arbitrary catalogue bytes never crash or hang the catalogue reader; every file it yields has a
// consistent layout.
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "DODILogger.h"
#include "HeaderInfoProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VFAMCORE;
    // Millions of inputs would each write their format-check lines.
    static const bool quiet = (DODILogger::DisableLogger(), true);
    (void)quiet;
    _SystemProf_Param param;
    std::memset(&param, 0, sizeof param);
    param.volumeParam.tcMode = size & 1;
    HeaderInfoProvider provider(L"/fuzz", param);
    provider.parseCatalogue(data, size);
    for (const auto& entry : provider.files()) {
        const HEADER_INFO& h = *entry.second;
        if (!h.is_supported) {
            if (h.file_size != 0)
                std::abort();
            continue;
        }
        if (h.frames_per_segment == 0 || h.file_size != h.header_length + h.body_length + h.footer_length ||
            h.body_offset != h.header_length || (h.edit_unit_size % 512 != 0 && h.video_codec_type == 1))
            std::abort();
        if (!entry.first.empty() && !provider.getHeaderInfo(entry.first))
            std::abort();
    }
    return 0;
}
