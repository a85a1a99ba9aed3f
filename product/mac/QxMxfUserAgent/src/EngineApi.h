// The engine's volume access functions as the agent calls them: a table of the exported
// functions, so that a test can put an engine of its own under the handlers.
#pragma once

#include "QxMxfApi.h"

struct EngineApi {
    DODI_HANDLE (*CreateVolume)(const wchar_t* root, const _Volume_Param* params);
    DODI_BOOL (*CloseVolume)(DODI_HANDLE volume);
    DODI_HANDLE (*CreateFile)(DODI_HANDLE volume, const wchar_t* path, uint32_t desiredAccess, uint32_t shareMode,
                              void* security, uint32_t creation);
    DODI_BOOL (*ReadFile)(DODI_HANDLE file, void* buffer, uint32_t length, int64_t offset, uint32_t* count);
    DODI_BOOL (*GetFileSize)(DODI_HANDLE volume, const wchar_t* path, uint64_t* size);
    DODI_BOOL (*CloseHandle)(DODI_HANDLE file);
    DODI_ERROR (*GetLastError)();
    DODI_ERROR (*GetLastErrorWithMessage)(wchar_t* buffer, uint32_t length, uint32_t* needed);
};

// The engine library's own functions.
const EngineApi& RealEngine();
