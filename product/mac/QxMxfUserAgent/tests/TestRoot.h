// A QX_ROOT of the test program's own, made at the first call and removed at exit, so that no
// log file, lock or settings list of a test reaches the machine's real fixed paths.
#pragma once

#include "qxtest.h"

inline const std::string& EnsureTestRoot()
{
    return qxtest::EnsureRoot();
}
