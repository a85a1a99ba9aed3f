// qxhost: acts on a running qxkernd's simulated drives (root or qxkernd's own user only).
#include "IOKitUser.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* kUsage =
    "usage: qxhost media N in|out      put the card of simulated drive N in or pull it out\n"
    "       qxhost fault N JSON        add a fault to drive N's script, e.g.\n"
    "                                  '{\"opcode\": \"0xF5\", \"nth\": 1, \"count\": 1, \"sense\": [7, 39, 0]}'\n"
    "                                  or '{\"opcode\": \"0xF1\", \"transport\": \"timeout\"}'\n"
    "       qxhost busy N OP POLLS     keep OP (format, salvage, firmware) busy for POLLS polls\n"
    "       qxhost --help\n"
    "Talks to the qxkernd of QX_ROOT; only root and qxkernd's own user are let in.\n";

// Accepts a whole decimal number of up to 32 bits. The test of *text refuses an empty string,
// where strtoul would return 0, and the test of *end refuses trailing characters as in "3x". On
// failure *out is left alone.
bool number(const char* text, uint32_t* out)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The exit codes follow sysexits.h: 64 for usage here, and 65, 69 and 77 in main for bad data, an
// unavailable service and missing permission.
int usage()
{
    std::fputs(kUsage, stderr);
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    uint32_t drive = 0;
    // The count is tested first, so argv[2] exists when it is parsed. Each command has the drive
    // number in this place.
    if (argc < 4 || !number(argv[2], &drive))
        return usage();
    const std::string command = argv[1];
    kern_return_t r;
    // Each command demands its exact argument count, so a surplus argument ends in the usage text
    // and no request is sent.
    if (command == "media" && argc == 4 && (std::string(argv[3]) == "in" || std::string(argv[3]) == "out")) {
        r = qxkernd_host_set_media(drive, std::string(argv[3]) == "in");
    } else if (command == "fault" && argc == 4) {
        r = qxkernd_host_add_fault(drive, argv[3]);
    } else if (command == "busy" && argc == 5) {
        uint32_t polls = 0;
        if (!number(argv[4], &polls))
            return usage();
        r = qxkernd_host_set_busy_polls(drive, argv[3], polls);
    } else {
        return usage();
    }
    // A change that took effect but could not be saved still exits 1, so that a script does not
    // rely on it being stored.
    switch (r) {
    case kIOReturnSuccess: return 0;
    case kIOReturnNotPrivileged: std::fputs("qxhost: not permitted (root or qxkernd's own user only)\n", stderr); return 77;
    case kIOReturnNotFound: std::fprintf(stderr, "qxhost: no simulated drive %u\n", drive); return 1;
    case kIOReturnBadArgument: std::fputs("qxhost: the kernel host refused the request as malformed\n", stderr); return 65;
    case kIOReturnNotWritable:
        std::fprintf(stderr, "qxhost: drive %u: done, but its card.json could not be saved\n", drive);
        return 1;
    case kIOReturnNotResponding: std::fputs("qxhost: qxkernd is not running\n", stderr); return 69;
    default: std::fprintf(stderr, "qxhost: failed (0x%08x)\n", static_cast<unsigned>(r)); return 1;
    }
}
