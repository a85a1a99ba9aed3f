// What the file system holds extension-wide, and the start and stop of its kernel services
// (allocation tag, lock group, logger, trace table, tracing allocator, kernel version). The
// module start of the file system calls zkudfr_kext_services_start first and the module stop
// calls zkudfr_kext_services_stop last.
#pragma once

#include "kern_locks.h"
#include "kern_malloc.h"

#define QXFAMFS_NAME "qxfamfs"
#define QXFAMFS_MODULE_NAME "QxFAMFS"
#define QXFAMFS_BUNDLE_ID "com.vonq.filesystems.qxfamfs"

extern OSMallocTag zkudfr_malloc_tag;  // the file system's one allocation tag
extern lck_grp_t* zkudfr_lck_grp;      // the group of all its locks

// 0, or ENOMEM / EBUSY; on failure nothing stays started.
int zkudfr_kext_services_start();
void zkudfr_kext_services_stop();
