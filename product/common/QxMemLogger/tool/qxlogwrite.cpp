// qxlogwrite: writes log lines through the logger, as any program of the system does.
#include "DODILogger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Goes to stdout when help was asked for and to stderr after an unknown option.
void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: qxlogwrite [options] [MESSAGE...]\n"
                 "Writes each MESSAGE (UTF-8) as one log line through DODILogger::WriteLog, into the\n"
                 "log folder of the settings list below $QX_ROOT.\n"
                 "  --count N        also write N numbered lines \"TAG seq=NNNNNN\" (default 0)\n"
                 "  --tag TAG        tag of the numbered lines (default \"line\")\n"
                 "  --long-every K   every K-th numbered line carries a long UTF-8 text (default 0: never)\n"
                 "  --level L        log level 1..7 (default 2, information)\n"
                 "  --utility        write the utility's log files (category 2)\n"
                 "  --help           this text\n");
}

// A long text with characters of one, two, three and four UTF-8 bytes.
std::string longText(int seq)
{
    // The pieces are added whole, so no character is cut, and the text ends at the first piece
    // that reaches 3000 bytes: "long7:" has 6 bytes and a round of four pieces 18, which ends at
    // 3002. The tests compare with logtest::longText, so both must build the same text.
    std::string s = "long" + std::to_string(seq) + ":";
    const char* pieces[] = {"abc", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8E\xAC"};
    for (int i = 0; s.size() < 3000; ++i)
        s += pieces[i % 4];
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    int longEvery = 0;
    int level = DODILogger::LOG_INFO;
    std::string tag = "line";
    std::vector<std::string> messages;
    // All arguments are read before the first line is written, so options also apply to messages
    // that stand before them.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves `i` past it, so a value is not read again as an option
        // or message, even if it begins with "--". With no argument left, the program ends with
        // status 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qxlogwrite: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--count") {
            // atoi gives 0 for text that is not a number, so such a count writes no numbered
            // lines.
            count = std::atoi(value("--count"));
        } else if (a == "--tag") {
            tag = value("--tag");
        } else if (a == "--long-every") {
            longEvery = std::atoi(value("--long-every"));
        } else if (a == "--level") {
            level = std::atoi(value("--level"));
        } else if (a == "--utility") {
            // The category has to be set before the first write, because a logger that has written
            // refuses a change.
            DODILogger::setCategory(DODILogger::TARGET_UTILITY);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "qxlogwrite: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            messages.push_back(a);
        }
    }
    const auto lvl = static_cast<DODILogger::LOG_LEVEL>(level);
    // Each message is an argument of "%s", so percent signs in it are written as they are.
    // Messages come before the numbered lines.
    for (const std::string& m : messages)
        DODILogger::WriteLog(1, lvl, DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, __LINE__, L"%s", m.c_str());
    for (int seq = 0; seq < count; ++seq) {
        // With K = 3 the numbers 2, 5, 8 and so on get the long text. The test for K > 0 comes
        // first, so the default 0 does not lead to a division by zero.
        std::string extra = longEvery > 0 && seq % longEvery == longEvery - 1 ? longText(seq) : std::string();
        DODILogger::WriteLog(1, lvl, DODILogger::TARGET_AGENT, DODI_WFILE, __FUNCTION__, __LINE__,
                             L"%s seq=%06d %s", tag.c_str(), seq, extra.c_str());
    }
    return 0;
}
