/*
 * Brings the extension's shared services up in dependency order and takes them down in reverse.
 * The allocation tag and the lock group come first because the logger and the tracing allocator
 * create their locks in that group.
 */
#include "zkudfr_kext.h"

#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_time.h"

OSMallocTag zkudfr_malloc_tag = nullptr;
lck_grp_t* zkudfr_lck_grp = nullptr;

int zkudfr_kext_services_start()
{
    if (zkudfr_malloc_tag)
        return EBUSY;
    zkudfr_malloc_tag = OSMalloc_Tagalloc(QXFAMFS_BUNDLE_ID, OSMT_DEFAULT);
    zkudfr_lck_grp = lck_grp_alloc_init(QXFAMFS_BUNDLE_ID, nullptr);
    if (!zkudfr_malloc_tag || !zkudfr_lck_grp) {
        // Either one may be missing here; the stop skips a null tag or group, so one call undoes a
        // partial start.
        zkudfr_kext_services_stop();
        return ENOMEM;
    }
    int err = zkudfr_logger_init();
    if (!err)
        err = zkudfr_trace_init();
    if (!err)
        err = zkudfr_debug_malloc_init();
    if (err) {
        zkudfr_kext_services_stop();
        return err;
    }
    zkudfr_sysdetect();
    return 0;
}

void zkudfr_kext_services_stop()
{
    zkudfr_kill_sysdetect();
    zkudfr_debug_malloc_term();
    zkudfr_trace_term();
    zkudfr_logger_term();
    if (zkudfr_lck_grp)
        lck_grp_free(zkudfr_lck_grp);
    zkudfr_lck_grp = nullptr;
    if (zkudfr_malloc_tag)
        OSMalloc_Tagfree(zkudfr_malloc_tag);
    zkudfr_malloc_tag = nullptr;
}
