// Every test program of the engine runs below a fresh QX_ROOT of its own, so that the engine's
// log files (and anything else it finds by a fixed path) never touch the machine's folders.
#include "qxtest.h"

namespace {

const qxtest::ScopedRoot g_testRoot("qxmxf-root");

} // namespace
