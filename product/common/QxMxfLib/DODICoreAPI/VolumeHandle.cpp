/*
 * Mounts one volume and serves reads of its clip files, leaving the media work to a
 * FileStructureManager. createVolume reads the device data and builds the manager and two tables;
 * createFile stores the engine's reader in obj_map and files its id under a new handle, which
 * readFile and closeHandle follow back to the reader. closeVolume closes what is still open and
 * empties these tables, so that a volume can be created again. Calls into the manager run inside
 * guarded, which turns exceptions into the static last error.
 */
#include "VolumeHandle.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "DODIErrorMessages.h"
#include "FileAccess.h"
#include "xercesc_x/xstring.h"

using VFAMCORE::GenericReaderWriter;

// A macro, so that __FUNCTION__ and __LINE__ name the place of the call. The level is written as a
// bare DODILogger name such as LOG_ERROR.
#define VH_LOG(level, ...)                                                                          \
    ::DODILogger::WriteLog(1, ::DODILogger::level, ::DODILogger::TARGET_AGENT, L"VolumeHandle", __FUNCTION__, \
                           __LINE__, __VA_ARGS__)

DODI_ERROR VolumeHandle::m_lastError = 0;
wchar_t VolumeHandle::m_lastErrorMessage[256] = {};

namespace {

// The clip readers of the open files, under their engine object ids.
VFAMCORE::object_map obj_map;

// Used when the device yields no usable id; it must stay kMediaIdLength characters long, like a
// real one.
const wchar_t kNoMediaId[] = L"0000000";
const size_t kMediaIdLength = 7;
const size_t kMaxLabel = 64;

// Runs inside the handlers of guarded, where a second exception would escape to the caller. A text
// that fails to convert therefore becomes empty, and the error code is still recorded.
std::wstring wideWhat(const char* what)
{
    try {
        return xercesc_x::c2w(what);
    } catch (const std::exception&) {
        return std::wstring();
    }
}

// Runs `step`; an exception that escapes it becomes the last error. True when none did.
template <class F>
bool guarded(F step)
{
    try {
        step();
        return true;
    } catch (const VFAMCORE::SDKException& e) {
        // The first matching handler wins, so the specific types must stay above std::exception:
        // std::invalid_argument derives from it and would otherwise be recorded as
        // DODI_ERROR_GENERAL. Success leaves the last error as it was.
        VolumeHandle::setLastErrorWithMessage(e.error(), wideWhat(e.what()));
    } catch (const std::invalid_argument& e) {
        VolumeHandle::setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER, wideWhat(e.what()));
    } catch (const std::exception& e) {
        VolumeHandle::setLastErrorWithMessage(DODI_ERROR_GENERAL, wideWhat(e.what()));
    } catch (...) {
        VolumeHandle::setLastErrorWithMessage(DODI_ERROR_UNEXPECTED, std::wstring());
    }
    return false;
}

// Keeps a cache count within 2 to 100: 0 becomes 2, 50 stays 50 and 500 becomes 100.
uint32_t clamp(uint32_t v)
{
    return v < 2 ? 2 : v > 100 ? 100 : v;
}

// Copies at most `most` characters and leaves room for the terminator: an 80-character label going
// into wchar_t[65] with a limit of 64 is cut to 64, with the terminator at index 64. Elements
// behind the terminator are not touched.
template <size_t N>
void copyCut(wchar_t (&to)[N], const std::wstring& from, size_t most)
{
    size_t n = std::min({from.size(), most, N - 1});
    std::wmemcpy(to, from.data(), n);
    to[n] = L'\0';
}

} // namespace

// Both raw pointers are null before a successful createVolume and after closeVolume, and deleting
// null does nothing. Clips still open are not closed through the manager here; that is the work of
// closeVolume.
VolumeHandle::~VolumeHandle()
{
    delete m_handles;
    delete m_openFiles;
    m_manager.reset();
}

const wchar_t* VolumeHandle::getDodiErrorMessage(long code)
{
    return VFAMCORE::errorMessage(code);
}

// Stores at most 255 characters. Clearing all 256 first guarantees the terminator and removes the
// tail of a longer earlier message.
void VolumeHandle::setLastErrorWithMessage(long code, const std::wstring& message)
{
    m_lastError = static_cast<DODI_ERROR>(code);
    size_t n = std::min<size_t>(message.size(), 255);
    std::wmemset(m_lastErrorMessage, 0, 256);
    std::wmemcpy(m_lastErrorMessage, message.data(), n);
}

void VolumeHandle::setLastErrorWithMessage(long code)
{
    setLastErrorWithMessage(code, getDodiErrorMessage(code));
}

// Cuts the message to fit and zeroes the rest of the buffer. With "ABCDEF" stored and a length of
// 4, the buffer receives "ABC" and a terminator while `needed` becomes 7. A null buffer or zero
// length only asks for that size; reading does not clear the error.
DODI_ERROR VolumeHandle::getLastErrorWithMessage(wchar_t* buffer, unsigned length, unsigned* needed)
{
    size_t len = std::wcslen(m_lastErrorMessage);
    if (buffer && length) {
        size_t n = std::min<size_t>(len, length - 1);
        std::wmemcpy(buffer, m_lastErrorMessage, n);
        std::wmemset(buffer + n, 0, length - n);
    }
    if (needed)
        *needed = static_cast<unsigned>(len + 1);
    return m_lastError;
}

DODI_ERROR VolumeHandle::getLastErrorWithMessage(std::wstring& message)
{
    message = m_lastErrorMessage;
    return m_lastError;
}

void VolumeHandle::SetINI(const Volume_Param* p, Ini_Param_& ini)
{
    ini.maxReadUnitSize = p->maxReadUnitSize;
    ini.maxHQVideoCacheFrameNum = p->maxHQVideoCacheFrameNum;
    ini.maxSQVideoCacheFrameNum = p->maxSQVideoCacheFrameNum;
    ini.maxLiteVideoCacheFrameNum = p->maxLiteVideoCacheFrameNum;
    // The read unit and frame counts above pass unchanged; from here on the body cache counts are
    // clamped. An SStP maximum that ends up as 2 makes getMaxBodyCacheNum return the minimum
    // without counting the reader.
    ini.maxSstpHQBodyCacheNum = clamp(p->maxSstpHQBodyCacheNum);
    ini.maxSstpSQBodyCacheNum = clamp(p->maxSstpSQBodyCacheNum);
    ini.maxSstpLiteBodyCacheNum = clamp(p->maxSstpLiteBodyCacheNum);
    ini.midSstpHQBodyCacheNum = clamp(p->midSstpHQBodyCacheNum);
    ini.midSstpSQBodyCacheNum = clamp(p->midSstpSQBodyCacheNum);
    ini.midSstpLiteBodyCacheNum = clamp(p->midSstpLiteBodyCacheNum);
    ini.maxRAWHQBodyCacheNum = clamp(p->maxRAWHQBodyCacheNum);
    ini.maxRAWSQBodyCacheNum = clamp(p->maxRAWSQBodyCacheNum);
    ini.maxRAWLiteBodyCacheNum = clamp(p->maxRAWLiteBodyCacheNum);
    VH_LOG(LOG_INFO,
           L"Init MaxCacheNum. MaxSstpHQBodyCacheNum=%d, MaxSstpSQBodyCacheNum=%d, MaxSstpLiteBodyCacheNum=%d.\n",
           ini.maxSstpHQBodyCacheNum, ini.maxSstpSQBodyCacheNum, ini.maxSstpLiteBodyCacheNum);
    VH_LOG(LOG_INFO,
           L"Init MidCacheNum. MidSstpHQBodyCacheNum=%d, MidSstpSQBodyCacheNum=%d, MidSstpLiteBodyCacheNum=%d.\n",
           ini.midSstpHQBodyCacheNum, ini.midSstpSQBodyCacheNum, ini.midSstpLiteBodyCacheNum);
}

// Joins without adding a separator, so root or path must bring it. A null path gives an empty
// string, not the root.
std::wstring VolumeHandle::getFullPath(const wchar_t* path) const
{
    return path ? m_rootPath + path : std::wstring();
}

// Returns 0 on success, the one volume handle that the other methods accept. The tables and
// m_created are set last, so a failed attempt leaves the volume uncreated and can be repeated.
DODI_HANDLE VolumeHandle::createVolume(const wchar_t* rootPath, const Volume_Param* volumeParam)
{
    if (!rootPath || !volumeParam) {
        VH_LOG(LOG_ERROR, L"Invalid Param rootPath = %p, volumeParam =%p", (const void*)rootPath,
               (const void*)volumeParam);
        setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER);
        return DODI_INVALID_HANDLE;
    }
    // Refused before the status guard below exists, so a second call cannot overwrite the status
    // of the volume in use.
    if (m_created) {
        VH_LOG(LOG_ERROR, L"Volume is already created.");
        setLastErrorWithMessage(DODI_ERROR_VOLUME_ALREADY_CREATED);
        return DODI_INVALID_HANDLE;
    }
    // Every way out from here records the outcome as the volume status.
    struct StatusOnExit {
        // The destructor runs after the return statement has been evaluated, so it sees the error
        // set on that path. Success sets no error in this method, and the status then takes
        // whatever last error is standing.
        VolumeHandle* volume;
        ~StatusOnExit() { volume->setVolumeStatus(); }
    } status{this};

    m_maxOpenClips = volumeParam->maxReadOpenClipNo;
    m_rootPath = rootPath;

    QXMEM_DEVICE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    // This call reports failure by its return value, not through guarded, so the error has to be
    // stored by hand.
    DODI_ERROR err = VFAMCORE::FileAccess::faFsctlOnce(m_rootPath, QXMEMCTL_GET_DEVICE_INFORMATION, &info, sizeof info);
    if (err != DODI_ERROR_NONE) {
        VH_LOG(LOG_ERROR, L"Failed to get Hardware with 0x%08X.", (unsigned)err);
        setLastErrorWithMessage(err);
        return DODI_INVALID_HANDLE;
    }
    m_deviceInformation = info;

    // The length is passed explicitly, so the field needs no terminator. The id is taken to end at
    // the first blank, or at the end of the field if there is none.
    std::string unique(info.mediumUniqueId, sizeof info.mediumUniqueId);
    size_t blank = unique.find(' ');
    size_t p = blank == std::string::npos ? unique.size() : blank;
    try {
        // Takes the last seven characters before the blank: for "ABC1234567 " p is 10, and the
        // substring from index 3 is "1234567". With p below 7 the subtraction would wrap around,
        // hence the test.
        if (p > 6) {
            m_mediaUniqueId = xercesc_x::c2w(unique.substr(p - kMediaIdLength, kMediaIdLength).c_str());
        } else {
            std::wstring whole = xercesc_x::c2w(unique.c_str());
            VH_LOG(LOG_WARNING, L"Invalid Media Unique Id \"%ls\".", whole.c_str());
            m_mediaUniqueId = kNoMediaId;
        }
    } catch (const xercesc_x::transcode_error&) {
        // Either conversion above can end here. An unreadable id does not stop the volume from
        // being created.
        VH_LOG(LOG_ERROR, L"Invalid Media Unique Id(UTFDataFormatException).");
        m_mediaUniqueId = kNoMediaId;
    }

    VFAMCORE::FileAccess::faGetVolumeLabel(m_rootPath, m_volumeLabel);

    Ini_Param_ ini;
    std::memset(&ini, 0, sizeof ini);
    SetINI(volumeParam, ini);

    _SystemProf_Param profile;
    // copyCut writes nothing behind its terminators, so this zero fill is what defines the rest of
    // both text fields.
    std::memset(&profile, 0, sizeof profile);
    profile.volumeParam = *volumeParam;
    copyCut(profile.mediaUniqueId, m_mediaUniqueId, kMediaIdLength);
    copyCut(profile.volumeLabel, m_volumeLabel, kMaxLabel);
    profile.iniParam = ini;

    VH_LOG(LOG_DEBUG, L"DODI_CreateVolume(\"%ls\", %u, %ls, %ls)\n", m_rootPath.c_str(), m_maxOpenClips,
           profile.mediaUniqueId, profile.volumeLabel);

    // The result goes into a local first, so that m_manager is replaced only by a manager that was
    // really built.
    std::shared_ptr<VFAMCORE::FileStructureManager> made;
    guarded([&] { made = VFAMCORE::FileStructureManager::create(m_rootPath, profile); });
    if (made)
        m_manager = made;
    VH_LOG(LOG_DEBUG, L"CreateVolume return=%p\n", (void*)m_manager.get());
    // If create threw, guarded has already stored the cause; setting another error here would hide
    // it.
    if (!made) {
        VH_LOG(LOG_ERROR, L"Failed to create FileStructureManager.");
        return DODI_INVALID_HANDLE;
    }
    m_openFiles = new OpenFileControl;
    m_handles = new HandleControl;
    m_created = true;
    return 0;
}

// Opens a clip for reading only and returns its handle number. The cheap checks come first, and
// the engine is asked only when the name, the access and the number of open clips are acceptable.
DODI_HANDLE VolumeHandle::createFile(DODI_HANDLE volume, std::wstring path, uint32_t desiredAccess, uint32_t shareMode,
                                     void*, uint32_t, const VFAMCOREAPI_LOG::OpenTypeForLog& openType)
{
    if (volume != 0) {
        VH_LOG(LOG_ERROR, L"Invalid Volume Handle");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_INVALID_HANDLE;
    }
    if (!m_created) {
        VH_LOG(LOG_ERROR, L"Volume is not created yet.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_INVALID_HANDLE;
    }
    if (path.empty()) {
        VH_LOG(LOG_ERROR, L"file name is NULL.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER);
        return DODI_INVALID_HANDLE;
    }
    auto name = std::make_shared<FileNameManage>(path);
    // Tested before the read bit, so a request for both read and write is denied too.
    if (desiredAccess & QXMEM_GENERIC_WRITE) {
        VH_LOG(LOG_ERROR, L"File Writing is not supported yet. desiredAccess=%x.", desiredAccess);
        setLastErrorWithMessage(DODI_ERROR_ACCESS_DENIED);
        return DODI_INVALID_HANDLE;
    }
    if (!(desiredAccess & QXMEM_GENERIC_READ)) {
        setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER);
        return DODI_INVALID_HANDLE;
    }
    if (name->fileType() != FileNameManage::FILE_TYPE_CLIP) {
        VH_LOG(LOG_ERROR, L"Invalid File Type. type=%d", (int)name->fileType());
        setLastErrorWithMessage(DODI_ERROR_INVALID_FILENAME);
        return DODI_INVALID_HANDLE;
    }
    // A true result means that the limit is reached. Asking before the engine opens the clip
    // leaves nothing to undo on refusal.
    if (m_openFiles->checkOpenFile(OpenFileControl::OPEN_READ, FileNameManage::FILE_TYPE_CLIP, nullptr,
                                   m_maxOpenClips)) {
        VH_LOG(LOG_INFO, L"Can not open more clip file. type=%d, MaxCount=%d", (int)name->fileType(),
               (int)m_maxOpenClips);
        setLastErrorWithMessage(DODI_ERROR_ACCESS_DENIED);
        return DODI_INVALID_HANDLE;
    }
    VH_LOG(LOG_DEBUG, L"DODI_CreateFile(%p, \"%ls\")\n", (void*)m_manager.get(), path.c_str());
    // Stays -1 if either opening the clip or inserting it into the map throws, so one test below
    // covers both.
    long id = -1;
    guarded([&] { id = obj_map.insert(m_manager->createFile(path)); });
    VH_LOG(LOG_DEBUG, L"DODI_CreateFile return=%ld\n", id);
    if (id == -1) {
        VH_LOG(LOG_ERROR, L"Failed to open file.");
        return DODI_INVALID_HANDLE;
    }
    std::pair<long, HandleStruct*> made = m_handles->createHandle();
    OpenFileControl::OpenFileStruct* entry = m_openFiles->addOpenFile(OpenFileControl::OPEN_READ, name, made.second);
    if (!entry) {
        // Undoes the two earlier steps. The error is set after them because a failing erase would
        // store its own through guarded.
        guarded([&] { obj_map.erase(id); });
        m_handles->deleteHandle(made.first);
        setLastErrorWithMessage(DODI_ERROR_INTERNAL);
        return DODI_INVALID_HANDLE;
    }
    entry->openType = openType;
    made.second->type = FileNameManage::FILE_TYPE_CLIP;
    // The caller's handle number and this id are different keys: the first finds the HandleStruct
    // in m_handles, the second finds the reader in obj_map.
    made.second->objectId = id;
    made.second->openFile = entry;
    made.second->shareMode = shareMode;
    return static_cast<DODI_HANDLE>(made.first);
}

// Reads at an absolute offset from the start of the clip, so the outcome does not depend on where
// an earlier read ended.
DODI_BOOL VolumeHandle::readFile(DODI_HANDLE file, void* buffer, uint32_t length, uint32_t* count, int64_t offset,
                                 std::wstring& name)
{
    if (!m_created) {
        VH_LOG(LOG_ERROR, L"Volume is not created yet.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (file == DODI_INVALID_HANDLE) {
        VH_LOG(LOG_ERROR, L"Invalid file Handle");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    HandleStruct* h = m_handles->getHandle(file);
    if (!h) {
        VH_LOG(LOG_ERROR, L"Unknown File Handle(%ld)", (long)file);
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (!buffer) {
        VH_LOG(LOG_ERROR, L"buff is NULL");
        setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER);
        return DODI_FALSE;
    }
    // Filled in before the remaining checks, so the caller can name the file even when the read is
    // refused below.
    if (h->openFile && h->openFile->name)
        name = h->openFile->name->m_strOrgName;
    if (h->closed) {
        setLastErrorWithMessage(DODI_ERROR_INVALID_FILE_ACCESS);
        return DODI_FALSE;
    }
    if (h->type != FileNameManage::FILE_TYPE_CLIP) {
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    VH_LOG(LOG_DEBUG, L"DODI_ReadFile(%ld, %p, %lu, %p)\n", h->objectId, buffer, (unsigned long)length, (void*)count);
    // Cleared first, so that an exception before Read sets the count leaves 0 and not an old
    // value.
    if (count)
        *count = 0;
    // Lookup, cast, seek and read share one guard: an exception from any of them skips the rest
    // and gives DODI_FALSE.
    bool ok = guarded([&] {
        auto reader = VFAMCORE::cast<GenericReaderWriter>(obj_map.find(h->objectId), "invalid volume handle",
                                                          __FILE__, __LINE__);
        reader->Seek(offset, nullptr, VFAMCORE::DODI_SEEK_SET);
        reader->Read(buffer, length, count);
    });
    DODI_BOOL result = ok ? DODI_TRUE : DODI_FALSE;
    VH_LOG(LOG_DEBUG, L"DODI_ReadFile return=%ld (NULL)\n", (long)result);
    return result;
}

// Works by name through the manager, so the clip need not be open and takes no place among the
// open clips.
DODI_BOOL VolumeHandle::getFileSize(DODI_HANDLE volume, std::wstring fileName, uint64_t* fileSize)
{
    if (volume != 0) {
        VH_LOG(LOG_ERROR, L"Invalid Volume Handle.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (!m_created) {
        VH_LOG(LOG_ERROR, L"Volume is not created yet.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (fileName.empty()) {
        VH_LOG(LOG_ERROR, L"length of fileName is zero.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER);
        return DODI_FALSE;
    }
    if (!fileSize) {
        VH_LOG(LOG_ERROR, L"fileSize is NULL");
        setLastErrorWithMessage(DODI_ERROR_INVALID_PARAMETER);
        return DODI_FALSE;
    }
    if (!guarded([&] { m_manager->GetFileSize(fileName, fileSize); })) {
        VH_LOG(LOG_ERROR, L"Failed to get File Size");
        return DODI_FALSE;
    }
    return DODI_TRUE;
}

// Closes the reader through the manager and notes the outcome in the handle. The map entry and the
// HandleStruct stay; closeHandle removes them one by one, closeVolume all together.
DODI_BOOL VolumeHandle::RealClose(HandleStruct* h)
{
    VH_LOG(LOG_DEBUG, L"RealClose(%p)\n", (void*)h);
    if (h->objectId == -1) {
        if (!h->closeResult) {
            setLastErrorWithMessage(h->closeError, h->closeMessage);
            VH_LOG(LOG_ERROR, L"Closing handle was already tried and failed");
        }
        return DODI_FALSE;
    }
    bool ok = guarded([&] {
        auto reader = VFAMCORE::cast<GenericReaderWriter>(obj_map.find(h->objectId), "invalid file handle", __FILE__,
                                                          __LINE__);
        m_manager->CloseHandle(reader);
    });
    DODI_BOOL result;
    if (ok) {
        h->closed = true;
        h->closeResult = DODI_TRUE;
        result = DODI_TRUE;
    } else {
        h->closeResult = DODI_FALSE;
        h->closeError = m_lastError;
        h->closeMessage = m_lastErrorMessage;
        VH_LOG(LOG_ERROR, L"Failed to close");
        result = DODI_FALSE;
    }
    VH_LOG(LOG_DEBUG, L"DODI_CloseHandle return=%ld\n", (long)result);
    return result;
}

// Called while closeVolume walks the handle table, so it must not remove the entry. The result of
// the close is dropped here.
void VolumeHandle::closeInnerHandle(HandleStruct* h)
{
    if (h->closed)
        return;
    if (h->type == FileNameManage::FILE_TYPE_CLIP)
        RealClose(h);
    else
        VH_LOG(LOG_INFO, L"unknown handle type=%d\n", h->type);
}

void VolumeHandle::postCloseError(const std::wstring& path)
{
    // No process of this system observes the notification; only its trace is kept.
    VH_LOG(LOG_DEBUG, L"post notifiCloseError m_lastError=%d closeErrorFilename=%ls\n", (int)m_lastError,
           path.c_str());
}

// Gives up the handle even when the engine fails to close the clip: the result tells of the
// failure, but the number cannot be used for another try.
DODI_BOOL VolumeHandle::closeHandle(DODI_HANDLE file, VFAMCOREAPI_LOG::OpenTypeForLog& openType)
{
    // Set first, so that the early exits also hand back a defined value.
    openType = VFAMCOREAPI_LOG::OPEN_TYPE_NONE;
    if (!m_created) {
        VH_LOG(LOG_ERROR, L"Volume is not created yet.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (file == DODI_INVALID_HANDLE) {
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    HandleStruct* h = m_handles->getHandle(file);
    if (!h) {
        VH_LOG(LOG_ERROR, L"Unknown File Handle(%ld)", (long)file);
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (h->openFile)
        openType = h->openFile->openType;
    if (h->type != FileNameManage::FILE_TYPE_CLIP) {
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    DODI_BOOL result = RealClose(h);
    long id = h->objectId;
    h->objectId = -1;
    if (id != -1) {
        // A reader still in use elsewhere stays in the map until the volume is closed.
        try {
            // Not wrapped in guarded, which would replace the error left by RealClose with this
            // lesser one; the failure is only logged.
            obj_map.erase(id);
        } catch (const VFAMCORE::SDKException& e) {
            VH_LOG(LOG_WARNING, L"engine object %ld not released: %s", id, e.what());
        }
    }
    // Copied now because delOpenFile may take the entry, and the name with it, before the path is
    // needed below.
    std::wstring path = h->openFile && h->openFile->name ? h->openFile->name->m_strOrgName : std::wstring();
    if (h->openFile && h->openFile->decrement(OpenFileControl::OPEN_READ, h))
        m_openFiles->delOpenFile(h->openFile);
    // Read before deleteHandle, after which h must no longer be used.
    bool notify = h->notifyOnFailedClose;
    m_handles->deleteHandle(file);
    if (!result && notify)
        postCloseError(path);
    return result;
}

DODI_BOOL VolumeHandle::CloseReader()
{
    bool ok = guarded([&] {
        if (m_manager)
            m_manager->Close();
    });
    // The manager is let go only after a clean Close. If Close throws, it stays until a later
    // createVolume replaces it or this object is destroyed.
    if (ok)
        m_manager.reset();
    return ok ? DODI_TRUE : DODI_FALSE;
}

// Tears the volume down whatever the single steps report: once the two checks have passed the
// result is DODI_TRUE, and a failure underneath shows only in the log and the last error.
DODI_BOOL VolumeHandle::closeVolume(DODI_HANDLE volume)
{
    if (volume != 0) {
        VH_LOG(LOG_ERROR, L"Invalid Volume Handle.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    if (!m_created) {
        VH_LOG(LOG_ERROR, L"Volume is not created yet.");
        setLastErrorWithMessage(DODI_ERROR_INVALID_HANDLE);
        return DODI_FALSE;
    }
    // Must precede CloseReader, since RealClose needs both the manager and the readers in obj_map.
    for (const auto& entry : m_handles->handles())
        closeInnerHandle(entry.second);
    VH_LOG(LOG_DEBUG, L"DODI_CloseVolume\n");
    DODI_BOOL closed = CloseReader();
    VH_LOG(LOG_DEBUG, L"DODI_CloseVolume return=%ld\n", (long)closed);
    // Also drops the readers that closeHandle could not erase.
    obj_map.clear();
    delete m_handles;
    m_handles = nullptr;
    delete m_openFiles;
    m_openFiles = nullptr;
    // Lets createVolume run again; the pointers were nulled above so that the destructor does not
    // delete them twice.
    m_created = false;
    return DODI_TRUE;
}
