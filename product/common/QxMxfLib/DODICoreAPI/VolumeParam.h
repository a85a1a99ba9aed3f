// The engine's settings: the caller's record and what the volume derives from it.
#pragma once

#include <cstdint>

#include "QxMxfApi.h"

static_assert(sizeof(Volume_Param) == 60, "Volume_Param is fifteen 32-bit words");

// Cache settings derived from Volume_Param (words 4 to 12 clamped to 2..100).
struct Ini_Param_ {
    uint32_t maxReadUnitSize;
    uint32_t maxHQVideoCacheFrameNum;
    uint32_t maxSQVideoCacheFrameNum;
    uint32_t maxLiteVideoCacheFrameNum;
    uint32_t maxSstpHQBodyCacheNum;
    uint32_t maxSstpSQBodyCacheNum;
    uint32_t maxSstpLiteBodyCacheNum;
    uint32_t midSstpHQBodyCacheNum;
    uint32_t midSstpSQBodyCacheNum;
    uint32_t midSstpLiteBodyCacheNum;
    uint32_t maxRAWHQBodyCacheNum;
    uint32_t maxRAWSQBodyCacheNum;
    uint32_t maxRAWLiteBodyCacheNum;
};

// What the volume hands to the file structure manager, the catalogue and the clip readers.
struct _SystemProf_Param {
    Volume_Param volumeParam;   // unclamped copy
    wchar_t mediaUniqueId[8];   // 7 characters, terminated
    wchar_t volumeLabel[65];    // at most 64 characters, terminated
    Ini_Param_ iniParam;
};
