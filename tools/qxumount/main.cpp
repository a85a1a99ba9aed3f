// qxumount [-f] DIR: unmounts the volume mounted on DIR.
#include "qxbsd_mount.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage(FILE* out, int status)
{
    std::fprintf(out, "usage: qxumount [-f] DIR\n"
                      "Unmounts the volume mounted on DIR; a card volume through the kernel host.\n"
                      "  -f  forced: even while files on it are open\n");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    int flags = 0;
    int at = 1;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        return usage(stdout, 0);
    if (at < argc && std::strcmp(argv[at], "-f") == 0) {
        flags |= qx::bsd::kMntForce;
        ++at;
    }
    if (argc - at != 1 || argv[at][0] == '-')
        return usage(stderr, 64);
    if (qx::bsd::unmount(argv[at], flags) != 0) {
        std::fprintf(stderr, "qxumount: %s: %s\n", argv[at], std::strerror(errno));
        return 1;
    }
    return 0;
}
