// Who may receive the agent's ready signal.
#pragma once

#include <sys/types.h>

// True only when the parent recorded at start is a real parent (never process 1, never unknown)
// and is still the process's parent now.
inline bool ReadySignalAllowed(pid_t recordedParent, pid_t currentParent)
{
    return recordedParent > 1 && currentParent == recordedParent;
}
