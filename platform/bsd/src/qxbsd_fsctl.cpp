/*
 * Answers control requests on a volume root given by path. A path that resolves to the "files"
 * folder of a card image is served here from the image's own data; every other path is passed on
 * to volumeControl. The test for an image root also serves callers outside the control path.
 */
#include "qxbsd_fsctl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "cardimage.h"
#include "qxbsd_volctl.h"

namespace qx {

// With a regular file /cards/a/card.json, the path /cards/a/files yields /cards/a. imageDir is
// written only on success.
bool cardImageOfVolumeRoot(const char* path, std::string& imageDir)
{
    if (!path || !*path)
        return false;
    char resolved[PATH_MAX];
    if (!::realpath(path, resolved))
        return false;
    std::string root(resolved);
    size_t slash = root.rfind('/');
    if (slash == std::string::npos || root.compare(slash + 1, std::string::npos, "files") != 0)
        return false;
    // For /files the image folder is the root itself, where the substring would be empty.
    std::string dir = slash == 0 ? std::string("/") : root.substr(0, slash);
    struct stat st;
    if (::stat((dir + "/card.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    imageDir = dir;
    return true;
}

} // namespace qx

namespace {

// Fields have a fixed width, are padded with blanks and carry no terminating zero; longer text is
// cut.
void put(char* field, size_t width, const std::string& text)
{
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

int deviceInformation(const std::string& imageDir, void* data)
{
    qx::CardImage card;
    try {
        card = qx::CardImage::load(imageDir);
    } catch (const qx::CardImageError&) {
        errno = EIO;
        return -1;
    }
    // Filled locally and copied out whole, so the caller's buffer needs no alignment and stays
    // untouched when loading fails.
    QXMEM_DEVICE_INFORMATION info;
    put(info.vendorIdentification, sizeof info.vendorIdentification, card.vendor);
    put(info.productIdentification, sizeof info.productIdentification, card.product);
    put(info.productRevision, sizeof info.productRevision, card.revision);
    put(info.serialNumber, sizeof info.serialNumber, card.serialNumber);
    put(info.mediumUniqueId, sizeof info.mediumUniqueId, card.mediumUniqueId);
    std::memcpy(data, &info, sizeof info);
    return 0;
}

} // namespace

int fsctl(const char* path, unsigned long request, void* data, unsigned int)
{
    if (!path || !data) {
        errno = EFAULT;
        return -1;
    }
    std::string imageDir;
    if (!qx::cardImageOfVolumeRoot(path, imageDir)) {
        // Mounted volumes answer through the file system.
        return qx::bsd::volumeControl(path, request, data);
    }
    switch (request) {
    case QXMEMCTL_GET_DEVICE_INFORMATION:
        return deviceInformation(imageDir, data);
    default:
        errno = ENOTTY;
        return -1;
    }
}
