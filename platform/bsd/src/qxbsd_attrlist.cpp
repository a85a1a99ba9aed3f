#include "qxbsd_attrlist.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cardimage.h"
#include "qxbsd_fsctl.h"
#include "qxbsd_vfs.h"
#include "qxkernd_protocol.h"

namespace {

// The name of the mounted volume whose root `path` names, from the kernel host: 0 or an errno
// (ENOTSUP when no kernel host answers).
int mountedVolumeName(const char* path, std::string* name)
{
    qx::control::Writer w;
    w.str(path);
    std::vector<uint8_t> reply;
    const int result = qx::bsd::kernelCall(qx::control::kOpVolumeName, w.bytes, &reply);
    if (result < 0)
        return errno == EPROTO ? EIO : ENOTSUP;
    qx::control::Reader r(reply);
    *name = r.str();
    return r.bad ? EIO : result;
}

} // namespace

int getattrlist(const char* path, struct attrlist* list, void* buffer, size_t size, unsigned long)
{
    if (!path || !list || !buffer) {
        errno = EFAULT;
        return -1;
    }
    if (list->bitmapcount != ATTR_BIT_MAP_COUNT || list->commonattr != 0 || list->dirattr != 0 ||
        list->fileattr != 0 || list->forkattr != 0 || list->volattr != (ATTR_VOL_INFO | ATTR_VOL_NAME)) {
        // Only the volume name is served.
        errno = EINVAL;
        return -1;
    }
    std::string imageDir;
    std::string label;
    if (!qx::cardImageOfVolumeRoot(path, imageDir)) {
        // A mounted volume: its file system names it.
        const int err = mountedVolumeName(path, &label);
        if (err) {
            errno = err;
            return -1;
        }
    } else {
        try {
            label = qx::CardImage::load(imageDir).label;
        } catch (const qx::CardImageError&) {
            errno = EIO;
            return -1;
        }
    }
    const size_t head = sizeof(uint32_t) + sizeof(attrreference_t);
    size_t total = head + label.size() + 1;
    if (size < head) {
        errno = ERANGE;
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::memset(out, 0, size);
    // Like the real call, a short buffer gets as much as fits; the length tells the whole.
    uint32_t length = static_cast<uint32_t>(total);
    std::memcpy(out, &length, sizeof length);
    attrreference_t ref;
    ref.attr_dataoffset = static_cast<int32_t>(sizeof(attrreference_t));
    ref.attr_length = static_cast<uint32_t>(label.size() + 1);
    std::memcpy(out + sizeof(uint32_t), &ref, sizeof ref);
    size_t room = size - head;
    std::memcpy(out + head, label.data(), std::min(room, label.size()));
    if (room > label.size())
        out[head + label.size()] = 0;
    return 0;
}
