// qxsysctl NAME[=VALUE]...: integer sysctls by name, as sysctl(8) -n prints and sets them.
#include "qxbsd_sysctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Handles each argument on its own: with an = it parses the number and sets the sysctl, without
// one it reads the value, and both paths end in the same NAME: VALUE line. A failing argument is
// reported and skipped, so later ones still run. The exit status is that of the last failure, 64
// for a bad number or 1 for a failed call.
int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "usage: qxsysctl NAME[=VALUE]...\n"
                     "Prints (NAME) or sets (NAME=VALUE) integer sysctls of the kernel host, for example\n"
                     "qxfamfs.Profile=1 or QX_T7.LogLevel; each line printed is NAME: VALUE.\n");
        return argc < 2 ? 64 : 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        const size_t eq = name.find('=');
        int value = 0;
        size_t length = sizeof value;
        int r;
        if (eq != std::string::npos) {
            char* end = nullptr;
            const long v = std::strtol(name.c_str() + eq + 1, &end, 10);
            // The first test catches an empty value (NAME=), the second trailing text (NAME=12x).
            if (end == name.c_str() + eq + 1 || *end != 0) {
                std::fprintf(stderr, "qxsysctl: %s: not a number\n", argv[i]);
                status = 64;
                continue;
            }
            // Cut only after parsing, since the digits and end lie in this same buffer.
            name.resize(eq);
            value = static_cast<int>(v);
            r = sysctlbyname(name.c_str(), nullptr, nullptr, &value, sizeof value);
        } else {
            r = sysctlbyname(name.c_str(), &value, &length, nullptr, 0);
        }
        if (r != 0) {
            std::fprintf(stderr, "qxsysctl: %s: %s\n", name.c_str(), std::strerror(errno));
            status = 1;
            continue;
        }
        // After a set this is the number sent, not one read back.
        std::printf("%s: %d\n", name.c_str(), value);
    }
    return status;
}
