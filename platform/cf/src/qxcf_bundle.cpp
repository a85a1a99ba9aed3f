/*
 * Opens a bundle folder and reads its Info.plist once; a list that is missing or is no dictionary
 * is replaced by an empty dictionary.
 */
#include "qxcf.h"

#include <sys/stat.h>

namespace qx::cf {

std::optional<Bundle> Bundle::open(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    Bundle b;
    b.m_path = path;
    // "/a/X.fs//" becomes "/a/X.fs", while "/" alone stays.
    while (b.m_path.size() > 1 && b.m_path.back() == '/')
        b.m_path.pop_back();
    b.m_info = PropertyList::readFile(b.infoPlistPath());
    if (!b.m_info.isDictionary())
        b.m_info = PropertyList::dictionary();
    return b;
}

} // namespace qx::cf
