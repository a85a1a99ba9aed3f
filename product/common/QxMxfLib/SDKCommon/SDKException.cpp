/*
 * Builds the text of the engine's exceptions and raises failed argument checks. Both constructors
 * go through format, the wide one after narrow has converted its message, so the text is complete
 * once the object exists and the code travels apart from it in m_code. failArgument logs before it
 * throws, so the error is on record even if a caller swallows the exception.
 */
#include "SDKException.h"

#include <cstring>
#include <sstream>

#include "xercesc_x/xstring.h"

namespace VFAMCORE {

namespace {
// A message that cannot be converted still yields an exception, with the bad characters as '?'.
std::string narrow(const std::wstring& message)
{
    try {
        return xercesc_x::w2c(message.c_str());
    } catch (const xercesc_x::transcode_error&) {
        // The second try works on a copy in which surrogates and values outside Unicode are
        // replaced, so the readable rest survives. If that fails too, the empty result makes
        // format leave out the parentheses.
        std::wstring safe(message);
        for (wchar_t& c : safe)
            if ((c >= 0xD800 && c <= 0xDFFF) || c < 0 || c > 0x10FFFF)
                c = L'?';
        try {
            return xercesc_x::w2c(safe.c_str());
        } catch (const xercesc_x::transcode_error&) {
            return std::string();
        }
    }
}
} // namespace

SDKException::SDKException(const char* file, unsigned long line, const long& code, const std::string& message)
    : std::runtime_error(format(file, line, code, message)), m_code(code)
{
}

SDKException::SDKException(const char* file, unsigned long line, const long& code, const std::wstring& message)
    : std::runtime_error(format(file, line, code, narrow(message))), m_code(code)
{
}

SDKException::~SDKException() = default;

const char* SDKException::what() const noexcept
{
    return std::runtime_error::what();
}

std::string SDKException::format(const char* file, unsigned long line, long, const std::string& message)
{
    std::ostringstream out;
    if (!message.empty())
        out << " (" << message << ")";
    out << " @";
    if (file) {
        const char* slash = std::strrchr(file, '/');
        out << (slash ? slash + 1 : file);
    }
    out << ":" << line;
    return out.str();
}

void failArgument(const char* file, int line, const char* function, const std::string& text)
{
    std::wstring wfile = xercesc_x::c2w(file);
    std::wstring wtext = xercesc_x::c2w(text.c_str());
    // The text goes in as an argument of %ls, so a percent sign in it is not taken for a
    // conversion.
    DODILogger::WriteLog(1, DODILogger::LOG_ERROR, DODILogger::TARGET_AGENT, wfile.c_str(), function, line,
                         L"%ls", wtext.c_str());
    throw SDKException(file, line, DODI_ERROR_INTERNAL, text);
}

} // namespace VFAMCORE
