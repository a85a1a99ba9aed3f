/*
 * Carries file system calls to the kernel host over a Unix socket. kernelCall opens a connection,
 * sends one request and waits for its reply; getvfsbyname and mount pack their arguments for it
 * and turn its result into the usual 0 or -1 with errno.
 */
#include "qxbsd_vfs.h"

#include "qxkernd_protocol.h"
#include "qxroot.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::bsd {

using qx::control::kOpMount;
using qx::control::kOpVfsByName;
using qx::msg::Reader;
using qx::msg::Writer;

// A result of zero or more is the host's own status, where callers take nonzero as an errno; -1
// means no usable answer came, with the reason in errno. reply is written only in the first case.
int kernelCall(uint16_t op, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply)
{
    const int fd = qx::msg::connectUnix(qx::rootPath("/var/run/qxkernd.sock"));
    if (fd < 0)
        return -1;
    qx::msg::Header h;
    h.op = op;
    h.seq = 1;
    int result = -1;
    // This stays the error when the request went out but the connection ended or the reply was
    // malformed.
    int e = EPROTO;
    if (qx::control::sendMessage(fd, h, request)) {
        for (;;) {
            qx::msg::Header in;
            std::vector<uint8_t> payload;
            if (!qx::control::receiveMessage(fd, &in, &payload))
                break;
            if (in.op != (op | qx::msg::kReplyBit) || in.seq != h.seq)
                continue; // an event
            Reader r(payload);
            const int32_t value = r.i32();
            if (!r.bad && value >= 0) {
                result = value;
                // The four status bytes are dropped, so callers read from the start of their own
                // data.
                reply->assign(payload.begin() + 4, payload.end());
            }
            break;
        }
    } else {
        e = errno;
    }
    ::close(fd);
    // Set after the close, which may change errno.
    if (result < 0)
        errno = e;
    return result;
}

int getvfsbyname(const char* type, vfsconf* conf)
{
    if (!type || !conf) {
        errno = EFAULT;
        return -1;
    }
    Writer w;
    w.str(type);
    std::vector<uint8_t> reply;
    const int err = kernelCall(kOpVfsByName, w.bytes, &reply);
    if (err != 0) {
        errno = ENOENT;
        return -1;
    }
    Reader r(reply);
    vfsconf c;
    std::strncpy(c.vfc_name, type, kMfsNameLen);
    c.vfc_typenum = r.u32();
    c.vfc_refcount = r.u32();
    c.vfc_flags = r.u32();
    if (r.bad) {
        errno = ENOENT;
        return -1;
    }
    *conf = c;
    return 0;
}

int mount(const char* type, const char* dir, int flags, void* data, size_t recordSize)
{
    if (!type || !dir || !data) {
        errno = EFAULT;
        return -1;
    }
    if (std::strcmp(type, "qxfamfs") != 0) {
        errno = ENODEV;
        return -1;
    }
    // The leading device-path pointer stays here; the kernel gets the record alone.
    const char* device = nullptr;
    // data holds a pointer directly followed by the record, and recordSize counts the record
    // alone. The copy avoids relying on alignment.
    std::memcpy(&device, data, sizeof device);
    auto* record = static_cast<uint8_t*>(data) + sizeof device;
    Writer w;
    w.str(type);
    w.str(device ? device : "");
    w.str(dir);
    w.u32(static_cast<uint32_t>(flags));
    w.blob(record, recordSize);
    std::vector<uint8_t> reply;
    const int err = kernelCall(kOpMount, w.bytes, &reply);
    if (err < 0) {
        // EPROTO is kept because the request had been sent by then; other failures are reported as
        // an unavailable file system.
        if (errno != EPROTO)
            errno = ENODEV;
        return -1;
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    Reader r(reply);
    const std::vector<uint8_t> back = r.blob(recordSize);
    // The host may change the record, which is copied back only at its full size; otherwise the
    // mount still succeeds and the caller's record stays as it was.
    if (!r.bad && back.size() == recordSize)
        std::memcpy(record, back.data(), recordSize);
    return 0;
}

} // namespace qx::bsd
