/*
 * Converts between UTF-8 and wide strings and brings text to Unicode NFC, with ICU's UTF-16 string
 * as the middle form. Each public function decodes its input, composes it with nfc and encodes the
 * result in the form asked for. Malformed input becomes U+FFFD instead of an error, a null pointer
 * gives an empty string, and no state is kept between calls.
 */
#include "dodi_conv.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstring>
#include <cwchar>
#include <vector>

// fromUtf32 reinterprets wchar_t memory as 32-bit code points and toUtf32 copies them back one for
// one; both depend on this width.
static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32");

namespace dodi_conv {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

icu::UnicodeString fromUtf8(const char* text, size_t length)
{
    icu::UnicodeString s;
    if (length == 0)
        return s;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // Sizing pass: with no destination ICU only reports the UTF-16 length, so the bytes C3 A9 give
    // 1.
    u_strFromUTF8WithSub(nullptr, 0, &needed, text, static_cast<int32_t>(length), kReplacement, nullptr, &status);
    // The sizing pass leaves a buffer overflow status, and ICU functions do nothing when entered
    // with a failure, so it must be cleared before the real conversion.
    status = U_ZERO_ERROR;
    UChar* buffer = s.getBuffer(needed + 1);
    u_strFromUTF8WithSub(buffer, needed + 1, &needed, text, static_cast<int32_t>(length), kReplacement, nullptr,
                         &status);
    // Hands the buffer back to the string, which can't be used between getBuffer and this call. A
    // failed conversion leaves it empty.
    s.releaseBuffer(U_SUCCESS(status) ? needed : 0);
    return s;
}

icu::UnicodeString fromUtf32(const wchar_t* text, size_t length)
{
    icu::UnicodeString s;
    if (length == 0)
        return s;
    const UChar32* units = reinterpret_cast<const UChar32*>(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF32WithSub(nullptr, 0, &needed, units, static_cast<int32_t>(length), kReplacement, nullptr, &status);
    status = U_ZERO_ERROR;
    UChar* buffer = s.getBuffer(needed + 1);
    u_strFromUTF32WithSub(buffer, needed + 1, &needed, units, static_cast<int32_t>(length), kReplacement, nullptr,
                          &status);
    s.releaseBuffer(U_SUCCESS(status) ? needed : 0);
    return s;
}

icu::UnicodeString nfc(const icu::UnicodeString& s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return s;
    // Composes sequences, so "e" followed by U+0301 becomes the single U+00E9. If ICU fails, the
    // text goes on unnormalized rather than being lost.
    icu::UnicodeString out = normalizer->normalize(s, status);
    return U_SUCCESS(status) ? out : s;
}

// The result ends at the first zero character, as a C string would.
std::string toUtf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out.substr(0, out.find('\0'));
}

std::wstring toUtf32(const icu::UnicodeString& s)
{
    std::wstring out;
    if (s.isEmpty())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    // UTF-32 never needs more units than UTF-16 (a surrogate pair shrinks from 2 to 1), so no
    // sizing pass is needed; the extra unit is for the terminator.
    std::vector<UChar32> units(static_cast<size_t>(s.length()) + 1, 0);
    int32_t written = 0;
    u_strToUTF32WithSub(units.data(), static_cast<int32_t>(units.size()), &written, s.getBuffer(), s.length(),
                        kReplacement, nullptr, &status);
    if (U_FAILURE(status))
        return out;
    for (int32_t i = 0; i < written && units[i] != 0; ++i)
        out += static_cast<wchar_t>(units[i]);
    return out;
}

} // namespace

std::wstring to_utf32(const char* text)
{
    if (!text)
        return {};
    return toUtf32(nfc(fromUtf8(text, std::strlen(text))));
}

std::string to_utf8(const wchar_t* text)
{
    if (!text)
        return {};
    return toUtf8(nfc(fromUtf32(text, std::wcslen(text))));
}

// The explicit length means the input needs no terminator. A zero inside it still cuts the result:
// "ab\0cd" with length 5 gives "ab".
template <typename CharT>
std::basic_string<CharT> normalizeToNFC(const CharT* text, size_t length)
{
    if (!text)
        return {};
    if constexpr (sizeof(CharT) == 1)
        return toUtf8(nfc(fromUtf8(text, length)));
    else
        return toUtf32(nfc(fromUtf32(text, length)));
}

// The template's body is in this source file, so other files can link only against the two
// instantiations made here.
template std::basic_string<char> normalizeToNFC<char>(const char*, size_t);
template std::basic_string<wchar_t> normalizeToNFC<wchar_t>(const wchar_t*, size_t);

std::wstring normalizeToNFC(const wchar_t* text)
{
    return normalizeToNFC<wchar_t>(text, text ? std::wcslen(text) : 0);
}

std::string normalizeToNFC(const char* text)
{
    return normalizeToNFC<char>(text, text ? std::strlen(text) : 0);
}

} // namespace dodi_conv
