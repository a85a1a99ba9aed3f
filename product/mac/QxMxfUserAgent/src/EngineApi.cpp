/*
 * Hands out one constant table of the engine's exported functions, listed in EngineApi's field
 * order.
 */
#include "EngineApi.h"

const EngineApi& RealEngine()
{
    static const EngineApi api = {
        QXMEMAPI_CreateVolume, QXMEMAPI_CloseVolume,  QXMEMAPI_CreateFile,   QXMEMAPI_ReadFile,
        QXMEMAPI_GetFileSize,  QXMEMAPI_CloseHandle, QXMEMAPI_GetLastError, QXMEMAPI_GetLastErrorWithMessage,
    };
    return api;
}
