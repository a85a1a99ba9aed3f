// The control socket's operations of the file system: sysctl by name (0x0501), mount (0x0601),
// unmount (0x0602), file-system type query (0x0603), module stop (0x0604) and a volume's name
// (0x0605). Rows of the table in ControlOperations.cpp.
#pragma once

#include "ControlSession.h"

namespace qx::control {

int32_t sysctlByName(Call& c);
int32_t fsMount(Call& c);
int32_t fsUnmount(Call& c);
int32_t vfsByName(Call& c);
int32_t moduleStop(Call& c);
int32_t volumeName(Call& c);

} // namespace qx::control
