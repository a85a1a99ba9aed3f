// Volume control calls (fsctl) that the user agent makes on its volume's mount-point link: the
// host information, the agent's mount information (its acknowledgement) and the volume's mount
// information, with their records and mount status codes; and the device information that the
// engine reads through the same link (the test backend answers it with zeroes).
//
// The system keeps the Mac control codes; volumeControl translates them to Linux ioctl codes at
// this boundary and issues the ioctl on the volume root the path resolves to (the kernel host
// answers it through the volume's FUSE session). The Mac code sets IOC_IN 0x80000000 for data
// into the kernel and IOC_OUT 0x40000000 for data out; Linux uses the opposite bits (_IOC_WRITE
// 1 << 30, _IOC_READ 2 << 30). Group, number and parameter length are the same on both.
//
// Test backend: when the environment variable QX_VOLCTL_RECORD names a file, no ioctl is made;
// each call is appended to that file as one line and answered as below. A file that cannot be
// written makes the call fail with that errno.
#pragma once

#include "qxmemctl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qx::bsd {

// The parameter length that a control code carries (13 bits on the Mac).
unsigned controlParameterLength(unsigned long code);

// Mac control code to Linux ioctl code and back. Codes without a direction keep their value
// apart from the direction bits (Mac IOC_VOID 0x20000000 becomes Linux _IOC_NONE 0).
unsigned long linuxIoctlCode(unsigned long macCode);
unsigned long macControlCode(unsigned long linuxCode);

// fsctl(path, code, data, 0) for the codes above: 0, or -1 with errno. EINVAL for another code or
// no data; otherwise the errno of opening the path or of the ioctl (ENOTTY where nothing answers).
int volumeControl(const char* path, unsigned long macCode, void* data);

// One call as the test backend records it.
struct RecordedControlCall {
    int pid = 0;
    unsigned long code = 0;
    std::string path;
    std::vector<uint8_t> data; // the record sent in (empty for a call that reads)
};

// The calls recorded in a QX_VOLCTL_RECORD file, in order; malformed lines are skipped.
std::vector<RecordedControlCall> readRecordedControlCalls(const std::string& file);

} // namespace qx::bsd
