// Inside platform/kern: the process record behind proc_t.
#pragma once

#include "kern_proc.h"

struct proc {
    pid_t pid;
};
