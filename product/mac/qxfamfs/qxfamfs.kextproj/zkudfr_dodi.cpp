#include "zkudfr_mount.h"
#include "zkudfr_vfamdev.h"

void zkudfr_dodi_start(zkudfr_mount* zmp)
{
    // Nodes switched off stay inactive: a later agent brings none back.
    if (!__atomic_load_n(&zmp->vfam_stopped, __ATOMIC_ACQUIRE))
        __atomic_and_fetch(&zmp->ext_flags, ~uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
}

void zkudfr_dodi_stop(zkudfr_mount* zmp, bool)
{
    __atomic_store_n(&zmp->vfam_stopped, 1, __ATOMIC_RELEASE);
    __atomic_or_fetch(&zmp->ext_flags, uint32_t(QXFAMFS_EXT_NOVFAM), __ATOMIC_ACQ_REL);
}
