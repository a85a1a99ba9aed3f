// How many rendered body ranges a clip reader may keep: the first four SStP files that are read
// at once get the large setting, the next four the middle one, later ones the minimum of 2.
#pragma once

#include <cstdint>
#include <mutex>

#include "DODILogger.h"
#include "SDKException.h"
#include "VolumeParam.h"

namespace VFAMCORE {

// SStP readers that hold a large or middle body cache; guarded by g_mutexForHandleCount.
extern uint32_t g_handleCountForCache;
extern std::mutex g_mutexForHandleCount;

// `counted` says whether the counter was raised (then the caller gives it back on close). QXRAW
// capacities are never counted, even when they are not 2.
inline uint32_t getMaxBodyCacheNum(const Ini_Param_& ini, uint8_t codecType, uint8_t bitrateType,
                                   bool* counted = nullptr)
{
    std::lock_guard<std::mutex> lock(g_mutexForHandleCount);
    if (counted)
        *counted = false;
    if (codecType == 2 || codecType == 3) {
        switch (bitrateType) {
        case 0: return ini.maxRAWHQBodyCacheNum;
        case 1: return ini.maxRAWSQBodyCacheNum;
        case 2: return ini.maxRAWLiteBodyCacheNum;
        default: return 2;
        }
    }
    if (codecType != 1 || bitrateType > 2)
        return 2;
    const uint32_t maxNum[] = {ini.maxSstpHQBodyCacheNum, ini.maxSstpSQBodyCacheNum, ini.maxSstpLiteBodyCacheNum};
    const uint32_t midNum[] = {ini.midSstpHQBodyCacheNum, ini.midSstpSQBodyCacheNum, ini.midSstpLiteBodyCacheNum};
    const uint32_t m = maxNum[bitrateType];
    if (m == 2)
        return 2;
    if (g_handleCountForCache <= 3) {
        ++g_handleCountForCache;
        if (counted)
            *counted = true;
        DODI_LOG(LOG_INFO, L"Setting MaxCacheNum. CacheNum=%d.\n", (int)m);
        return m;
    }
    if (g_handleCountForCache <= 7) {
        const uint32_t mid = midNum[bitrateType];
        if (mid != 2) {
            ++g_handleCountForCache;
            if (counted)
                *counted = true;
        }
        DODI_LOG(LOG_INFO, L"Setting MidCacheNum. CacheNum=%d.\n", (int)mid);
        return mid;
    }
    DODI_LOG(LOG_INFO, L"Setting MinCacheNum. CacheNum=%d.\n", 2);
    return 2;
}

} // namespace VFAMCORE
