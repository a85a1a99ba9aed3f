// The volume access functions: thin, traced calls into the one volume object.
#include <string>

#include "DODILogger.h"
#include "QxMxfApi.h"
#include "VolumeHandle.h"

using namespace DODILogger;
using VFAMCOREAPI_LOG::OpenTypeForLog;

namespace {

// The single object behind all the entry points. The handles it gives out mean something only to
// this object.
VolumeHandle g_VolumeHandle;

const wchar_t* const kLogFile = L"VFAMCOREAPI";

// Macros rather than functions, so that __FUNCTION__ and __LINE__ name the entry point that logs.
// They expand without a semicolon, which lets them stand in an if/else without braces.
#define API_TRACE(...) WriteLog(1, LOG_DEBUG, TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__, __VA_ARGS__)
#define API_HISTORY(level, ...) WriteLog(1, level, TARGET_FILE_HISTORY, nullptr, nullptr, 0, __VA_ARGS__)

// Building a std::wstring from a null pointer is undefined, so a null path from the caller becomes
// an empty one.
std::wstring orEmpty(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

// Write access is tested first, so read and write together count as a write, or as a create when
// the disposition is one of the two creating ones. The disposition is ignored for an open without
// write access.
OpenTypeForLog openTypeOf(uint32_t desiredAccess, uint32_t creationDisposition)
{
    if (desiredAccess & QXMEM_GENERIC_WRITE)
        return (creationDisposition == QXMEM_CREATE_NEW || creationDisposition == QXMEM_CREATE_ALWAYS)
                   ? VFAMCOREAPI_LOG::OPEN_TYPE_CREATE
                   : VFAMCOREAPI_LOG::OPEN_TYPE_WRITE;
    return (desiredAccess & QXMEM_GENERIC_READ) ? VFAMCOREAPI_LOG::OPEN_TYPE_READ : VFAMCOREAPI_LOG::OPEN_TYPE_NONE;
}

// Handles print as their 32 bits: -1 is 0xFFFFFFFF.
std::wstring handlePart(DODI_HANDLE handle)
{
    return formatLong(L"Handle: 0x%08X", static_cast<long>(static_cast<uint32_t>(handle)));
}

// Reads the last error at the moment of the call, so it has to run before anything else can set a
// new one.
std::wstring errorPart()
{
    return formatLong(L"Error: %d", VolumeHandle::getLastError());
}

} // namespace

extern "C" {

DODI_HANDLE QXMEMAPI_CreateVolume(const wchar_t* rootPath, const Volume_Param* volumeParam)
{
    API_TRACE(L"QXMEMAPI_CreateVolume(\"%ls\", %u)\n", rootPath ? rootPath : L"(null)",
              volumeParam ? volumeParam->maxReadOpenClipNo : 0u);
    DODI_HANDLE result = g_VolumeHandle.createVolume(rootPath, volumeParam);
    API_TRACE(L"QXMEMAPI_CreateVolume return=%ld\n", (long)result);
    return result;
}

DODI_BOOL QXMEMAPI_CloseVolume(DODI_HANDLE volume)
{
    API_TRACE(L"QXMEMAPI_CloseVolume(%ld)\n", (long)volume);
    DODI_BOOL result = g_VolumeHandle.closeVolume(volume);
    API_TRACE(L"QXMEMAPI_CloseVolume return=%ld\n", (long)result);
    return result;
}

// Passes the open on with its log kind, then adds a history line for creates and writes. Opens for
// reading, or with neither access bit, appear only in the trace.
DODI_HANDLE QXMEMAPI_CreateFile(DODI_HANDLE volume, const wchar_t* path, uint32_t desiredAccess, uint32_t shareMode,
                                void* securityAttributes, uint32_t creationDisposition)
{
    API_TRACE(L"QXMEMAPI_CreateFile(%ld, \"%ls\", 0x%08X, 0x%08X, %p, 0x%08X)\n", (long)volume,
              path ? path : L"(null)", desiredAccess, shareMode, securityAttributes, creationDisposition);
    OpenTypeForLog openType = openTypeOf(desiredAccess, creationDisposition);
    DODI_HANDLE result = g_VolumeHandle.createFile(volume, orEmpty(path), desiredAccess, shareMode,
                                                   securityAttributes, creationDisposition, openType);
    if (openType == VFAMCOREAPI_LOG::OPEN_TYPE_CREATE || openType == VFAMCOREAPI_LOG::OPEN_TYPE_WRITE) {
        const wchar_t* verb = openType == VFAMCOREAPI_LOG::OPEN_TYPE_CREATE ? L"Creating" : L"Opening";
        std::wstring file = formatString(L"File: %s", g_VolumeHandle.getFullPath(path).c_str());
        std::wstring handle = handlePart(result);
        // -1 is the failed open; any other value is logged as a success.
        if (result == -1) {
            // The reason may be null, which must not reach the formatting, hence the two forms of
            // the line: one ends with "Error: n:reason", the other with "Error: n".
            const wchar_t* reason = VFAMCOREAPI_LOG::getErrorReason(VolumeHandle::getLastError());
            if (reason)
                API_HISTORY(LOG_HISTORY_FAILURE, L"%ls the file failed. %ls %ls %ls:%ls", verb, file.c_str(),
                            handle.c_str(), errorPart().c_str(), formatString(L"%s", reason).c_str());
            else
                API_HISTORY(LOG_HISTORY_FAILURE, L"%ls the file failed. %ls %ls %ls", verb, file.c_str(),
                            handle.c_str(), errorPart().c_str());
        } else {
            API_HISTORY(LOG_HISTORY_SUCCESS, L"%ls the file started. %ls %ls", verb, file.c_str(), handle.c_str());
        }
    }
    API_TRACE(L"QXMEMAPI_CreateFile return=%ld\n", (long)result);
    return result;
}

// The volume object hands back the file's name through `name`, since the caller gives only a
// handle; the name is used just for the error line. Failed reads go to the agent log and not to
// the history.
DODI_BOOL QXMEMAPI_ReadFile(DODI_HANDLE file, void* buffer, uint32_t length, int64_t offset, uint32_t* count)
{
    API_TRACE(L"QXMEMAPI_ReadFile(%ld, %p, %lu, %p)\n", (long)file, buffer, (unsigned long)length, (void*)count);
    std::wstring name;
    DODI_BOOL result = g_VolumeHandle.readFile(file, buffer, length, count, offset, name);
    if (!result) {
        std::wstring path = formatString(L"File: %s", g_VolumeHandle.getFullPath(name.c_str()).c_str());
        std::wstring handle = handlePart(file);
        const wchar_t* reason = VFAMCOREAPI_LOG::getErrorReason(VolumeHandle::getLastError());
        if (reason)
            WriteLog(1, LOG_ERROR, TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__,
                     L"Reading the file failed. %ls %ls %ls:%ls", path.c_str(), handle.c_str(), errorPart().c_str(),
                     formatString(L"%s", reason).c_str());
        else
            WriteLog(1, LOG_ERROR, TARGET_AGENT, kLogFile, __FUNCTION__, __LINE__,
                     L"Reading the file failed. %ls %ls %ls", path.c_str(), handle.c_str(), errorPart().c_str());
    }
    // count is read only after the call, and only when the caller passed one. It is logged for
    // failed reads too.
    if (count)
        API_TRACE(L"QXMEMAPI_ReadFile return=%ld (%lu)\n", (long)result, (unsigned long)*count);
    else
        API_TRACE(L"QXMEMAPI_ReadFile return=%ld (NULL)\n", (long)result);
    return result;
}

DODI_BOOL QXMEMAPI_GetFileSize(DODI_HANDLE volume, const wchar_t* path, uint64_t* fileSize)
{
    API_TRACE(L"QXMEMAPI_GetFileSize(%ld, %ls, %p)\n", (long)volume, path ? path : L"(null)", (void*)fileSize);
    DODI_BOOL result = g_VolumeHandle.getFileSize(volume, orEmpty(path), fileSize);
    // The cast makes the argument match %lld whatever type uint64_t is on the platform.
    if (fileSize)
        API_TRACE(L"QXMEMAPI_GetFileSize return=%ld (%lld)\n", (long)result, (long long)*fileSize);
    else
        API_TRACE(L"QXMEMAPI_GetFileSize return=%ld (NULL)\n", (long)result);
    return result;
}

// The kind of the open is known only to the volume object, so closeHandle reports it through
// openType. It starts as none: if the call leaves it so, no history line is written, even when the
// close fails.
DODI_BOOL QXMEMAPI_CloseHandle(DODI_HANDLE file)
{
    API_TRACE(L"QXMEMAPI_CloseHandle(%ld)\n", (long)file);
    OpenTypeForLog openType = VFAMCOREAPI_LOG::OPEN_TYPE_NONE;
    DODI_BOOL result = g_VolumeHandle.closeHandle(file, openType);
    if (openType == VFAMCOREAPI_LOG::OPEN_TYPE_CREATE || openType == VFAMCOREAPI_LOG::OPEN_TYPE_WRITE) {
        std::wstring handle = handlePart(file);
        if (result) {
            API_HISTORY(LOG_HISTORY_SUCCESS, L"Closing the file finished. %ls", handle.c_str());
        } else {
            const wchar_t* reason = VFAMCOREAPI_LOG::getErrorReason(VolumeHandle::getLastError());
            if (reason)
                API_HISTORY(LOG_HISTORY_FAILURE, L"Closing the file failed. %ls %ls:%ls", handle.c_str(),
                            errorPart().c_str(), formatString(L"%s", reason).c_str());
            else
                API_HISTORY(LOG_HISTORY_FAILURE, L"Closing the file failed. %ls %ls", handle.c_str(),
                            errorPart().c_str());
        }
    }
    API_TRACE(L"QXMEMAPI_CloseHandle return=%ld\n", (long)result);
    return result;
}

// getLastError is static, so the code can be asked for without any volume or file handle.
DODI_ERROR QXMEMAPI_GetLastError(void)
{
    API_TRACE(L"QXMEMAPI_GetLastError(void)\n");
    DODI_ERROR result = VolumeHandle::getLastError();
    API_TRACE(L"QXMEMAPI_GetLastError return=%ld\n", (long)result);
    return result;
}

DODI_ERROR QXMEMAPI_GetLastErrorWithMessage(wchar_t* buffer, uint32_t length, uint32_t* needed)
{
    API_TRACE(L"QXMEMAPI_GetLastErrorWithMessage(%p %lu %p)\n", (void*)buffer, (unsigned long)length, (void*)needed);
    DODI_ERROR result = VolumeHandle::getLastErrorWithMessage(buffer, length, needed);
    // The precision of %.*ls has to be an int. It keeps the trace from reading beyond the caller's
    // buffer when the text fills it without a terminator; with length 0 nothing of the buffer is
    // read.
    int shown = length ? int(length) : 0;
    // buffer and needed are each optional, so the four cases keep a null one from being printed as
    // text or dereferenced.
    if (buffer && needed)
        API_TRACE(L"QXMEMAPI_GetLastErrorWithMessage return=%ld (\"%.*ls\", %lu)\n", (long)result, shown, buffer,
                  (unsigned long)*needed);
    else if (buffer)
        API_TRACE(L"QXMEMAPI_GetLastErrorWithMessage return=%ld (\"%.*ls\", NULL)\n", (long)result, shown, buffer);
    else if (needed)
        API_TRACE(L"QXMEMAPI_GetLastErrorWithMessage return=%ld (NULL, %lu)\n", (long)result, (unsigned long)*needed);
    else
        API_TRACE(L"QXMEMAPI_GetLastErrorWithMessage return=%ld (NULL, NULL)\n", (long)result);
    return result;
}

// Hands over the code alone, without a message text of the caller's.
void QXMEMAPI_SetLastError(DODI_ERROR code)
{
    API_TRACE(L"QXMEMAPI_SetLastError(%ld)\n", (long)code);
    VolumeHandle::setLastErrorWithMessage(code);
}

} // extern "C"

// Reports success for whatever reason it is called and sets nothing up: g_VolumeHandle is
// constructed by static initialisation.
int DllMain(void*, unsigned long, void*)
{
    return 1;
}
