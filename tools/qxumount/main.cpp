// qxumount [-f] DIR: unmounts the card volume mounted on DIR.
#include "qxbsd_mount.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Unmounts a directory only after looking up its mount and checking that it is a card volume. Bad
// arguments end in the usage text with status 64, and a failed lookup, a refused type or a failed
// unmount returns 1.
int usage(FILE* out, int status)
{
    std::fprintf(out, "usage: qxumount [-f] DIR\n"
                      "Unmounts the card volume mounted on DIR, through the kernel host.\n"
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
    // The count is tested first, so argv[at] is read only when it exists; -f alone leaves no
    // operand and gets the usage text.
    if (argc - at != 1 || argv[at][0] == '-')
        return usage(stderr, 64);
    const char* dir = argv[at];
    qx::bsd::MountEntry entry;
    if (!qx::bsd::mountOn(dir, &entry)) {
        std::fprintf(stderr, "qxumount: %s: %s\n", dir, std::strerror(errno));
        return 1;
    }
    // Run as root it could unmount anything: it is the card volumes' tool only.
    if (entry.type != qx::bsd::kCardVolumeType) {
        std::fprintf(stderr, "qxumount: %s: not a card volume (a %s mount); refused\n", dir, entry.type.c_str());
        return 1;
    }
    // Uses the path from the entry just checked, not dir, so the type test and the unmount concern
    // the same mount.
    if (qx::bsd::unmount(entry.on, flags) != 0) {
        std::fprintf(stderr, "qxumount: %s: %s\n", dir, std::strerror(errno));
        return 1;
    }
    // Comes after the unmount because a mount point in use can't be removed; its outcome doesn't
    // change the exit status.
    qx::bsd::removeVolumesFolder(entry.on);
    return 0;
}
