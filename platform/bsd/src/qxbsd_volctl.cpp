/*
 * Sends volume control calls, given by their Mac codes, to the file system mounted at a path.
 * volumeControl accepts only codes in a fixed table, then converts the code to its Linux form and
 * issues an ioctl on the opened path. When QX_VOLCTL_RECORD names a file, the call is appended
 * there as a line of text instead and answered locally. Those lines can be read back, which the
 * local answer itself does to find earlier notices.
 */
#include "qxbsd_volctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Mac direction bits.
constexpr unsigned long kMacVoid = 0x20000000UL;
constexpr unsigned long kMacOut = 0x40000000UL;
constexpr unsigned long kMacIn = 0x80000000UL;
constexpr unsigned long kMacDirs = 0xE0000000UL;
// Thirteen bits, found above the low sixteen.
constexpr unsigned long kMacLengthMask = 0x1FFFUL;

// Linux direction bits (asm-generic/ioctl.h).
constexpr unsigned long kLinuxWrite = 1UL << 30; // user space to kernel
constexpr unsigned long kLinuxRead = 2UL << 30;  // kernel to user space
constexpr unsigned long kLinuxDirs = 3UL << 30;

// The size tells the recording backend how many bytes to read from or write to the caller's data.
struct Known {
    unsigned long code;
    size_t size;
};

const Known kKnown[] = {
    {QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION, sizeof(QXMEM_FILTER_MOUNT_INFORMATION)},
    {QXMEMCTL_NOTIFY_HOST_INFO, sizeof(QXMEM_HOST_INFO)},
    {QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION, sizeof(QXMEM_MOUNT_INFORMATION)},
    {QXMEMCTL_GET_DEVICE_INFORMATION, sizeof(QXMEM_DEVICE_INFORMATION)},
};

const Known* find(unsigned long code)
{
    for (const Known& k : kKnown)
        if (k.code == code)
            return &k;
    return nullptr;
}

std::string hex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool unhex(const std::string& text, std::vector<uint8_t>* bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair, &end, 16);
        // end stops at the first character that is not part of the number, so "4g" is refused.
        if (*end != 0)
            return false;
        bytes->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// The test backend: one line per call, "pid=N code=0xC data=HEX path=PATH".
int recordCall(const char* file, const char* path, unsigned long code, void* data, size_t size)
{
    const bool in = (code & kMacIn) != 0;
    // A newline would split the record into two lines.
    if (std::strchr(path, '\n')) {
        errno = EINVAL;
        return -1;
    }
    char head[64];
    std::snprintf(head, sizeof head, "pid=%d code=0x%08lx data=", static_cast<int>(getpid()), code);
    const std::string line = head + (in ? hex(static_cast<const uint8_t*>(data), size) : std::string()) +
                             " path=" + path + "\n";

    // A call that only returns data gets zeros, except for the mount information worked out below.
    if (!in && code != QXMEMCTL_GET_VOLUME_MOUNT_INFORMATION) {
        std::memset(data, 0, size);
    } else if (!in) {
        // The volume's mount information as the kernel would keep it: good until an agent's
        // notice with a non-zero status switched the volume's virtual files off.
        QXMEM_MOUNT_INFORMATION info{};
        info.WriteProtectReasonFlags = 0x200;
        info.InformationVersion = 1;
        // The state is rebuilt from the file each time, so notices recorded by other processes
        // count too. A later zero status does not undo an earlier nonzero one.
        for (const qx::bsd::RecordedControlCall& call : qx::bsd::readRecordedControlCalls(file)) {
            if (call.code == QXMEMCTL_NOTIFY_FILTER_MOUNT_INFORMATION && call.path == path &&
                call.data.size() == sizeof(QXMEM_FILTER_MOUNT_INFORMATION)) {
                uint32_t status;
                // The status is the first four bytes of the notice.
                std::memcpy(&status, call.data.data(), sizeof status);
                if (status != 0) {
                    info.MountStatus = QXMEM_MOUNT_STATUS_DRIVER_ERROR;
                    info.AccessMode = 2;
                }
            }
        }
        std::memcpy(data, &info, size < sizeof info ? size : sizeof info);
    }

    // Appending puts each line at the current end of the file, so processes sharing it do not
    // overwrite one another.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const ssize_t n = ::write(fd, line.data(), line.size());
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size())) {
        // A short write sets no errno of its own, so it is reported as EIO.
        errno = n < 0 ? e : EIO;
        return -1;
    }
    return 0;
}

} // namespace

namespace qx::bsd {

// 0x40047801 has length 4: the shift leaves 0x4004, and the mask drops the direction bit.
unsigned controlParameterLength(unsigned long code)
{
    return static_cast<unsigned>((code >> 16) & kMacLengthMask);
}

// The two systems use the top bits in opposite ways: Mac "in" is the bit Linux uses for read. So
// 0x80047801 becomes 0x40047801, a code with both directions keeps its value, and the Mac void bit
// is dropped.
unsigned long linuxIoctlCode(unsigned long macCode)
{
    unsigned long dirs = 0;
    if (macCode & kMacIn)
        dirs |= kLinuxWrite;
    if (macCode & kMacOut)
        dirs |= kLinuxRead;
    return (macCode & ~kMacDirs & 0xFFFFFFFFUL) | dirs;
}

unsigned long macControlCode(unsigned long linuxCode)
{
    unsigned long dirs = 0;
    if (linuxCode & kLinuxWrite)
        dirs |= kMacIn;
    if (linuxCode & kLinuxRead)
        dirs |= kMacOut;
    // Linux marks a call without data by having no direction bit, while the Mac form has a bit for
    // it.
    if (dirs == 0)
        dirs = kMacVoid;
    return (linuxCode & ~kLinuxDirs & 0xFFFFFFFFUL) | dirs;
}

int volumeControl(const char* path, unsigned long macCode, void* data)
{
    const Known* known = find(macCode);
    // Unknown codes stop here, before data is touched, since their size is not known.
    if (!path || !data || !known) {
        errno = EINVAL;
        return -1;
    }
    // An empty variable counts as unset. When recording, the path is not opened and need not
    // exist.
    if (const char* record = std::getenv("QX_VOLCTL_RECORD"); record && *record)
        return recordCall(record, path, macCode, data, known->size);

    // The call goes to the volume root that the path names (links followed, as fsctl does).
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int r = ::ioctl(fd, linuxIoctlCode(macCode), data);
    const int e = errno;
    ::close(fd);
    // The close may have changed errno, so the value from the ioctl is put back.
    errno = e;
    return r < 0 ? -1 : 0;
}

// A file that cannot be opened gives an empty list, which covers the first recorded call. Lines
// that do not parse are skipped.
std::vector<RecordedControlCall> readRecordedControlCalls(const std::string& file)
{
    std::vector<RecordedControlCall> calls;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        RecordedControlCall call;
        const size_t codeAt = line.find(" code=0x");
        const size_t dataAt = line.find(" data=");
        // The path comes last and may hold blanks or even " path=" itself: the hex data has no
        // blanks, so the first match is the separator.
        const size_t pathAt = line.find(" path=");
        if (line.compare(0, 4, "pid=") != 0 || codeAt == std::string::npos || dataAt == std::string::npos ||
            pathAt == std::string::npos || !(codeAt < dataAt && dataAt < pathAt))
            continue;
        call.pid = std::atoi(line.c_str() + 4);
        call.code = std::strtoul(line.c_str() + codeAt + 8, nullptr, 16);
        // The offsets skip the field labels. In "pid=7 code=0x40047801 data= path=/v" the data
        // label starts at 21 and the path label at 27, so the length is 27 - 21 - 6 = 0 and the
        // data is empty.
        if (!unhex(line.substr(dataAt + 6, pathAt - dataAt - 6), &call.data))
            continue;
        call.path = line.substr(pathAt + 6);
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace qx::bsd
