#include "kern_fuse.h"

struct kern_fuse_session {
    mount_t mp = nullptr;
};

int kern_fuse_start(mount_t, const kern_fuse_options&, kern_fuse_session** out)
{
    *out = nullptr;
    return ENOTSUP;
}

int kern_fuse_unmount(kern_fuse_session*, int, vfs_context_t)
{
    return ENOTSUP;
}

mount_t kern_fuse_mount(kern_fuse_session* s)
{
    return s ? s->mp : nullptr;
}
