/*
 * Builds the paths of two folder layouts, classifies ids and names, and takes path text apart. The
 * SAM functions start from a root and stack on each other: a clip file path comes from
 * SAMClipDirPath, that from SAMClprPath, that from SAMProavPath. The FAM functions need no root
 * and take the delimiter as an argument. Except for SAMFileExists, which asks the file system,
 * everything here works on text alone, so a returned path need not exist.
 */
#include "SDKPath.h"

#include <sys/stat.h>

#include "xercesc_x/xstring.h"

namespace VFAMCORE {
namespace PATH {

namespace {

// Guarantees one slash before the appended name: /mnt and /mnt/ both give /mnt/, and an empty root
// gives /.
wstr join(const wstr& root)
{
    if (root.empty() || root.back() != L'/')
        return root + L"/";
    return root;
}

bool isDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// Upper-casing a copy lets the extension tests below accept clip.mxf as well as CLIP.MXF.
wstr upperExtension(const wstr& path)
{
    wstr ext = getExtension(path);
    util::toupper(ext);
    return ext;
}

} // namespace

wstr SAMProavPath(const wstr& root) { return join(root) + L"PROAV"; }
wstr SAMGeneralPath(bool dummies, const wstr& root) { return join(root) + (dummies ? L"Dummies" : L"General"); }
wstr SAMUserPath(const wstr& root) { return root + L"/" + L"UserData"; }
wstr SAMUserRealPath(const wstr& root) { return SAMProavPath(root) + L"/UserData"; }
wstr SAMCmptrPath(const wstr& root) { return SAMProavPath(root) + L"/CMPTR"; }
wstr SAMEdtrPath(const wstr& root) { return SAMProavPath(root) + L"/EDTR"; }
wstr SAMClprPath(const wstr& root) { return SAMProavPath(root) + L"/CLPR"; }
wstr SAMIndexPath(const wstr& root) { return SAMProavPath(root) + L"/INDEX.XML"; }
wstr SAMIndexBupPath(const wstr& root) { return SAMProavPath(root) + L"/INDEX.BUP"; }
wstr SAMDiscinfoPath(const wstr& root) { return SAMProavPath(root) + L"/DISCINFO.XML"; }
wstr SAMDiscMetaPath(const wstr& root) { return SAMProavPath(root) + L"/DISCMETA.XML"; }
wstr SAMAliasListPath(const wstr& root) { return SAMProavPath(root) + L"/ALIAS.XML"; }
wstr SAMClipDirPath(const wstr& root, const wstr& id) { return SAMClprPath(root) + L"/" + id; }
wstr SAMEditDirPath(const wstr& root, const wstr& id) { return SAMEdtrPath(root) + L"/" + id; }
wstr SAMComponentDirPath(const wstr& root, const wstr& id) { return SAMCmptrPath(root) + L"/" + id; }
// For root /mnt and id C0001 this gives /mnt/PROAV/CLPR/C0001/C0001V01.MXF; the id names both the
// folder and the file.
wstr SAMVideoPath(const wstr& root, const wstr& id) { return SAMClipDirPath(root, id) + L"/" + id + L"V01.MXF"; }
wstr SAMSubStreamPath(const wstr& root, const wstr& id) { return SAMClipDirPath(root, id) + L"/" + id + L"S01.MXF"; }
wstr SAMPictPtrPath(const wstr& root, const wstr& id) { return SAMClipDirPath(root, id) + L"/" + id + L"I01.PPN"; }

wstr SAMAudioPath(const wstr& root, const wstr& id, unsigned int channel)
{
    // Channels count from 0 but file names from 1, with two digits: channel 0 of C0001 is
    // C0001A01.MXF and channel 11 is C0001A12.MXF.
    unsigned n = channel + 1;
    wstr name = id + L"A";
    name += static_cast<wchar_t>(L'0' + (n / 10) % 10);
    name += static_cast<wchar_t>(L'0' + n % 10);
    return SAMClipDirPath(root, id) + L"/" + name + L".MXF";
}

// Metadata lies beside its clip or its edit list. Only the leading C decides, so every other id, a
// P one included, is sent to the edit list folder.
static wstr metaFolder(const wstr& root, const wstr& id)
{
    return isClipId(id) ? SAMClipDirPath(root, id) : SAMEditDirPath(root, id);
}

wstr SAMRTMetaPath(const wstr& root, const wstr& id) { return metaFolder(root, id) + L"/" + id + L"R01.BIM"; }
wstr SAMKlvMetaPath(const wstr& root, const wstr& id) { return metaFolder(root, id) + L"/" + id + L"M02.KLV"; }
wstr SAMNRTMetaPath(const wstr& root, const wstr& id) { return metaFolder(root, id) + L"/" + id + L"M01.XML"; }
wstr SAMEditlistPath(const wstr& root, const wstr& id) { return SAMEditDirPath(root, id) + L"/" + id + L"E01.SMI"; }
wstr SAMComponentPath(const wstr& root, const wstr& id) { return SAMComponentDirPath(root, id) + L"/" + id + L"A01.MXF"; }

wstr SAMUserdataPath(const wstr& root, const wstr& relative)
{
    wstr path = SAMUserRealPath(root) + L"/";
    // Drops the first 10 characters, the length of "/UserData/", without comparing them:
    // /UserData/a.txt becomes a.txt under PROAV/UserData. The caller must pass a path with that
    // prefix; 10 characters or fewer give the folder itself with a trailing slash.
    if (relative.size() > 10)
        path += relative.substr(10);
    return path;
}

wstr SAMGeneralFilePath(bool dummies, const wstr& root, const wstr& relative)
{
    wstr path = SAMGeneralPath(dummies, root) + L"/";
    // The same scheme with 9 characters, the length of "/General/". The prefix is the same length
    // for either value of dummies, which changes only the target folder.
    if (relative.size() > 9)
        path += relative.substr(9);
    return path;
}

wstr SAMFullPath(const wstr& root, const wstr& relative)
{
    wstr path = root.empty() ? wstr(L"/") : root;
    if (relative.empty())
        return path;
    // Brings the two parts together with one slash. A leading slash in relative wins and those at
    // the end of root go, so /mnt/ and /a give /mnt/a; root / is emptied by this and gives /a, not
    // //a.
    if (relative[0] == L'/') {
        while (!path.empty() && path.back() == L'/')
            path.pop_back();
    } else if (path.back() != L'/') {
        path += L'/';
    }
    return path + relative;
}

// d both starts the path and separates its parts: with '/' the clip C0001 is at /Clip/C0001.MXF.
wstr FAMClipDirPath(wchar_t d) { return wstr(1, d) + L"Clip"; }
wstr FAMSubDirPath(wchar_t d) { return wstr(1, d) + L"Sub"; }
wstr FAMComponentDirPath(wchar_t d) { return wstr(1, d) + L"Component"; }
wstr FAMEditDirPath(wchar_t d) { return wstr(1, d) + L"Edit"; }
wstr FAMGeneralDirPath(wchar_t d) { return wstr(1, d) + L"General"; }
wstr FAMClipPath(const wstr& id, wchar_t d) { return FAMClipDirPath(d) + d + id + L".MXF"; }
wstr FAMClipNRTMetaPath(const wstr& id, wchar_t d) { return FAMClipDirPath(d) + d + id + L"M01.XML"; }
wstr FAMClipKlvMetaPath(const wstr& id, wchar_t d) { return FAMClipDirPath(d) + d + id + L"M02.KLV"; }
wstr FAMSubStreamPath(const wstr& id, wchar_t d) { return FAMSubDirPath(d) + d + id + L"S01.MXF"; }
wstr FAMComponentPath(const wstr& id, wchar_t d) { return FAMComponentDirPath(d) + d + id + L".MXF"; }
wstr FAMEditlistPath(const wstr& id, wchar_t d)
{
    // Only canonical ids take the E01 suffix: E0001 gives /Edit/E0001E01.SMI, while an id such as
    // News gives /Edit/News.SMI.
    return FAMEditDirPath(d) + d + id + (isCanonical(id) ? L"E01" : L"") + L".SMI";
}
wstr FAMEditlistNRTMetaPath(const wstr& id, wchar_t d) { return FAMEditDirPath(d) + d + id + L"M01.XML"; }
// The common start of an edit list's file names, without suffix or extension.
wstr FAMEditlistRelatives(const wstr& id, wchar_t d) { return FAMEditDirPath(d) + d + id; }

// These three look at the first letter only, so Clip7 counts as a clip id; isCanonical checks the
// whole form.
bool isClipId(const wstr& id) { return !id.empty() && id[0] == L'C'; }
bool isEditlistId(const wstr& id) { return !id.empty() && id[0] == L'E'; }
bool isComponentId(const wstr& id) { return !id.empty() && id[0] == L'P'; }

// Canonical means C, E or P in upper case and four digits other than 0000: C0001 passes, while
// C0000, c0001 and C001 fail.
bool isCanonical(const wstr& id)
{
    if (id.size() != 5 || (id[0] != L'C' && id[0] != L'E' && id[0] != L'P'))
        return false;
    for (size_t i = 1; i < 5; ++i)
        if (!isDigit(id[i]))
            return false;
    return id.compare(1, 4, L"0000") != 0;
}

bool isArbitrary(const wstr& id) { return !isCanonical(id); }
bool isClipDirectory(const wstr& name) { return name == L"Clip"; }
bool isSubDirectory(const wstr& name) { return name == L"Sub"; }
bool isComponentDirectory(const wstr& name) { return name == L"Component"; }
bool isEditDirectory(const wstr& name) { return name == L"Edit"; }
// General and UserData match in any case, whereas the other folder and file names must match
// exactly.
bool isGeneralDirectory(const wstr& name) { return util::case_insensitive_equal<wstr>(std::locale())(name, L"General"); }
bool isUserdataDirectory(const wstr& name) { return util::case_insensitive_equal<wstr>(std::locale())(name, L"UserData"); }
bool isSystemProfileFile(const wstr& name) { return name == L"SYSPRO.XML"; }
bool isVadezUdafileFile(const wstr& name) { return name == L"VADEZUDA.XML"; }
bool isAliasListFile(const wstr& name) { return name == L"ALIAS.XML"; }
bool isMXFExtension(const wstr& path) { return upperExtension(path) == L".MXF"; }
bool isXMLExtension(const wstr& path) { return upperExtension(path) == L".XML"; }
bool isKLVExtension(const wstr& path) { return upperExtension(path) == L".KLV"; }
bool isSMILExtension(const wstr& path) { return upperExtension(path) == L".SMI"; }

bool SAMFileExists(const wstr& path, long long& size)
{
    if (path.empty())
        return false;
    struct stat st;
    // stat succeeds for directories too, so true means that something exists at the path, not that
    // it is a regular file.
    if (::stat(xercesc_x::w2c(path).c_str(), &st) != 0)
        return false;
    size = st.st_size;
    return true;
}

bool SAMFileExists(const wstr& path)
{
    long long size = 0;
    return SAMFileExists(path, size);
}

wstr removeTrailingPathDelimiter(const wstr& path)
{
    // Removes all slashes at the end: /a/b// gives /a/b. A path of slashes alone finds no other
    // character and gives an empty string.
    size_t end = path.find_last_not_of(L'/');
    return end == wstr::npos ? wstr() : path.substr(0, end + 1);
}

wstr removePath(const wstr& path)
{
    wstr p = removeTrailingPathDelimiter(path);
    size_t slash = p.rfind(L'/');
    // With no slash left the whole text is already the last component.
    return slash == wstr::npos ? p : p.substr(slash + 1);
}

wstr getExtension(const wstr& path)
{
    wstr p = removeTrailingPathDelimiter(path);
    size_t dot = p.rfind(L'.');
    // The result keeps its dot, and the last dot counts: a.tar.gz gives .gz. The tests above rely
    // on the dot.
    return dot == wstr::npos ? wstr() : p.substr(dot);
}

wstr removeExtension(const wstr& path)
{
    wstr p = removeTrailingPathDelimiter(path);
    size_t dot = p.rfind(L'.');
    return dot == wstr::npos ? p : p.substr(0, dot);
}

wstr getIDFromCanonicalPath(const wstr& path)
{
    // The id is the first five characters of the last component: /x/C0001V01.MXF gives C0001, and
    // a name that does not start with a canonical id gives an empty string.
    wstr id = removePath(path).substr(0, 5);
    return isCanonical(id) ? id : wstr();
}

// Both conversions return the path unchanged.
wstr forceDefaultPathDelimiter(const wstr& path) { return path; }
wstr forceSystemPathDelimiter(const wstr& path) { return path; }

} // namespace PATH
} // namespace VFAMCORE
