// A shared library with a logger copy of its own that exports only its entry point QX_COPY_ENTRY.
#include "DODILogger.h"
#include "longtext.h"

#include <string>

extern "C" __attribute__((visibility("default"))) int QX_COPY_ENTRY(int op, int arg, const char* tag);

// op 0: write `arg` numbered lines "TAG seq=NNNNNN" (a long text on every 2nd);
// op 1: setCategory(arg); op 2: getCategory().
int QX_COPY_ENTRY(int op, int arg, const char* tag)
{
    switch (op) {
    case 0:
        for (int seq = 0; seq < arg; ++seq) {
            std::string extra = seq % 2 == 1 ? logtest::longText(seq) : std::string();
            DODILogger::WriteLog(1, DODILogger::LOG_INFO, DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, __LINE__,
                                 L"%s seq=%06d %s", tag, seq, extra.c_str());
        }
        return 0;
    case 1:
        return DODILogger::setCategory(static_cast<DODILogger::TARGET_MODULE>(arg)) ? 1 : 0;
    case 2:
        return DODILogger::getCategory();
    default:
        return -1;
    }
}
