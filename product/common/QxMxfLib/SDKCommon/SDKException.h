// The engine's exception: a DODI_ERROR code and a message that ends with the source position.
#pragma once

#include <stdexcept>
#include <string>

#include "DODILogger.h"
#include "DODITypes.h"

namespace VFAMCORE {

// Deriving from std::runtime_error lets handlers of the standard types catch it, while engine code
// reads the numeric code through error().
class SDKException : public std::runtime_error {
public:
    SDKException(const char* file, unsigned long line, const long& code, const std::string& message);
    // The wide message is converted to narrow text first; a failed conversion does not replace
    // this exception with another, it only loses characters or the message.
    SDKException(const char* file, unsigned long line, const long& code, const std::wstring& message);
    ~SDKException() override;

    const char* what() const noexcept override;
    // The code is available only here, since format does not put it in the text.
    virtual long error() const { return m_code; }

    // " (message)" when there is one, then " @", the file's base name, ":" and the line.
    static std::string format(const char* file, unsigned long line, long code, const std::string& message);

private:
    long m_code;
};

// Throws the given code when the condition is false. The message is taken as a character array, so
// passing a literal costs nothing on success; the std::string is built only on failure. The caller
// hands in file and line, because __FILE__ and __LINE__ in here would name this header.
template <size_t N>
void assertionCheck(const char* file, unsigned long line, const bool& condition, long code,
                    const char (&message)[N])
{
    if (!condition)
        throw SDKException(file, line, code, std::string(message));
}

// Argument checks: an error line, then DODI_ERROR_INTERNAL with the same text.
[[noreturn]] void failArgument(const char* file, int line, const char* function, const std::string& text);

} // namespace VFAMCORE

// A macro so that the position is that of the throwing line. The type of message, narrow or wide,
// picks the constructor.
#define SDK_THROW(code, message) throw ::VFAMCORE::SDKException(__FILE__, __LINE__, (long)(code), message)

// The do/while(0) makes the check a single statement, so it can stand in an if/else without
// braces. name must be a string literal, because it is joined to its neighbours at compile time.
#define SDK_CHECK_POINTER(p, name)                                                                  \
    do {                                                                                            \
        if ((p) == nullptr)                                                                         \
            ::VFAMCORE::failArgument(__FILE__, __LINE__, __FUNCTION__, "pointer (" name ") is NULL"); \
    } while (0)
// Works on anything with empty(); it tests the content, not a pointer.
#define SDK_CHECK_LENGTH(s, name)                                                                   \
    do {                                                                                            \
        if ((s).empty())                                                                            \
            ::VFAMCORE::failArgument(__FILE__, __LINE__, __FUNCTION__, "length of str(" name ") is 0"); \
    } while (0)
// Tests through operator!, so it suits smart pointers; p is evaluated once.
#define SDK_CHECK_SHARED(p, name)                                                                   \
    do {                                                                                            \
        if (!(p))                                                                                   \
            ::VFAMCORE::failArgument(__FILE__, __LINE__, __FUNCTION__, "invalid shared pointer (" name ")"); \
    } while (0)

// One engine log line with the source position.
#define DODI_LOG(level, ...)                                                                        \
    ::DODILogger::WriteLog(1, ::DODILogger::level, ::DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, \
                           __LINE__, __VA_ARGS__)
