// Conversions between wide (UTF-32), UTF-8 and the XML parser's UTF-16 strings, done by the
// parser's transcoding service. A malformed input throws xercesc_x::transcode_error.
#pragma once

#include <stdexcept>
#include <string>

namespace xercesc_x {

typedef std::basic_string<unsigned short> xstring;

struct transcode_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::wstring c2w(const char* text);
std::string w2c(const wchar_t* text);
xstring c2x(const char* text);
std::string x2c(const unsigned short* text);
xstring w2x(const wchar_t* text);
std::wstring x2w(const unsigned short* text);

inline std::wstring c2w(const std::string& text) { return c2w(text.c_str()); }
inline std::string w2c(const std::wstring& text) { return w2c(text.c_str()); }

} // namespace xercesc_x
