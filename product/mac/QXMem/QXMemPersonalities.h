// The driver bundle's information list: its identity and matching personalities.
#pragma once

#include "DODIMacros.h"

#define QXMEM_BUNDLE_IDENTIFIER QX_MAKER_PREFIX ".scsi.QX-T7"
#define QXMEM_BUNDLE_VERSION "1.0.0d1"

// Installs the driver's personalities (device, block-storage driver, BSD client, sleep
// canceller) with `loggingLevel` as the device personality's "Logging Level". Idempotent.
void qxmem_add_personalities(int loggingLevel = 0);
void qxmem_remove_personalities();
