// Gives a test program a QX_ROOT of its own, so that nothing it does (the logger's files and lock
// included) reaches the machine's real fixed paths. Removed at exit.
#pragma once

#include "qxtest.h"

inline void EnsureTestRoot()
{
    qxtest::EnsureRoot();
}
