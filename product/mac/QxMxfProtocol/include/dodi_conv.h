// Conversions between the kernel's UTF-8 names and the agent's wide (UTF-32) strings. Every
// result is in Unicode normalisation form C, so a name compares equal however it was composed.
// Invalid input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>

namespace dodi_conv {

std::wstring to_utf32(const char* text);
std::string to_utf8(const wchar_t* text);

std::wstring normalizeToNFC(const wchar_t* text);
std::string normalizeToNFC(const char* text);

// The text's first `length` characters, normalised; the result ends at its first zero character.
template <typename CharT>
std::basic_string<CharT> normalizeToNFC(const CharT* text, size_t length);

} // namespace dodi_conv
