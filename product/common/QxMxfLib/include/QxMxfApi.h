// The volume access functions of the engine library QxMxfLib.
#pragma once

#include <cstdint>

typedef int32_t DODI_ERROR;
typedef int32_t DODI_HANDLE;
// The API tests expect -1 for success and 0 for failure, so compare with zero and not with 1.
typedef int32_t DODI_BOOL;

// The caller's settings, fifteen unsigned 32-bit words (60 bytes).
typedef struct _Volume_Param {
    // A limit of 0 still lets the first open through and refuses the next.
    uint32_t maxReadOpenClipNo;       // open-clip limit
    uint32_t tcMode;                  // timecode mode
    uint32_t maxReadUnitSize;         // largest raw read, bytes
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
} Volume_Param;

extern "C" {
// Returns volume handle 0, or -1 on failure. While a volume exists, another creation fails with
// -3001 and leaves its open files alone.
DODI_HANDLE QXMEMAPI_CreateVolume(const wchar_t* rootPath, const Volume_Param* volumeParam);
DODI_BOOL QXMEMAPI_CloseVolume(DODI_HANDLE volume);
// Returns -1 on failure; file handles count from 1 within a volume.
DODI_HANDLE QXMEMAPI_CreateFile(DODI_HANDLE volume, const wchar_t* path, uint32_t desiredAccess, uint32_t shareMode,
                                void* securityAttributes, uint32_t creationDisposition);
DODI_BOOL QXMEMAPI_ReadFile(DODI_HANDLE file, void* buffer, uint32_t length, int64_t offset, uint32_t* count);
DODI_BOOL QXMEMAPI_GetFileSize(DODI_HANDLE volume, const wchar_t* path, uint64_t* fileSize);
DODI_BOOL QXMEMAPI_CloseHandle(DODI_HANDLE file);
// A successful call does not clear the stored code, so read it only after a failure or reset it
// first.
DODI_ERROR QXMEMAPI_GetLastError(void);
// The needed count includes the terminator, and a short buffer gets a cut, terminated text.
DODI_ERROR QXMEMAPI_GetLastErrorWithMessage(wchar_t* buffer, uint32_t length, uint32_t* needed);
void QXMEMAPI_SetLastError(DODI_ERROR code);
}

int DllMain(void*, unsigned long, void*);

// Win32 CreateFile conventions of QXMEMAPI_CreateFile.
#define QXMEM_GENERIC_READ 0x80000000u
#define QXMEM_GENERIC_WRITE 0x40000000u
#define QXMEM_CREATE_NEW 1u
#define QXMEM_CREATE_ALWAYS 2u
#define QXMEM_OPEN_EXISTING 3u
#define QXMEM_FILE_SHARE_READ 1u
