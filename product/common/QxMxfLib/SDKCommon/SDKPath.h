// Path grammar of the disc and card folder layouts, and small path-text operations.
#pragma once

#include <locale>
#include <string>

namespace util {

// Upper-cases under the global locale (the classic one: a to z only).
template <class S>
void toupper(S& text)
{
    // A default-constructed locale is a copy of the global one at this moment, so a program that
    // changes the global locale changes the result. Holding it in loc keeps the facet alive during
    // the loop.
    std::locale loc;
    const auto& ct = std::use_facet<std::ctype<typename S::value_type>>(loc);
    // Converts one character to one character in place, so the length cannot change.
    for (auto& c : text)
        c = ct.toupper(c);
}

// An ordering that ignores case, usable as the comparator of a sorted container; there, keys that
// differ only in case count as the same key.
template <class S>
class case_insensitive_less {
public:
    typedef typename S::value_type char_type;
    // Only the address of the facet is kept, not the locale. Some locale that holds this facet
    // must therefore outlive the object; for std::locale() the global locale does so until it is
    // replaced.
    explicit case_insensitive_less(const std::locale& loc) : m_ct(&std::use_facet<std::ctype<char_type>>(loc)) {}

    struct case_insensitive_less_char {
        const std::ctype<char_type>* ct;
        bool operator()(char_type a, char_type b) const { return ct->toupper(a) < ct->toupper(b); }
    };

    bool operator()(const S& a, const S& b) const
    {
        case_insensitive_less_char less{m_ct};
        size_t n = std::min(a.size(), b.size());
        // The first position that differs after upper-casing decides. Both directions are tested,
        // since "not less" alone could also mean equal, in which case the loop has to go on.
        for (size_t i = 0; i < n; ++i) {
            if (less(a[i], b[i]))
                return true;
            if (less(b[i], a[i]))
                return false;
        }
        // With an equal common part the shorter text comes first: abc sorts before ABCD, while abc
        // and ABC are equivalent.
        return a.size() < b.size();
    }

private:
    const std::ctype<char_type>* m_ct;
};

// Equality derived from the ordering: two texts are equal when neither sorts before the other.
// This keeps it consistent with case_insensitive_less, at the price of up to two passes.
template <class S>
class case_insensitive_equal {
public:
    explicit case_insensitive_equal(const std::locale& loc) : m_less(loc) {}
    bool operator()(const S& a, const S& b) const { return !m_less(a, b) && !m_less(b, a); }

private:
    case_insensitive_less<S> m_less;
};

} // namespace util

namespace VFAMCORE {
namespace PATH {

typedef std::wstring wstr;

// Root-based layout.
wstr SAMProavPath(const wstr& root);
// dummies selects the Dummies folder instead of General; both lie directly under root, outside
// PROAV.
wstr SAMGeneralPath(bool dummies, const wstr& root);
wstr SAMUserPath(const wstr& root);
wstr SAMUserRealPath(const wstr& root);
wstr SAMCmptrPath(const wstr& root);
wstr SAMEdtrPath(const wstr& root);
wstr SAMClprPath(const wstr& root);
wstr SAMIndexPath(const wstr& root);
wstr SAMIndexBupPath(const wstr& root);
wstr SAMDiscinfoPath(const wstr& root);
wstr SAMDiscMetaPath(const wstr& root);
wstr SAMAliasListPath(const wstr& root);
wstr SAMClipDirPath(const wstr& root, const wstr& id);
wstr SAMEditDirPath(const wstr& root, const wstr& id);
wstr SAMComponentDirPath(const wstr& root, const wstr& id);
wstr SAMVideoPath(const wstr& root, const wstr& id);
wstr SAMSubStreamPath(const wstr& root, const wstr& id);
wstr SAMPictPtrPath(const wstr& root, const wstr& id);
// channel counts from 0.
wstr SAMAudioPath(const wstr& root, const wstr& id, unsigned int channel);
wstr SAMRTMetaPath(const wstr& root, const wstr& id);
wstr SAMKlvMetaPath(const wstr& root, const wstr& id);
wstr SAMNRTMetaPath(const wstr& root, const wstr& id);
wstr SAMEditlistPath(const wstr& root, const wstr& id);
wstr SAMComponentPath(const wstr& root, const wstr& id);
// relative still carries its leading folder, which is cut off by length and not checked.
wstr SAMUserdataPath(const wstr& root, const wstr& relative);
wstr SAMGeneralFilePath(bool dummies, const wstr& root, const wstr& relative);
// An empty relative returns root as it is, or / when root is empty too.
wstr SAMFullPath(const wstr& root, const wstr& relative);

// Delimiter-based layout.
wstr FAMClipDirPath(wchar_t d);
wstr FAMSubDirPath(wchar_t d);
wstr FAMComponentDirPath(wchar_t d);
wstr FAMEditDirPath(wchar_t d);
wstr FAMGeneralDirPath(wchar_t d);
wstr FAMClipPath(const wstr& id, wchar_t d);
wstr FAMClipNRTMetaPath(const wstr& id, wchar_t d);
wstr FAMClipKlvMetaPath(const wstr& id, wchar_t d);
wstr FAMSubStreamPath(const wstr& id, wchar_t d);
wstr FAMComponentPath(const wstr& id, wchar_t d);
wstr FAMEditlistPath(const wstr& id, wchar_t d);
wstr FAMEditlistNRTMetaPath(const wstr& id, wchar_t d);
wstr FAMEditlistRelatives(const wstr& id, wchar_t d);

// Tests.
bool isClipId(const wstr& id);
bool isEditlistId(const wstr& id);
bool isComponentId(const wstr& id);
bool isCanonical(const wstr& id);
// The exact opposite of isCanonical, so an empty id is arbitrary as well.
bool isArbitrary(const wstr& id);
bool isClipDirectory(const wstr& name);
bool isSubDirectory(const wstr& name);
bool isComponentDirectory(const wstr& name);
bool isEditDirectory(const wstr& name);
bool isGeneralDirectory(const wstr& name);
bool isUserdataDirectory(const wstr& name);
bool isSystemProfileFile(const wstr& name);
bool isVadezUdafileFile(const wstr& name);
bool isAliasListFile(const wstr& name);
bool isMXFExtension(const wstr& path);
bool isXMLExtension(const wstr& path);
bool isKLVExtension(const wstr& path);
bool isSMILExtension(const wstr& path);
// size is written only when the result is true; on false it keeps the caller's value.
bool SAMFileExists(const wstr& path, long long& size);
bool SAMFileExists(const wstr& path);

// Path text.
wstr removeTrailingPathDelimiter(const wstr& path);
wstr removePath(const wstr& path);
wstr getExtension(const wstr& path);
wstr removeExtension(const wstr& path);
// Returns an empty string, not an error, when the name has no canonical id.
wstr getIDFromCanonicalPath(const wstr& path);
wstr forceDefaultPathDelimiter(const wstr& path);
wstr forceSystemPathDelimiter(const wstr& path);

} // namespace PATH
} // namespace VFAMCORE
