// The kit's one error for misuse and broken preconditions.
#pragma once

#include <exception>
#include <string>

namespace util {

// "assertion failure: " followed by the condition that did not hold.
class assertion_failure : public std::exception {
public:
    explicit assertion_failure(const char* text) : m_what(std::string("assertion failure: ") + text) {}
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

inline void assertion_check(const bool& condition, const char* text)
{
    if (!condition)
        throw assertion_failure(text);
}

} // namespace util
