// The engine settings the user agent reads from the settings list: words 1 to 14 of
// _Volume_Param in order, each with the value it takes when the list does not give one. Tools
// that drive the engine as the agent does take them from here.
#pragma once

#include <cstdint>

#include "QxMxfApi.h"

struct AgentSettingKey {
    const char* name;
    uint32_t _Volume_Param::*field;
    int defaultValue;
};

inline constexpr AgentSettingKey kAgentSettingKeys[] = {
    {"TcMode", &_Volume_Param::tcMode, 0},
    {"MaxReadUnitSize", &_Volume_Param::maxReadUnitSize, 2097152},
    {"MaxHQVideoCacheFrameNum", &_Volume_Param::maxHQVideoCacheFrameNum, 1},
    {"MaxSQVideoCacheFrameNum", &_Volume_Param::maxSQVideoCacheFrameNum, 1},
    {"MaxLiteVideoCacheFrameNum", &_Volume_Param::maxLiteVideoCacheFrameNum, 1},
    {"MaxSstpHQBodyCacheNum", &_Volume_Param::maxSstpHQBodyCacheNum, 100},
    {"MaxSstpSQBodyCacheNum", &_Volume_Param::maxSstpSQBodyCacheNum, 100},
    {"MaxSstpLiteBodyCacheNum", &_Volume_Param::maxSstpLiteBodyCacheNum, 100},
    {"MidSstpHQBodyCacheNum", &_Volume_Param::midSstpHQBodyCacheNum, 50},
    {"MidSstpSQBodyCacheNum", &_Volume_Param::midSstpSQBodyCacheNum, 50},
    {"MidSstpLiteBodyCacheNum", &_Volume_Param::midSstpLiteBodyCacheNum, 50},
    {"MaxRAWHQBodyCacheNum", &_Volume_Param::maxRAWHQBodyCacheNum, 2},
    {"MaxRAWSQBodyCacheNum", &_Volume_Param::maxRAWSQBodyCacheNum, 2},
    {"MaxRAWLiteBodyCacheNum", &_Volume_Param::maxRAWLiteBodyCacheNum, 2},
};

// Every word at its default; the open-clip limit (word 0) is left 0 for the caller.
inline void SetAgentDefaults(_Volume_Param* params)
{
    for (const AgentSettingKey& k : kAgentSettingKeys)
        params->*k.field = static_cast<uint32_t>(k.defaultValue);
}
