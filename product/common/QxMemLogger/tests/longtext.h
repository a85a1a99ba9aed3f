// The long line text of the numbered test lines: characters of one to four UTF-8 bytes.
#pragma once

#include <string>

namespace logtest {

inline std::string longText(int seq)
{
    std::string s = "long" + std::to_string(seq) + ":";
    const char* pieces[] = {"abc", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8E\xAC"};
    for (int i = 0; s.size() < 3000; ++i)
        s += pieces[i % 4];
    return s;
}

} // namespace logtest
