// The one registry lock (links, properties, service states). Internal to the layer.
#pragma once

#include <mutex>

namespace qx::iokit {
std::recursive_mutex& registryLock();
}
