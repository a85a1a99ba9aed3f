/*
 * Reads, measures, erases and writes the tree below m_root, mostly through POSIX descriptor calls.
 * Reading goes through resolve(), which turns a card path into one open descriptor: openFile()
 * hands it on for a regular file, and listDirectory() reads it as a folder and calls resolve()
 * again for each link it meets. filesWithExtensions() recurses over listDirectory(). usage(),
 * eraseAll() and writeRoot() start from the root without resolve(). The object holds only the
 * root's path, so each operation goes to the root afresh, and the caller of openFile() must close
 * the descriptor it gets.
 */
#include "cardfiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::drive {

namespace {

// Counts all links followed in one resolve(), not nested ones only. The 41st gives NotFound, which
// is what ends a link that points to itself.
constexpr int kMaxLinkHops = 40;
constexpr int kMaxDepth = 256;
constexpr size_t kMaxListedName = 64;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and both "" and "/" give no parts, which
// resolve() takes as the root folder.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Closes every descriptor it holds when it goes.
struct FdStack {
    std::vector<int> fds;
    ~FdStack()
    {
        for (int fd : fds)
            ::close(fd);
    }
    int top() const { return fds.back(); }
    // Hands the top descriptor to the caller, who must now close it; the destructor no longer sees
    // it.
    int release()
    {
        int fd = fds.back();
        fds.pop_back();
        return fd;
    }
};

// Calls `fn(dirfd, name, stat)` for every entry of an open directory (links not followed).
template <typename Fn>
bool forEachEntry(int dirfd, Fn fn)
{
    // closedir() closes the descriptor given to fdopendir(), so a copy is used and dirfd stays
    // open for fstatat() and for `fn`. The copy shares its read position with dirfd, so callers
    // pass a newly opened directory.
    int copy = ::dup(dirfd);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // All names are read before the first call of `fn`. Sorting makes the order independent of the
    // file system, and listDirectory() relies on it for its own order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        // An entry that vanished after it was read is skipped without making the whole call fail.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            fn(dirfd, name, st);
    }
    return true;
}

void walkUsage(int dirfd, int depth, uint32_t& entries, uint64_t& bytes)
{
    // Each level holds open descriptors and a stack frame, so the depth is bounded. Folders at
    // depth 256 are still read; what lies below them is not counted.
    if (depth > kMaxDepth)
        return;
    forEachEntry(dirfd, [&](int parent, const std::string& name, const struct stat& st) {
        if (S_ISREG(st.st_mode)) {
            ++entries;
            bytes += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            ++entries;
            int sub = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                walkUsage(sub, depth + 1, entries, bytes);
                ::close(sub);
            }
        }
    });
}

} // namespace

// Works through a queue of path parts while `dirs` holds the open folders from the root down to
// the current one. A link's target is put back at the front of the queue, so its parts pass the
// same checks as the rest. On success the caller owns `fd`; on an error `fd` is -1.
CardFiles::Error CardFiles::resolve(const std::string& cardPath, int& fd, bool& isDirectory) const
{
    fd = -1;
    isDirectory = false;
    if (cardPath.find('\0') != std::string::npos)
        return Error::Invalid;
    std::deque<std::string> pending;
    for (const std::string& part : splitPath(cardPath)) {
        // Refused wherever it stands, even in "a/../b", which would stay inside. The check comes
        // before link targets are added, so the loop below can still accept ".." from those.
        if (part == "..")
            return Error::Escape;
        if (part != ".")
            pending.push_back(part);
    }

    // Keeping every parent open lets ".." go back to the folder really passed through, even if it
    // has been moved meanwhile. The early returns below rely on its destructor for closing.
    FdStack dirs;
    int rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return Error::NotFound;
    dirs.fds.push_back(rootFd);

    int fileFd = -1;
    int hops = 0;
    while (!pending.empty()) {
        std::string part = pending.front();
        pending.pop_front();
        if (part == ".")
            continue;
        if (fileFd >= 0) {              // a file in the middle of the path
            ::close(fileFd);
            return Error::NotDirectory;
        }
        if (part == "..") {             // only from a link's target
            // The root is the bottom of the stack and is never popped here, so a target that
            // climbs above it ends as Escape.
            if (dirs.fds.size() == 1)
                return Error::Escape;
            ::close(dirs.release());
            continue;
        }
        struct stat st;
        if (::fstatat(dirs.top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Error::NotFound;
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops)
                return Error::NotFound;
            char target[4096];
            ssize_t n = ::readlinkat(dirs.top(), part.c_str(), target, sizeof target);
            // readlinkat() cuts a long target without an error, so a full buffer may be incomplete
            // and is refused.
            if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
                return Error::NotFound;
            std::string text(target, static_cast<size_t>(n));
            if (text[0] == '/' || text.find('\0') != std::string::npos)
                return Error::Escape;
            std::vector<std::string> parts = splitPath(text);
            // Pushed in reverse so that they come out in order. For "a/l/f" with l pointing to
            // "../b", the queue holds "f" at this point and becomes "..", "b", "f": a is left,
            // then b/f is opened below the root.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                pending.push_front(*it);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dirs.top(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                return Error::NotFound;
            dirs.fds.push_back(sub);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            return Error::NotFound;
        // The entry can be swapped after the fstatat(). O_NOFOLLOW refuses a link put in its
        // place, O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the fstat()
        // below checks the type of what was really opened.
        fileFd = ::openat(dirs.top(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened;
        if (fileFd < 0)
            return Error::NotFound;
        if (::fstat(fileFd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fileFd);
            return Error::NotFound;
        }
    }
    if (fileFd >= 0) {
        fd = fileFd;
        return Error::None;
    }
    // Only the last folder is released; its parents are closed as `dirs` goes.
    fd = dirs.release();
    isDirectory = true;
    return Error::None;
}

CardFiles::Error CardFiles::openFile(const std::string& cardPath, int& fd) const
{
    bool isDirectory = false;
    Error e = resolve(cardPath, fd, isDirectory);
    if (e != Error::None)
        return e;
    if (isDirectory) {
        ::close(fd);
        fd = -1;
        return Error::IsDirectory;
    }
    return Error::None;
}

CardFiles::Error CardFiles::listDirectory(const std::string& cardPath, std::vector<Entry>& entries) const
{
    entries.clear();
    int dirfd = -1;
    bool isDirectory = false;
    Error e = resolve(cardPath, dirfd, isDirectory);
    if (e != Error::None)
        return e;
    if (!isDirectory) {
        ::close(dirfd);
        return Error::NotDirectory;
    }
    std::string prefix = cardPath;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    forEachEntry(dirfd, [&](int, const std::string& name, const struct stat& lst) {
        if (name.size() > kMaxListedName)
            return;
        struct stat st = lst;
        if (S_ISLNK(lst.st_mode)) {
            int target = -1;
            bool targetIsDir = false;
            // The link is resolved by its full card path, so it obeys the same limits as a path
            // named by a command. The entry then shows the link's name with the type, size, mode
            // and time of its target.
            if (resolve(prefix + name, target, targetIsDir) != Error::None)
                return;
            bool ok = ::fstat(target, &st) == 0;
            ::close(target);
            if (!ok)
                return;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return;
        Entry entry;
        entry.name = name;
        entry.directory = S_ISDIR(st.st_mode);
        entry.size = entry.directory ? 0 : static_cast<uint64_t>(st.st_size);
        entry.mode = st.st_mode & 07777;
        entry.mtime = st.st_mtim.tv_sec;
        entries.push_back(entry);
    });
    ::close(dirfd);
    return Error::None;
}

void CardFiles::usage(uint32_t& entries, uint64_t& bytes) const
{
    entries = 0;
    bytes = 0;
    int rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return;
    walkUsage(rootFd, 0, entries, bytes);
    ::close(rootFd);
}

bool CardFiles::eraseAll() const
{
    std::error_code ec;
    std::filesystem::directory_iterator it(m_root, ec);
    if (ec)
        return false;
    bool ok = true;
    for (const auto& entry : it) {
        std::filesystem::remove_all(entry.path(), ec);   // removes links, never follows them
        if (ec)
            ok = false;
    }
    return ok;
}

bool CardFiles::writeRootFileIfEmpty(const std::string& name, const std::string& content) const
{
    return writeRoot(name, content, true);
}

bool CardFiles::writeRootFile(const std::string& name, const std::string& content) const
{
    return writeRoot(name, content, false);
}

bool CardFiles::writeRoot(const std::string& name, const std::string& content, bool keepNonEmpty) const
{
    // The name must be a single component, since openat() would otherwise walk out of the root
    // folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    int rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    struct stat st;
    if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // When replacing, the link itself is unlinked first, as O_NOFOLLOW would make the open
        // below fail on it. With keepNonEmpty a link falls to the next branch and the result is
        // false, while a non-empty regular file is kept and counts as success.
        if (S_ISLNK(st.st_mode) && !keepNonEmpty) {
            ::unlinkat(rootFd, name.c_str(), 0);    // replaced by a file of its own
        } else if (!S_ISREG(st.st_mode) || (keepNonEmpty && st.st_size > 0)) {
            ::close(rootFd);
            return S_ISREG(st.st_mode);
        }
    }
    int fd = ::openat(rootFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    ::close(rootFd);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close() stands first so that it runs after a failed write too; it can also report a late
    // write error.
    return ::close(fd) == 0 && ok;
}

std::vector<std::string> CardFiles::filesWithExtensions(const std::string& folder,
                                                        const std::vector<std::string>& extensions) const
{
    constexpr int kMaxFolderDepth = 4;   // links inside the card may loop
    std::vector<std::string> found;
    std::function<void(const std::string&, int)> walk = [&](const std::string& path, int depth) {
        std::vector<Entry> entries;
        if (listDirectory(path, entries) != Error::None)
            return;
        for (const Entry& e : entries) {
            const std::string child = path + "/" + e.name;
            if (e.directory) {
                // `folder` itself is depth 0, so files up to four sub-folders down are found.
                if (depth < kMaxFolderDepth)
                    walk(child, depth + 1);
                continue;
            }
            const size_t dot = e.name.rfind('.');
            // Only the part after the last dot counts: "A.TAR.GZ" gives "gz". A name without a dot
            // gives an empty extension, which matches only if the list holds an empty string.
            std::string ext = dot == std::string::npos ? std::string() : e.name.substr(dot + 1);
            for (char& ch : ext)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
                found.push_back(child);
        }
    };
    walk(folder, 0);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace qx::drive
