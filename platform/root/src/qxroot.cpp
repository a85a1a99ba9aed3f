/*
 * Puts the QX_ROOT prefix in front of absolute paths, reading the environment afresh on each call,
 * and creates folder chains one level at a time.
 */
#include "qxroot.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace qx {

std::string rootPrefix()
{
    const char* env = std::getenv("QX_ROOT");
    std::string prefix = env ? env : "";
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    // A root of "/" would give "//dev/qxmem0", so it counts as no prefix.
    if (prefix == "/")
        prefix.clear();
    return prefix;
}

std::string rootPath(const std::string& fixedPath)
{
    if (fixedPath.empty() || fixedPath[0] != '/')
        return fixedPath;
    return rootPrefix() + fixedPath;
}

bool makeFolders(const std::string& dir)
{
    if (dir.empty())
        return false;
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        // EEXIST also covers a plain file, hence the final S_ISDIR check.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace qx
