/*
 * Serves the agent's mount, open, read, close, size and unmount requests by calling the engine
 * through m_engine and turning its failures into errno values. Mounting creates the volume whose
 * handle later calls use, and reports the outcome to the file system. An open file is kept as a
 * wrapper in m_openFiles under a 32-bit number, and that number, not the engine's handle, is what
 * callers pass back. Except for mounting, the handlers hold m_engineLock while they use the engine
 * or the table. Exceptions are caught inside each handler and answered with EINVAL.
 */
#include "CVFAMHandler.h"

#include "AgentLog.h"
#include "HostInfo.h"
#include "UAConfig.h"
#include "VFAMAPIError.h"
#include "dodi_conv.h"
#include "qxbsd_ifaddr.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kReadAccess = 0x80000000u; // the engine's read access
constexpr uint32_t kOpenExisting = 3u;
constexpr uint32_t kRawMount = 0xC0080000u;   // mount information of an agent whose volume did not open
constexpr uint32_t kReasonNotWritable = 0x200u;

std::string Utf8(const wchar_t* text)
{
    return dodi_conv::to_utf8(text ? text : L"");
}

// An exception that escaped a handler's steps: logged, and the handler answers EINVAL.
int CaughtException()
{
    try {
        // Rethrows the exception being handled so that its type can be sorted out in one place. It
        // must run inside a catch block, since a bare throw with no current exception ends the
        // process. filesystem_error comes first because it derives from std::exception and would
        // otherwise lose its error code in the log.
        throw;
    } catch (const std::filesystem::filesystem_error& e) {
        UA_LOG(LOG_ERROR, L"(tid=%08x)agent: catch exception filesystem_error=%d msg=%s\n", UATid(), e.code().value(),
               e.what());
    } catch (const std::exception& e) {
        UA_LOG(LOG_ERROR, L"(tid=%08x)agent: catch exception msg=%s\n", UATid(), e.what());
    } catch (unsigned int result) {
        UA_LOG(LOG_ERROR, L"(tid=%08x)agent: catch exception KRE_RESULT=%d\n", UATid(), result);
    } catch (...) {
        UA_LOG(LOG_ERROR, L"(tid=%08x)agent: catch exception msg=Unknown\n", UATid());
    }
    return EINVAL;
}

// A macro, so that __FUNCTION__ names the handler that uses it.
#define UA_ENTER() UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x)]********\n", UATid(), __FUNCTION__, UATid())

} // namespace

// ---------------------------------------------------------------------------------------------
// File handle wrappers

CFileHandleWrapper::CFileHandleWrapper() : m_id(incrementId()) {}

CFileHandleWrapper::~CFileHandleWrapper()
{
    UA_LOG(LOG_DEBUG, L"(tid=%08x)~CFileHandleWrapper id %d\n", UATid(), m_id);
}

int CFileHandleWrapper::incrementId()
{
    // Counts wrappers for the log, starting at 1. This id is separate from the number under which
    // OnOpen files the wrapper.
    static int counter = 0;
    return ++counter;
}

// The low two bits of the mode are the access wanted, and the whole mode is kept beside them.
// OnOpen refuses any mode with those bits set, so files it opens have access mode 0.
CVFAMHandler::CNormalFileHandleWrapper::CNormalFileHandleWrapper(const EngineApi& engine, const std::wstring& path,
                                                                  DODI_HANDLE handle, uint32_t mode)
    : m_engine(engine), m_path(path), m_accessMode(mode & 3), m_openMode(mode), m_handle(handle), m_partialMode(0),
      m_writeCalled(0)
{
    UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x) (handle=0x%x, path=%s )]********\n", UATid(),
           __FUNCTION__, UATid(), static_cast<unsigned>(m_handle), Utf8(m_path.c_str()).c_str());
}

CVFAMHandler::CNormalFileHandleWrapper::~CNormalFileHandleWrapper()
{
    // Only forgets the handle. The engine's file is closed by CloseHandle, which must be called
    // before the wrapper is destroyed.
    m_handle = -1;
}

long CVFAMHandler::CNormalFileHandleWrapper::SetHandle(long handle)
{
    // Hands the previous handle back to the caller and closes neither.
    const long old = m_handle;
    m_handle = static_cast<DODI_HANDLE>(handle);
    return old;
}

int CVFAMHandler::CNormalFileHandleWrapper::CloseHandle()
{
    UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x) (handle=0x%x)]********\n", UATid(), __FUNCTION__,
           UATid(), static_cast<unsigned>(m_handle));
    if (m_handle == -1)
        return 0;
    // The pattern used around engine calls here: errno is cleared so that an old value cannot be
    // mistaken for this call's, saved straight after the call, and put back before
    // FailedCallErrno, because fetching and logging the error may change it.
    errno = 0;
    const DODI_BOOL ok = m_engine.CloseHandle(m_handle);
    const int callErrno = errno;
    if (ok)
        return 0;
    const DODI_ERROR error = m_engine.GetLastError();
    // Error -3 is logged as a warning only, but the caller still gets the errno made from it.
    if (error == -3)
        VFAMAPI_Warn("QXMEMAPI_CloseHandle", m_engine);
    else
        VFAMAPI_Error("QXMEMAPI_CloseHandle", m_engine);
    errno = callErrno;
    return FailedCallErrno(DODI_OP_CLOSE_HANDLE, error);
}

int CVFAMHandler::CNormalFileHandleWrapper::Read(uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count)
{
    // The engine takes a signed offset, so 0x8000000000000000 and above would turn negative in the
    // cast below.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        *count = 0; // beyond any file
        return EINVAL;
    }
    errno = 0;
    const DODI_BOOL ok = m_engine.ReadFile(m_handle, buffer, length, static_cast<int64_t>(offset), count);
    const int callErrno = errno;
    if (ok)
        return 0;
    *count = 0; // a failed read hands back no bytes
    const DODI_ERROR error = m_engine.GetLastError();
    VFAMAPI_Error("QXMEMAPI_ReadFile", m_engine);
    errno = callErrno;
    return FailedCallErrno(DODI_OP_READ_FILE, error);
}

// ---------------------------------------------------------------------------------------------
// Handler

CVFAMHandler::CVFAMHandler(const EngineApi& engine) : m_engine(engine), m_volumeHandle(-1), m_lastHandle(0) {}

CVFAMHandler::~CVFAMHandler() = default;

CFileHandleWrapper* CVFAMHandler::Find(void* handle) const
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Checked before narrowing: on a 64-bit system 0x100000001 would otherwise be cut to 1 and
    // find another file. 0 is never given out, so it stands for no handle.
    if (value == 0 || value > UINT32_MAX)
        return nullptr;
    const auto it = m_openFiles.find(static_cast<uint32_t>(value));
    return it != m_openFiles.end() ? it->second.get() : nullptr;
}

uint32_t CVFAMHandler::NextHandle()
{
    // With every nonzero number in use the search below would never end, so 0 reports a full
    // table.
    if (m_openFiles.size() >= UINT32_MAX)
        return 0;
    // The number after the last one given, skipping 0 and numbers still open, so that a stale
    // handle of a closed file is not soon handed out again.
    uint32_t candidate = m_lastHandle;
    // The 32-bit counter wraps: after 0xFFFFFFFF comes 0, which is skipped, then 1 if that is
    // free. If 5 was given last and 6 is still open, the next number is 7.
    do {
        ++candidate;
    } while (candidate == 0 || m_openFiles.count(candidate) != 0);
    m_lastHandle = candidate;
    return candidate;
}

// A test setting: QX_AGENT_ACK_DELAY_MS holds the acknowledgement back (at most a minute), so tests
// can queue requests behind it.
void CVFAMHandler::DelayAcknowledgementForTests()
{
    const char* text = std::getenv("QX_AGENT_ACK_DELAY_MS");
    if (!text)
        return;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 60000. "250" waits 250 ms, while "250ms", "0" and
    // "60001" are ignored rather than shortened.
    if (end == text || *end != 0 || ms <= 0 || ms > 60000)
        return;
    UA_LOG(LOG_DEBUG, L"(tid=%08x)acknowledgement held back %ld ms (QX_AGENT_ACK_DELAY_MS)", UATid(), ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int CVFAMHandler::OnMount()
{
    try {
        UA_ENTER();
        _Volume_Param params;
        const std::string settings = SettingsListPath();
        if (GetPListParam(settings.c_str(), &params))
            UA_LOG(LOG_DEBUG, L"(tid=%08x)plist was found (%s). Load plist parameter.\n", UATid(), settings.c_str());
        else
            UA_LOG(LOG_DEBUG, L"(tid=%08x)plist was not found (%s). Load default parameter.\n", UATid(),
                   settings.c_str());
        // The open-clip limit is not among the keys of the settings list, so it is filled in
        // separately, after the list has been read and before the engine sees the parameters.
        params.maxReadOpenClipNo = static_cast<uint32_t>(UAConfig::GetMaxReadOpenClipNo());
        UA_LOG(LOG_DEBUG, L"(tid=%08x) maxReadOpenClipNo=%d\n", UATid(), static_cast<int>(params.maxReadOpenClipNo));

        const std::string link = GetMountPoint();
        // Sent before the volume is created; a failure is logged there and does not stop the
        // mount.
        NofityHostInfo(link.c_str());

        m_volumeHandle = m_engine.CreateVolume(GetMountPointW().c_str(), &params);
        UA_LOG(LOG_DEBUG, L"(tid=%08x)GetMountPoint()=%s", UATid(), link.c_str());

        // Zeroed because GetMountInformation sets the write-protect reason but does not clear it.
        QXMEM_FILTER_MOUNT_INFORMATION info{};
        if (m_volumeHandle != -1) {
            UA_LOG(LOG_DEBUG, L"(tid=%08x)dodi_err=%ld", UATid(), 0L);
            GetMountInformation(0, 0, &info);
        } else {
            VFAMAPI_Error("QXMEMAPI_CreateVolume", m_engine);
            UA_LOG(LOG_ERROR, L"(tid=%08x)Set RAW_MOUNT mode", UATid());
            // A volume that did not open is still reported, as a raw mount that cannot be written,
            // so the file system gets an answer in both cases.
            info.MountStatus = kRawMount;
            info.WriteProtectReasonFlags = kReasonNotWritable;
        }
        if (info.MountStatus == 0)
            DelayAcknowledgementForTests();
        // This call is the acknowledgement. If it fails the error is only logged; the result below
        // depends on the volume handle alone.
        if (qx::bsd::volumeControl(link.c_str(), QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, &info) != 0) {
            const int e = errno;
            UA_LOG(LOG_ERROR, L"(tid=%08x)fsctl(%S, QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION) err=%d", UATid(),
                   GetMountPointW().c_str(), e);
        }
        UA_LOG(LOG_DEBUG, L"(tid=%08x)m_volumeHandle=%u\n", UATid(), static_cast<unsigned>(m_volumeHandle));
        return m_volumeHandle == -1 ? EINVAL : 0;
    } catch (...) {
        return CaughtException();
    }
}

int CVFAMHandler::OnUnmount()
{
    try {
        UA_ENTER();
        // Waits for a read or open in progress, so the volume is not closed under it.
        std::lock_guard<std::mutex> engine(m_engineLock);
        errno = 0;
        const DODI_BOOL ok = m_engine.CloseVolume(m_volumeHandle);
        const int callErrno = errno;
        if (!ok) {
            const DODI_ERROR error = m_engine.GetLastError();
            VFAMAPI_Error("QXMEMAPI_CloseVolume", m_engine);
            errno = callErrno;
            // The volume handle is kept when closing fails and becomes -1 only after success.
            return FailedCallErrno(DODI_OP_CLOSE_VOLUME, error);
        }
        m_volumeHandle = -1;
        UA_LOG(LOG_INFO, L"(tid=%08x)QXMEMAPI_CloseVolume success.", UATid());
        return 0;
    } catch (...) {
        return CaughtException();
    }
}

int CVFAMHandler::OnOpen(const wchar_t* path, uint32_t mode, void** handle)
{
    try {
        std::lock_guard<std::mutex> engine(m_engineLock);
        *handle = nullptr;
        UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x) (path=%s mode=%08x)]********\n", UATid(),
               __FUNCTION__, UATid(), Utf8(path).c_str(), mode);
        // Modes 1, 2 and 3 are refused here before the engine is called; other mode bits do not
        // matter to this test.
        if ((mode & 3) != 0) {
            // Virtual files are read-only: refused as the engine refuses write access, without it.
            UA_LOG(LOG_ERROR, L"(tid=%08x)open for writing refused (path=%s mode=%08x)\n", UATid(),
                   Utf8(path).c_str(), mode);
            return FailedCallErrno(DODI_OP_CREATE_FILE, -8);
        }
        errno = 0;
        const DODI_HANDLE file = m_engine.CreateFile(m_volumeHandle, path, kReadAccess, 0, nullptr, kOpenExisting);
        const int callErrno = errno;
        if (file == -1) {
            const DODI_ERROR error = m_engine.GetLastError();
            VFAMAPI_Error("QXMEMAPI_CreateFile", m_engine);
            errno = callErrno;
            return FailedCallErrno(DODI_OP_CREATE_FILE, error);
        }
        const uint32_t number = NextHandle();
        if (number == 0) {
            // The engine has already opened the file but there is no number to file it under, so
            // it is closed again before EMFILE is returned.
            m_engine.CloseHandle(file);
            return EMFILE;
        }
        // From here the table owns the wrapper, and OnClose is what removes it.
        m_openFiles[number] = std::make_unique<CNormalFileHandleWrapper>(m_engine, path, file, mode);
        *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(number));
        UA_LOG(LOG_DEBUG, L"(tid=%08x)*pHandle=%08x\n", UATid(), number);
        return 0;
    } catch (...) {
        return CaughtException();
    }
}

int CVFAMHandler::OnRead(void* handle, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* count)
{
    try {
        UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x) (handle=%08X offset %lld len %d)]********\n",
               UATid(), __FUNCTION__, UATid(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)),
               static_cast<long long>(offset), static_cast<int>(length));
        // Reads come from several threads; the engine and the table of open files take one at a time.
        std::lock_guard<std::mutex> engine(m_engineLock);
        // The pointer is good only while the lock is held, because OnClose destroys the wrapper
        // under the same lock.
        CFileHandleWrapper* file = Find(handle);
        if (!file) {
            UA_LOG(LOG_DEBUG, L"(tid=%08x)Handle=NULL", UATid());
            *count = 0;
            // An unknown or already closed handle is an error for a read, whereas OnClose answers
            // it with 0.
            return EIO;
        }
        return file->Read(offset, length, buffer, count);
    } catch (...) {
        *count = 0;
        return CaughtException();
    }
}

int CVFAMHandler::OnClose(void* handle)
{
    try {
        std::lock_guard<std::mutex> engine(m_engineLock);
        UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x) (handle=%08X)]********\n", UATid(), __FUNCTION__,
               UATid(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
        CFileHandleWrapper* file = Find(handle);
        if (!file)
            return 0;
        // An upper-case copy, so the comparison ignores case. It decides only whether a line is
        // logged.
        std::wstring upper = file->GetPath();
        for (wchar_t& c : upper)
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        if (upper == L"/VADEZUDA.XML")
            UA_LOG(LOG_INFO, L"(tid=%08x)RAREDAD.XML is closed handle=%08X\n", UATid(),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
        const int result = file->CloseHandle();
        // The entry goes even when the engine reports a failed close, so the number cannot be used
        // again for this file. Erasing destroys the wrapper, which is why the result is taken
        // first.
        m_openFiles.erase(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
        return result;
    } catch (...) {
        return CaughtException();
    }
}

int CVFAMHandler::OnGetFileSize(const wchar_t* path, uint64_t* size)
{
    try {
        if (!path || !size) {
            UA_LOG(LOG_ERROR, L"(tid=%08x)OnGetFileSize Error path=%p size=%p", UATid(), (const void*)path,
                   (void*)size);
            return EINVAL;
        }
        UA_LOG(LOG_DEBUG, L"(tid=%08x)********Enter [%s(tid=%08x) (path=%s)]********\n", UATid(), __FUNCTION__,
               UATid(), Utf8(path).c_str());
        // Asks by path on the volume, so no open file or handle number is needed; the lock only
        // keeps other engine calls out.
        std::lock_guard<std::mutex> engine(m_engineLock);
        errno = 0;
        const DODI_BOOL ok = m_engine.GetFileSize(m_volumeHandle, path, size);
        const int callErrno = errno;
        if (ok)
            return 0;
        const DODI_ERROR error = m_engine.GetLastError();
        VFAMAPI_Error("QXMEMAPI_GetFileSize", m_engine);
        errno = callErrno;
        return FailedCallErrno(DODI_OP_GET_FILE_SIZE, error);
    } catch (...) {
        return CaughtException();
    }
}

// ---------------------------------------------------------------------------------------------
// Host and mount information

QXMEM_HOST_INFO CVFAMHandler::HostInfoNow()
{
    QXMEM_HOST_INFO host;
    host.TimeZone = 0;
    // Six 0xFF bytes mean that no Ethernet address was found; they are replaced only when the
    // lookup below succeeds. The time zone likewise stays 0 when the local zone cannot be read.
    std::memset(host.MacAddress, 0xFF, sizeof host.MacAddress);
    LocalZone zone;
    if (LocalZoneNow(&zone))
        host.TimeZone = TimeZoneCode(zone.standardMinutes, zone.daylightSaving);
    uint8_t address[6];
    if (qx::bsd::firstEthernetAddress(address))
        std::memcpy(host.MacAddress, address, sizeof address);
    return host;
}

int CVFAMHandler::NofityHostInfo(const char* path)
{
    QXMEM_HOST_INFO host = HostInfoNow();
    if (qx::bsd::volumeControl(path, QXMEMCTL_NOTIFY_HOST_INFO, &host) != 0) {
        const int e = errno;
        UA_LOG(LOG_ERROR, L"(tid=%08x)fsctl(%s, QXMEMCTL_NOTIFY_HOST_INFO) err=%d", UATid(), path ? path : "", e);
    }
    // Returns 0 even after a failed notification, so callers cannot learn of the failure from the
    // result.
    return 0;
}

bool CVFAMHandler::GetMountInformation(DODI_ERROR error, uint32_t flags, QXMEM_FILTER_MOUNT_INFORMATION* info)
{
    // Four groups start at -1000, -1100, -1200 and -1300, and each covers its start down to 2
    // below it, and 6 to 12 below it. So -1002 and -1008 belong, while -1004 falls in the gap and
    // gets the general status 0xC0030000.
    auto inIoGroup = [](DODI_ERROR e) {
        for (int group = -1000; group >= -1300; group -= 100) {
            if ((e <= group && e >= group - 2) || (e <= group - 6 && e >= group - 12))
                return true;
        }
        return false;
    };
    if (error == 0)
        info->MountStatus = 0;
    else if (inIoGroup(error))
        info->MountStatus = 0xC0040000u;
    else if (error == -3007)
        info->MountStatus = 0xC0020000u;
    else
        info->MountStatus = 0xC0030000u;
    // Either bit is enough: flags 0x10 and 0x40000 both give reason 0x200. With neither set the
    // field keeps what the caller put there.
    if (flags & (0x40000u | 0x10u))
        info->WriteProtectReasonFlags = kReasonNotWritable;
    if (info->MountStatus != 0 || info->WriteProtectReasonFlags != 0)
        UA_LOG(LOG_INFO, L"(tid=%08x)MountStatus=0x%x WriteProtectReasonFlags=0x%x\n", UATid(), info->MountStatus,
               info->WriteProtectReasonFlags);
    return true;
}
