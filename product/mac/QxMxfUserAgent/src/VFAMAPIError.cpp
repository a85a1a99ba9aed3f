#include "VFAMAPIError.h"

#include "AgentLog.h"

#include <cerrno>
#include <map>
#include <vector>

namespace {

const std::map<int, int>& ErrorMap()
{
    static const std::map<int, int> map = {
        {DODI_OP_CREATE_VOLUME - 3001, EPERM},  // volume already created
        {DODI_OP_CREATE_VOLUME - 3101, EPERM},  // file-system driver command error
        {DODI_OP_CLOSE_VOLUME - 4, EBADF},      // invalid handle
        {DODI_OP_CREATE_FILE - 4, EBADF},       // invalid handle
        {DODI_OP_CREATE_FILE - 5, EINVAL},      // invalid parameter
        {DODI_OP_CREATE_FILE - 3005, EPERM},    // invalid operation
        {DODI_OP_CREATE_FILE - 1, EINVAL},      // internal engine error
        {DODI_OP_CREATE_FILE - 3002, EIO},      // card corrupted
        {DODI_OP_CREATE_FILE - 3010, EPERM},    // sharing violation
        {DODI_OP_CREATE_FILE - 3008, EEXIST},   // file already exists
        {DODI_OP_CREATE_FILE - 8, ENOTSUP},     // refused (write access, open-clip limit)
        {DODI_OP_CREATE_FILE + 1000, EIO},      // no object found
        {DODI_OP_CREATE_FILE - 3003, ENOSPC},   // no free space
        {DODI_OP_CLOSE_HANDLE - 4, EBADF},      // invalid handle
        {DODI_OP_GET_FILE_SIZE - 4, EBADF},     // invalid handle
        {DODI_OP_READ_FILE - 4, EBADF},         // invalid handle
        {DODI_OP_READ_FILE - 3005, EPERM},      // invalid operation
    };
    return map;
}

// The last error and its message (cut after 256 characters); false when there is none.
bool LastErrorMessage(const EngineApi& engine, DODI_ERROR* error, std::wstring* message)
{
    if (engine.GetLastError() == 0)
        return false;
    uint32_t needed = 0;
    engine.GetLastErrorWithMessage(nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
    *error = engine.GetLastErrorWithMessage(buffer.data(), needed, nullptr);
    buffer.back() = L'\0';
    *message = buffer.data();
    if (message->size() > 256)
        message->resize(256);
    return true;
}

} // namespace

int GetErrorDodiToPosix(int base, DODI_ERROR error)
{
    if (error == 0) {
        const int e = errno;
        if (e == 0)
            return 0;
        UA_LOG(LOG_DEBUG, L"(tid=%08x)DODI_ERROR_NONE. but errno is %d.", UATid(), e);
        return e;
    }
    const auto row = ErrorMap().find(base + error);
    return row != ErrorMap().end() ? row->second : EIO;
}

int FailedCallErrno(int base, DODI_ERROR error)
{
    const int e = GetErrorDodiToPosix(base, error);
    return e != 0 ? e : EIO;
}

void VFAMAPI_Error(const char* api, const EngineApi& engine)
{
    const int saved = errno;
    DODI_ERROR error = 0;
    std::wstring message;
    if (LastErrorMessage(engine, &error, &message)) {
        UA_LOG(LOG_ERROR, L"{%s}(tid=%08x)%S err=%d (%s)\n", "UseAgent", UATid(), message.c_str(), error, api);
        UA_LOG(LOG_ERROR, L"(tid=%08x)%s err=%d msg=%S\n", UATid(), api, error, message.c_str());
    }
    errno = saved;
}

void VFAMAPI_Warn(const char* api, const EngineApi& engine)
{
    const int saved = errno;
    DODI_ERROR error = 0;
    std::wstring message;
    if (LastErrorMessage(engine, &error, &message))
        UA_LOG(LOG_WARNING, L"(tid=%08x)%s err=%d msg=%S\n", UATid(), api, error, message.c_str());
    errno = saved;
}
