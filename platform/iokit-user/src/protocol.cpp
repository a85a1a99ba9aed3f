/*
 * Places the control socket's path under the root that qxroot supplies.
 */
#include "qxkernd_protocol.h"

#include "qxroot.h"

namespace qx::control {

std::string socketPath()
{
    return qx::rootPath("/var/run/qxkernd.sock");
}

} // namespace qx::control
