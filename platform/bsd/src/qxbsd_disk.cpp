/*
 * Lets a program open a disk by its BSD name without a real device node: the descriptor is one on
 * /dev/null, and a table maps it to the disk name. Opening first checks that the disk exists in
 * the I/O registry; control calls then find the name by descriptor and go to qx_bsd_ioctl. One
 * lock guards the table.
 */
#include "qxbsd_disk.h"

#include "IOKitUser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace qx::bsd {

namespace {

std::mutex g_lock;
std::map<int, std::string> g_nodes; // descriptor -> BSD name

} // namespace

int openDiskNode(const std::string& path, int flags)
{
    const std::string name = diskNodeName(path);
    if (name.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<io_service_t> media;
    const kern_return_t r = IOServiceGetMatchingServices(IOBSDNameMatching(name.c_str()), &media);
    if (r == kIOReturnNotResponding) {
        errno = ENXIO;
        return -1;
    }
    if (r != kIOReturnSuccess || media.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    g_nodes[fd] = name;
    return fd;
}

int diskNodeIoctl(int fd, unsigned long code, void* data)
{
    std::string name;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_nodes.find(fd);
        if (it == g_nodes.end()) {
            errno = EBADF;
            return -1;
        }
        name = it->second;
    }
    // The name was copied so that the lock is not held during this call.
    const int e = qx_bsd_ioctl(name, code, data);
    if (e == 0)
        return 0;
    // The kernel host answers ENOENT for a disk that is gone: the node's own answer is ENXIO.
    errno = e == ENOENT ? ENXIO : e;
    return -1;
}

int closeDiskNode(int fd)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The entry goes before the close: once closed, the number may be reused by openDiskNode
        // in another thread, whose new entry would be erased.
        g_nodes.erase(fd);
    }
    return ::close(fd);
}

} // namespace qx::bsd
