// The agent's log lines: through the engine library's logger, target 0, with source and line.
#pragma once

#include "DODILogger.h"

#include <sys/syscall.h>
#include <unistd.h>

#define UA_LOG(level, ...)                                                                                         \
    DODILogger::WriteLog(1, DODILogger::level, DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, __LINE__,        \
                         __VA_ARGS__)

inline unsigned UATid()
{
    return static_cast<unsigned>(syscall(SYS_gettid));
}
