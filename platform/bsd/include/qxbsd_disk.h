// The card's disk nodes as user programs open them: "/dev/diskN" and "/dev/rdiskN".
//
// The nodes exist only in the kernel host; here an open of such a path asks the kernel host for
// a media object with the BSD name "diskN" and, when one is there, gives a descriptor (of
// /dev/null, so that close and the like work) that stands for the node. An ioctl on it is the
// driver's BSD ioctl (qx_bsd_ioctl) with the Mac code; a disk that is gone by then gives ENXIO.
// Read and write of the raw node are not offered (the system only sends ioctls on it).
#pragma once

#include <string>

namespace qx::bsd {

// "/dev/disk3" or "/dev/rdisk3" (optionally with a slice "s1"): "disk3"; "" for any other path.
std::string diskNodeName(const std::string& path);

// open(2) of a disk node: a descriptor, or -1 with errno ENOENT when no media object carries the
// name (EINVAL for a path that names no disk node, ENXIO when the kernel host cannot be reached).
int openDiskNode(const std::string& path, int flags);
// ioctl(2) on a descriptor of openDiskNode: 0, or -1 with errno (EBADF for any other descriptor).
int diskNodeIoctl(int fd, unsigned long code, void* data);
// close(2) of any descriptor; a disk node's is forgotten.
int closeDiskNode(int fd);

} // namespace qx::bsd
