/*
 * Reads the logger's settings and a bundle version from property lists, and holds a file lock that
 * works between processes. Both readers load their list through one helper and pick values with
 * typed getters, which answer null, false or "" for unusable input, so the caller's earlier values
 * mostly survive. The lock belongs to an object: Lock opens the file and waits in flock, and the
 * destructor's close releases it.
 */
#include "LoggerUtility_Mac.h"

#include "DODIMacros.h"
#include "qxbsd_gestalt.h"
#include "qxroot.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DODILogger {

namespace {

const char* const LockFilePath = QX_LOGGER_LOCK_PATH;

std::wstring widenAscii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

} // namespace

std::unique_ptr<qx::cf::PropertyList> createPropertyListFromplistPath(const char* path)
{
    if (!path)
        return nullptr;
    qx::cf::PropertyList list = qx::cf::PropertyList::readFile(path);
    if (list.empty())
        return nullptr;
    return std::make_unique<qx::cf::PropertyList>(std::move(list));
}

bool getIntegerValueFromInfoplist(const qx::cf::PropertyList& dictionary, const char* key, unsigned int& value)
{
    using Type = qx::cf::PropertyList::Type;
    switch (dictionary.typeOf(key)) {
    case Type::Integer:
        // A negative number wraps to a large unsigned one: -1 becomes 4294967295, which fails the
        // level check in getSetting but passes as a file size.
        value = static_cast<unsigned int>(static_cast<int32_t>(*dictionary.getInteger(key)));
        return true;
    case Type::Real: {
        // A real number is cut toward zero and held within the 32-bit range.
        double d = *dictionary.getReal(key);
        // NaN and out-of-range values are sorted out before the cast, because converting them to
        // int32_t is undefined behaviour; 300.9 gives 300.
        int32_t i = std::isnan(d) ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d);
        value = static_cast<unsigned int>(i);
        return true;
    }
    default:
        return false;
    }
}

std::string getStringValueFromInfoplist(const qx::cf::PropertyList& dictionary, const char* key)
{
    std::optional<std::string> s = dictionary.getString(key);
    if (!s)
        return std::string();
    // The bytes are read as unsigned char because a signed char would be negative here and never
    // reach 0x80.
    for (unsigned char c : *s) {
        if (c >= 0x80)
            return std::string();
    }
    return *s;
}

void getSetting(const std::string& settingsListPath, const std::string& defaultFolder, DODILoggerSettings& settings)
{
    // Filled in before the list is read, so the early return below still leaves a folder.
    if (settings.logFolder.empty())
        settings.logFolder = defaultFolder;
    std::unique_ptr<qx::cf::PropertyList> list = createPropertyListFromplistPath(qx::rootPath(settingsListPath).c_str());
    if (!list || !list->isDictionary())
        return;

    unsigned int number = 0;
    if (getIntegerValueFromInfoplist(*list, "LogLevel", number) && number <= 2)
        settings.logLevel = number;
    std::string folder = getStringValueFromInfoplist(*list, "LogFolder");
    if (!folder.empty()) {
        if (folder.back() != '/')
            folder += '/';
        settings.logFolder = folder;
    }
    if (getIntegerValueFromInfoplist(*list, "MaxLogFileNum", number) && number != 0)
        settings.maxLogFileNum = number;
    if (getIntegerValueFromInfoplist(*list, "MaxLogFileSize", number) && number != 0)
        settings.maxLogFileSize = number;
}

void getFileVersion(std::wstring& version)
{
    qx::SystemVersion v;
    // 10.11 and 11.0 take the new path and 10.10 the old one; a failed version query also counts
    // as old.
    bool modern = qx::systemVersion(v) && (v.major > 10 || (v.major == 10 && v.minor > 10));
    std::string bundlePath = qx::rootPath(modern ? QX_FS_BUNDLE_PATH : QX_FS_BUNDLE_PATH_OLD);
    std::string infoPath = bundlePath + "/Contents/Info.plist";
    std::unique_ptr<qx::cf::PropertyList> info = createPropertyListFromplistPath(infoPath.c_str());
    if (!info)
        return;
    version = widenAscii(getStringValueFromInfoplist(*info, "CFBundleVersion"));
}

ExclusiveLockWithFile::ExclusiveLockWithFile() : m_fd(-1) {}

ExclusiveLockWithFile::~ExclusiveLockWithFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ExclusiveLockWithFile::Lock()
{
    // A second open would get its own flock and wait for the one this object already holds.
    if (m_fd >= 0)
        return true;
    std::string path = qx::rootPath(LockFilePath);
    // Never follow a link planted at the fixed path; O_NONBLOCK keeps a planted FIFO from
    // blocking the open.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // The umask trims this mode, so the fchmod below is still needed after a creation.
    int fd = ::open(path.c_str(), flags | O_CREAT, 0777);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), flags);  // another user's file in a sticky folder
    if (fd < 0)
        return false;

    // Every user's processes must be able to open the lock file, so it is made world-writable:
    // only when it is a plain file that we own and that has no other name (no hard link).
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != 0777)
        ::fchmod(fd, 0777);

    // A signal can interrupt the wait, which is then simply resumed.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    // Stored after flock succeeds, so isLocked is true only with the lock held.
    m_fd = fd;
    return true;
}

} // namespace DODILogger
