/*
 * Turns a raw or buffered disk path into the one BSD name both share: /dev/rdisk2s1 and
 * /dev/disk2s1 give "disk2s1", while /dev/disk2s gives an empty string.
 */
#include "qxbsd_disk.h"

namespace qx::bsd {

std::string diskNodeName(const std::string& path)
{
    std::string rest;
    if (path.compare(0, 10, "/dev/rdisk") == 0)
        rest = path.substr(10);
    else if (path.compare(0, 9, "/dev/disk") == 0)
        rest = path.substr(9);
    else
        return "";
    size_t at = 0;
    auto digits = [&] {
        const size_t from = at;
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9')
            ++at;
        // Each number needs one to nine digits.
        return at > from && at - from <= 9;
    };
    if (!digits())
        return "";
    if (at < rest.size() && rest[at] == 's') {
        ++at;
        if (!digits())
            return "";
    }
    return at == rest.size() ? "disk" + rest : "";
}

} // namespace qx::bsd
