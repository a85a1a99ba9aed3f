// Programs a gui test runs beside itself (the utility, qxdiskarbd), each ended with the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace utilitytest {

// Starts `exe` with `args`, its output and errors appended to `out` (when not empty); it dies
// with this process. Its pid.
pid_t launch(const std::string& exe, const std::vector<std::string>& args, const std::string& out = "");
// SIGTERM, then SIGKILL after five seconds; reaped; `pid` becomes -1 (nothing to do at -1).
void stopProcess(pid_t& pid);

} // namespace utilitytest
