/*
 * Builds and frees the record of one mounted volume. Creation fills in the mount, its device and
 * three mutexes, then sets up the handle pool. If any of this fails, it undoes the work through
 * the same destroy function that unmount uses.
 */
#include "zkudfr_mount.h"

#include "zkudfr_kext.h"
#include "zkudfr_malloc.h"

zkudfr_mount* zkudfr_mount_create(mount_t mount, vnode_t devvp)
{
    auto* zmp = static_cast<zkudfr_mount*>(ZKUDFR_CALLOC(sizeof(zkudfr_mount)));
    if (!zmp)
        return nullptr;
    zmp->mount = mount;
    zmp->devvp = devvp;
    zmp->device = devvp ? vnode_specrdev(devvp) : NODEV;
    zmp->device_mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    zmp->mount_mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    zmp->mntinfo_mutex = lck_mtx_alloc_init(zkudfr_lck_grp, nullptr);
    zmp->dir_count = 1;
    const int pool_err = qxmem_handles_init(&zmp->handles);
    if (!zmp->device_mutex || !zmp->mount_mutex || !zmp->mntinfo_mutex || pool_err) {
        // The record came zeroed, so destroy can skip the mutexes that were not allocated.
        zkudfr_mount_destroy(zmp);
        return nullptr;
    }
    return zmp;
}

void zkudfr_mount_destroy(zkudfr_mount* zmp)
{
    if (!zmp)
        return;
    if (zmp->device_mutex)
        lck_mtx_free(zmp->device_mutex, zkudfr_lck_grp);
    if (zmp->mount_mutex)
        lck_mtx_free(zmp->mount_mutex, zkudfr_lck_grp);
    if (zmp->mntinfo_mutex)
        lck_mtx_free(zmp->mntinfo_mutex, zkudfr_lck_grp);
    qxmem_handles_term(&zmp->handles);
    zkudfr_free(zmp, sizeof(zkudfr_mount));
}
