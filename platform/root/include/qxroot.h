// The prefix under which every fixed path of the system lives.
//
// The system's code names its fixed paths as on the target machine ("/Library/Logs/QXMEM4MAC/",
// "/dev/qxmem0", "/tmp/DODILoggerExclusiveLock", ...) and passes them through qx::rootPath, which
// puts the value of the environment variable QX_ROOT in front. Tests and the demo set QX_ROOT to a
// folder of their own, so they never touch the machine's real folders. Unset or empty, the paths
// are used as they are.
#pragma once

#include <string>

namespace qx {

// The current value of QX_ROOT without trailing slashes ("" when unset).
std::string rootPrefix();

// QX_ROOT followed by `fixedPath`, which must be absolute; a relative path is returned unchanged.
std::string rootPath(const std::string& fixedPath);

// Creates every missing folder of `dir` (mode 0755). Returns false when one cannot be made.
bool makeFolders(const std::string& dir);

} // namespace qx
