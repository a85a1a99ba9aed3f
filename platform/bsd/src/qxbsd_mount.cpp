/*
 * Reads the kernel's mount table and answers which mounts lie below a folder and which one holds a
 * path. parseMountInfo turns the text into entries in table order, and the other functions filter
 * or search that list. Comparisons are plain text, so paths must be real ones; mountOf and
 * systemMountTable resolve theirs first.
 */
#include "qxbsd_mount.h"

#include "qxroot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qx::bsd {

namespace {

// Undoes the octal escapes (\040 blank, \011 tab, \012 newline, \134 backslash) of the table.
std::string unescape(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape is a backslash and three octal digits; the first is at most 3 so that the
        // value fits a byte. \040 gives 4 * 8 = 32, a blank. Anything else is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// True when `path` is `mountPoint` or lies below it.
bool contains(const std::string& mountPoint, const std::string& path)
{
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    // The character after the prefix must be a slash, or /mnt/a would contain /mnt/ab.
    return path.compare(0, mountPoint.size(), mountPoint) == 0
        && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text)
{
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::vector<MountEntry> table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at blanks works because blanks inside names are still escaped here; unescaping
        // has to come after it.
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word)
            w.push_back(word);
        // Words 0 to 5 are fixed, and any number of optional ones may follow, so the search for
        // the separator starts at word 6.
        size_t dash = 6;
        while (dash < w.size() && w[dash] != "-")
            ++dash;
        // The type and the source must follow the separator; a line without them is skipped and
        // the rest still counts.
        if (w.size() < 7 || dash + 2 >= w.size())
            continue;
        table.push_back({unescape(w[dash + 2]), unescape(w[4]), unescape(w[dash + 1])});
    }
    return table;
}

bool mountTable(std::vector<MountEntry>* table)
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        // Opening a stream need not set errno, and callers report it.
        if (errno == 0)
            errno = ENOENT;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    *table = parseMountInfo(text.str());
    return true;
}

std::vector<MountEntry> mountsBelow(const std::vector<MountEntry>& table, const std::string& dir)
{
    // An empty folder stands for the whole tree.
    const std::string top = dir.empty() ? "/" : dir;
    std::vector<MountEntry> below;
    for (const MountEntry& e : table)
        if (contains(top, e.on))
            below.push_back(e);
    return below;
}

bool systemMountTable(std::vector<MountEntry>* table)
{
    std::vector<MountEntry> all;
    if (!mountTable(&all))
        return false;
    // Mount points are real paths, so the root prefix is resolved too; if that fails it is used as
    // given.
    const std::string root = rootPrefix();
    char real[PATH_MAX];
    *table = mountsBelow(all, root.empty() || !realpath(root.c_str(), real) ? root : std::string(real));
    return true;
}

bool mountOfRealPath(const std::vector<MountEntry>& table, const std::string& realPath, MountEntry* entry)
{
    // The longest mount point that contains the path; of equal ones the last mounted covers the others.
    const MountEntry* best = nullptr;
    // Table order matters here: an entry of equal length replaces the earlier one.
    for (const MountEntry& e : table)
        if (contains(e.on, realPath) && (!best || e.on.size() >= best->on.size()))
            best = &e;
    if (!best)
        return false;
    *entry = *best;
    return true;
}

bool mountOf(const std::string& path, MountEntry* entry)
{
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return false;
    std::vector<MountEntry> table;
    if (!mountTable(&table))
        return false;
    if (!mountOfRealPath(table, real, entry)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

} // namespace qx::bsd
