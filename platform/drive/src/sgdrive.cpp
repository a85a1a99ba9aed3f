// The SG_IO backend: a real drive on a Linux /dev/sg* node.
//
// Every command is one SG_IO ioctl. The drive's sense data is handed on in fixed format (the
// format every reader of this system decodes); descriptor-format sense is converted.
#include "qxdrive.h"
#include "qxroot.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qx::drive {

namespace {

// Host and driver status values of the SCSI midlayer (not in the user headers).
constexpr unsigned kHostNoConnect = 0x01;
constexpr unsigned kHostTimeOut = 0x03;
constexpr unsigned kHostBadTarget = 0x04;
constexpr unsigned kDriverTimeout = 0x06;
constexpr unsigned kDriverSense = 0x08;
// The header's mx_sb_len field is one byte wide, so this must not exceed 255.
constexpr size_t kSenseBufferSize = 64;

// Fixed-format sense from whatever the drive returned.
std::vector<uint8_t> fixedSense(const uint8_t* s, size_t n)
{
    if (n == 0)
        return {};
    // The top bit is the valid flag in fixed format and not part of the response code.
    uint8_t code = s[0] & 0x7F;
    if (code != 0x72 && code != 0x73)
        return std::vector<uint8_t>(s, s + n);
    std::vector<uint8_t> fixed(18, 0);
    // Keeps the difference between current (0x72 to 0x70) and deferred (0x73 to 0x71) errors.
    fixed[0] = code == 0x72 ? 0x70 : 0x71;
    // Counts the bytes after byte 7: 8 + 10 gives the 18 bytes allocated above.
    fixed[7] = 10;
    if (n > 1)
        fixed[kSenseKeyByte] = s[1] & 0x0F;
    if (n > 3) {
        fixed[kSenseAscByte] = s[2];
        fixed[kSenseAscqByte] = s[3];
    }
    // Byte 7 tells how many descriptor bytes follow the 8-byte header. The walk stops at that end
    // or at the end of what arrived, whichever comes first, and steps over each descriptor by its
    // own length plus 2.
    size_t end = n > 7 ? std::min<size_t>(n, 8 + s[7]) : n;
    for (size_t d = 8; d + 1 < end; d += 2 + s[d + 1]) {
        if (s[d] == 0x00 && s[d + 1] >= 0x0A && d + 12 <= end) {    // information descriptor
            // The descriptor holds an 8-byte value at offset 4, but fixed format has room for four
            // bytes, so the low half at offset 8 is taken.
            std::memcpy(&fixed[3], s + d + 8, 4);
            if (s[d + 2] & 0x80)
                fixed[0] |= 0x80;
        }
    }
    return fixed;
}

// Owns the file descriptor from construction to destruction and keeps no lock of its own. The
// ioctl goes through a stored function, so a caller can put another one in the place of the system
// call.
class SgDrive final : public Backend {
public:
    SgDrive(std::string path, int fd, SgIoctl ioctlFn)
        : m_path(std::move(path)), m_fd(fd), m_ioctl(std::move(ioctlFn))
    {
    }
    ~SgDrive() override { ::close(m_fd); }

    std::string name() const override { return m_path; }

    Result execute(const Command& cmd) override
    {
        Result r;
        // Refused before the drive sees it: the block may have 16 bytes at most, and the length
        // has to fit the header's unsigned field.
        if (cmd.cdb.empty() || cmd.cdb.size() > 16 || cmd.length > UINT_MAX) {
            r.transport = Transport::Failure;
            return r;
        }
        // The header wants a pointer to non-const bytes, hence the copy of the caller's block.
        std::vector<uint8_t> cdb = cmd.cdb;
        uint8_t sense[kSenseBufferSize] = {};
        sg_io_hdr_t h;
        std::memset(&h, 0, sizeof h);
        h.interface_id = 'S';
        h.cmd_len = static_cast<unsigned char>(cdb.size());
        h.cmdp = cdb.data();
        h.mx_sb_len = sizeof sense;
        h.sbp = sense;
        h.timeout = cmd.timeoutMs;
        // Without a buffer, a length or a direction the command runs with no data phase at all.
        bool hasData = cmd.data && cmd.length && cmd.direction != Direction::None;
        h.dxfer_direction = !hasData ? SG_DXFER_NONE
                            : cmd.direction == Direction::FromDevice ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        if (hasData) {
            h.dxferp = cmd.data;
            h.dxfer_len = static_cast<unsigned>(cmd.length);
        }

        if (m_ioctl(m_fd, SG_IO, &h) < 0) {
            r.transport = (errno == ENODEV || errno == ENXIO || errno == EBADF) ? Transport::NoDevice
                                                                                : Transport::Failure;
            return r;
        }
        unsigned driver = h.driver_status & 0x0F;
        // Time-outs are tested first, as the last branch would otherwise report them as plain
        // failures. kDriverSense is no failure: it only says that sense data came back.
        if (h.host_status == kHostTimeOut || driver == kDriverTimeout)
            r.transport = Transport::Timeout;
        else if (h.host_status == kHostNoConnect || h.host_status == kHostBadTarget)
            r.transport = Transport::NoDevice;
        else if (h.host_status != 0 || (driver != 0 && driver != kDriverSense))
            r.transport = Transport::Failure;
        r.status = h.status;
        r.sense = fixedSense(sense, std::min<size_t>(h.sb_len_wr, sizeof sense));
        // resid is the part that was not moved: 36 bytes asked with a resid of 16 gives 20. A
        // resid outside the request is ignored and the count keeps its initial value.
        if (hasData && h.resid >= 0 && static_cast<unsigned>(h.resid) <= h.dxfer_len)
            r.transferred = h.dxfer_len - static_cast<unsigned>(h.resid);
        return r;
    }

private:
    std::string m_path;
    int m_fd;
    SgIoctl m_ioctl;
};

// First line of the file without surrounding blanks, which matters because SCSI identity strings
// are padded with spaces. An unreadable file gives an empty text.
std::string sysfsText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    size_t start = text.find_first_not_of(" \t\n");
    size_t end = text.find_last_not_of(" \t\n");
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

} // namespace

std::unique_ptr<Backend> openSgDrive(const std::string& sgPath, SgIoctl ioctlFn)
{
    // O_NONBLOCK keeps the open from waiting, and O_CLOEXEC keeps child processes from inheriting
    // the drive.
    int fd = ::open(sgPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw DriveError("cannot open " + sgPath + ": " + std::strerror(errno));
    return std::make_unique<SgDrive>(sgPath, fd, std::move(ioctlFn));
}

std::unique_ptr<Backend> openSgDrive(const std::string& sgPath)
{
    // ioctl is variadic, so the lambda gives it the fixed signature that SgIoctl stores.
    return openSgDrive(sgPath, [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); });
}

std::vector<std::string> listSgDrives()
{
    std::string classDir = rootPath("/sys/class/scsi_generic");
    std::vector<std::pair<long, std::string>> found;
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir)
        return {};
    while (struct dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        // Accepts "sg" followed by digits only, so the std::stol below always starts from a digit.
        if (name.compare(0, 2, "sg") != 0 || name.size() == 2 ||
            name.find_first_not_of("0123456789", 2) != std::string::npos)
            continue;
        std::string device = classDir + "/" + name + "/device/";
        if (sysfsText(device + "vendor") == "VONQ" && sysfsText(device + "model") == "QX-T7")
            found.emplace_back(std::stol(name.substr(2)), rootPath("/dev/" + name));
    }
    ::closedir(dir);
    // The number is the first member of the pair, so sg10 sorts after sg9, which a sort by path
    // would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found)
        paths.push_back(f.second);
    return paths;
}

} // namespace qx::drive
