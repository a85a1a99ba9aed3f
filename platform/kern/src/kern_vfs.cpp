/*
 * Keeps the vnodes, mounts and registered file systems, and routes vnode operations to the file
 * system that owns the vnode. Registration builds a table of function pointers, a mount gives the
 * file system a place to hang its vnodes, and each VNOP call looks up its function in the vnode's
 * table. Two counts on a vnode decide when it becomes inactive, is reclaimed and returns to the
 * pool. One mutex, g_vn, guards this state; it is released around calls into a file system, so
 * state must be checked again afterwards.
 */
#include "kern_vfs.h"

#include "kern_conf.h"
#include "kern_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Index of an operation in a vnode's function table. The same list generates the indices and the
// descriptors below, which keeps the two in step; OFF_COUNT is the table length.
enum Offset {
    OFF_default,
#define KERN_VNOP_OFFSET(op) OFF_##op,
    KERN_VNOP_LIST(KERN_VNOP_OFFSET)
#undef KERN_VNOP_OFFSET
    OFF_COUNT
};

} // namespace

// vfs_fsadd recognises this descriptor by its address: its function fills every slot that the file
// system does not name.
vnodeop_desc vnop_default_desc = {OFF_default, "vnop_default"};
#define KERN_VNOP_DESC_DEF(op) vnodeop_desc vnop_##op##_desc = {OFF_##op, "vnop_" #op};
KERN_VNOP_LIST(KERN_VNOP_DESC_DEF)
#undef KERN_VNOP_DESC_DEF

int vn_default_error(void*)
{
    return ENOTSUP;
}

// A vnode in use goes from Alive to Reclaiming, then to Free, or to Dead first if use references
// remain. Only an Alive vnode accepts new references. Free ones wait in the pool and come back as
// Alive.
enum class VState { Alive, Reclaiming, Dead, Free };

// An I/O reference (iocount) covers a running operation and holds reclaim off until it is put. A
// use reference (usecount) is long-term: it keeps the object from being reused, but a forced
// reclaim goes ahead and leaves the vnode Dead.
struct qx_vnode {
    // Guarded by g_vn.
    qx_mount* mp = nullptr;
    vtype type = VNON;
    VOPFUNC* vops = nullptr;
    void* fsnode = nullptr;
    // Goes up each time the vnode is freed. A caller that keeps a pointer together with this
    // number can tell through vnode_getwithvid whether it is still the same file.
    uint32_t vid = 0;
    int iocount = 0;
    int usecount = 0;
    int fsrefs = 0;
    bool root = false;
    // Asks for reclaim as soon as the last reference goes; without it an unreferenced vnode stays
    // Alive for later use.
    bool recycle = false;
    // True while the inactive operation runs without the lock, so a second release does not start
    // it again and a flush knows to wait.
    bool inactivating = false;
    VState state = VState::Free;
    dev_t rdev = 0;
    off_t size = 0;
};

struct vfstable {
    std::string name;
    vfsops ops{};
    int typenum = 0;
    int mounts = 0;
    std::vector<VOPFUNC**> vectorSlots;  // where the built vectors were stored
};

struct qx_mount {
    // Guarded by g_vn, except `priv` and `st`, which belong to the file system.
    uint64_t id = 0;  // never reused: a waiter tells its mount from a later one at the same address
    vfstable* fs = nullptr;
    void* priv = nullptr;
    uint64_t flags = 0;
    vfsstatfs st;
    vnode_t devvp = nullptr;
    std::vector<vnode_t> vnodes;
    bool unmounting = false;
    // Can turn true in the middle of an unmount, when a forced one arrives while another is
    // running.
    bool forcing = false;
    bool update = false;
    bool locklocal = false;
};

struct upl {
    std::vector<char> data;
    // 0 until the list is finished, then 1 after a commit or 2 after an abort.
    int state = 0;
};

namespace {

std::mutex g_vn;                       // vnodes, mounts and the file-system table
// A reclaiming vnode's last I/O reference went, or an inactive or reclaim operation ended.
std::condition_variable g_drained;
std::condition_variable g_unmountEnded;  // an unmount ended (the mount gone or kept)
uint64_t g_nextMountId = 1;
// Vnodes are never freed: a stale one keeps a new vid. The pool itself lives to the end.
std::vector<qx_vnode*>& g_freeVnodes = *new std::vector<qx_vnode*>;
// Held by pointer so that the handles given out by vfs_fsadd stay valid when the vector grows.
std::vector<std::unique_ptr<vfstable>> g_tables;
std::vector<mount_t> g_mounts;
// Lets lookups of the same device share one vnode as long as it is Alive.
std::map<std::pair<dev_t, int>, vnode_t> g_devVnodes;  // (device, type) -> its vnode
int g_nextTypenum = 40;

// The dead table replaces a vnode's own one when it is reclaimed while still in use; the other
// serves device vnodes.
VOPFUNC g_deadVector[OFF_COUNT];
VOPFUNC g_specVector[OFF_COUNT];

using Lock = std::unique_lock<std::mutex>;

void freeLocked(vnode_t vp);
void reclaimLocked(Lock& lk, vnode_t vp);

// Calls the operation at `off` of a vnode the caller holds a reference on.
int callOp(vnode_t vp, int off, void* args)
{
    VOPFUNC f = nullptr;
    {
        Lock lk(g_vn);
        // A reclaiming or dead vnode passes without a count, because the file system's own reclaim
        // may call operations on it when both counts are already 0.
        if (!vp || vp->state == VState::Free || (vp->iocount == 0 && vp->usecount == 0 &&
                                                 vp->state == VState::Alive && !vp->inactivating))
            panic("vnode operation %d on vnode %p without a reference", off, static_cast<void*>(vp));
        // Only the function pointer is fetched under the lock. The call comes after its release,
        // since operations call back into functions here that take g_vn, which is not recursive.
        f = vp->vops ? vp->vops[off] : nullptr;
    }
    return f ? f(args) : ENOTSUP;
}

// Both counts are 0: run inactive and, when the vnode is to go, reclaim it.
void releasedLocked(Lock& lk, vnode_t vp)
{
    // In these cases someone else finishes the job: the holder of the remaining reference, the
    // thread running inactive, or the one in reclaimLocked.
    if (vp->iocount || vp->usecount || vp->inactivating || vp->state == VState::Reclaiming)
        return;
    if (vp->state == VState::Dead) {
        freeLocked(vp);
        return;
    }
    vp->inactivating = true;
    ++vp->iocount;  // the file system may look at the vnode (and recycle it) meanwhile
    VOPFUNC f = vp->vops ? vp->vops[OFF_inactive] : nullptr;
    lk.unlock();
    if (f) {
        vnop_inactive_args a = {&vnop_inactive_desc, vp, vfs_context_current()};
        f(&a);
    }
    lk.lock();
    --vp->iocount;
    vp->inactivating = false;
    g_drained.notify_all();  // a flush waits for the inactive operations of its vnodes
    // While the lock was open another thread may have taken a reference or begun a reclaim. If so,
    // the vnode is left to that thread.
    if (vp->iocount || vp->usecount || vp->state != VState::Alive)
        return;
    if (vp->recycle)
        reclaimLocked(lk, vp);
}

// Reclaims a vnode: no new references from here on; waits until the running operations on it
// (their I/O references) are done, then runs the file system's reclaim. A vnode still in use
// (use references) stays dead until they go.
void reclaimLocked(Lock& lk, vnode_t vp)
{
    // Set before waiting, because the wait releases the lock and vnode_get would otherwise hand
    // out new I/O references without end.
    vp->state = VState::Reclaiming;
    g_drained.wait(lk, [vp] { return vp->iocount == 0; });
    VOPFUNC f = vp->vops ? vp->vops[OFF_reclaim] : nullptr;
    lk.unlock();
    if (f) {
        vnop_reclaim_args a = {&vnop_reclaim_desc, vp, vfs_context_current()};
        f(&a);
    }
    lk.lock();
    if (vp->mp) {
        auto& list = vp->mp->vnodes;
        list.erase(std::remove(list.begin(), list.end(), vp), list.end());
    }
    if (vp->type == VBLK || vp->type == VCHR) {
        auto it = g_devVnodes.find({vp->rdev, vp->type});
        // While the lock was open a lookup may have put a new vnode under the same key, since it
        // does not reuse one being reclaimed. That entry must stay.
        if (it != g_devVnodes.end() && it->second == vp)
            g_devVnodes.erase(it);
    }
    vp->mp = nullptr;
    vp->fsnode = nullptr;
    // With a use count of 1, the vnode becomes Dead here; the later vnode_rele brings the count to
    // 0 and releasedLocked frees it.
    if (vp->iocount == 0 && vp->usecount == 0) {
        freeLocked(vp);
    } else {
        vp->state = VState::Dead;
        vp->vops = g_deadVector;
    }
    g_drained.notify_all();  // a flush waits for the reclaims of its vnodes
}

void freeLocked(vnode_t vp)
{
    vp->state = VState::Free;
    // Makes remembered numbers stale: someone who kept 7 now finds 8, and vnode_getwithvid returns
    // ENOENT even after the object has been reused.
    ++vp->vid;
    vp->vops = nullptr;
    vp->fsnode = nullptr;
    vp->mp = nullptr;
    vp->fsrefs = 0;
    vp->recycle = false;
    vp->root = false;
    g_freeVnodes.push_back(vp);
}

// Takes a vnode from the pool or allocates one, and returns it with one I/O reference that belongs
// to the caller. The caller must set the type and the function table before releasing g_vn.
vnode_t newVnodeLocked()
{
    vnode_t vp;
    if (!g_freeVnodes.empty()) {
        vp = g_freeVnodes.back();
        g_freeVnodes.pop_back();
    } else {
        vp = new (std::nothrow) qx_vnode;
        if (!vp)
            return nullptr;
    }
    vp->state = VState::Alive;
    vp->iocount = 1;
    vp->usecount = 0;
    vp->inactivating = false;
    return vp;
}

// Device vnodes' operations.
int specOpen(vnop_open_args* a)
{
    return a->a_vp->type == VBLK ? kern_bdev_open(a->a_vp->rdev, a->a_mode, a->a_context)
                                 : kern_cdev_open(a->a_vp->rdev, a->a_mode, a->a_context);
}
int specClose(vnop_close_args* a)
{
    return a->a_vp->type == VBLK ? kern_bdev_close(a->a_vp->rdev, a->a_fflag, a->a_context)
                                 : kern_cdev_close(a->a_vp->rdev, a->a_fflag, a->a_context);
}
int specIoctl(vnop_ioctl_args* a)
{
    return a->a_vp->type == VBLK
               ? kern_bdev_ioctl(a->a_vp->rdev, a->a_command, a->a_data, a->a_fflag, a->a_context)
               : kern_cdev_ioctl(a->a_vp->rdev, a->a_command, a->a_data, a->a_fflag, a->a_context);
}
// Data moves only through character devices here; a block device vnode gets ENOTSUP for reads and
// writes.
int specRead(vnop_read_args* a)
{
    return a->a_vp->type == VCHR ? kern_cdev_read(a->a_vp->rdev, a->a_uio, a->a_ioflag) : ENOTSUP;
}
int specWrite(vnop_write_args* a)
{
    return a->a_vp->type == VCHR ? kern_cdev_write(a->a_vp->rdev, a->a_uio, a->a_ioflag) : ENOTSUP;
}
int nothing(void*)
{
    return 0;
}
int deadError(void*)
{
    return EBADF;
}

// Fills both tables during static initialisation. The defaults go in first and the specific
// entries over them. On a dead vnode, close, inactive and reclaim succeed so that its last users
// can let go, while the rest return EBADF.
bool g_vectorsReady = [] {
    for (int i = 0; i < OFF_COUNT; ++i) {
        g_deadVector[i] = deadError;
        g_specVector[i] = vn_default_error;
    }
    g_deadVector[OFF_inactive] = nothing;
    g_deadVector[OFF_reclaim] = nothing;
    g_deadVector[OFF_close] = nothing;
    g_specVector[OFF_open] = &kern_vop_thunk<vnop_open_args, specOpen>;
    g_specVector[OFF_close] = &kern_vop_thunk<vnop_close_args, specClose>;
    g_specVector[OFF_ioctl] = &kern_vop_thunk<vnop_ioctl_args, specIoctl>;
    g_specVector[OFF_read] = &kern_vop_thunk<vnop_read_args, specRead>;
    g_specVector[OFF_write] = &kern_vop_thunk<vnop_write_args, specWrite>;
    g_specVector[OFF_inactive] = nothing;
    g_specVector[OFF_reclaim] = nothing;
    return true;
}();

vfstable* tableNamed(const char* name)
{
    for (auto& t : g_tables)
        if (name && t->name == name)
            return t.get();
    return nullptr;
}

// Cuts the text to size - 1 characters and always terminates it: "abcd" into 4 bytes gives "abc".
// Size must be at least 1, and a null source gives an empty string.
void copyText(char* dst, size_t size, const char* src)
{
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = '\0';
}

} // namespace

// Page lists.

upl_t kern_upl_create(size_t size)
{
    upl* u = new (std::nothrow) upl;
    if (u)
        u->data.resize(size);
    return u;
}

char* kern_upl_data(upl_t u)
{
    return u->data.data();
}

int kern_upl_state(upl_t u)
{
    return u->state;
}

void kern_upl_free(upl_t u)
{
    delete u;
}

// Gives the address of the list's own memory, not a copy, so it is valid only until the list is
// freed.
int ubc_upl_map(upl_t u, vm_offset_t* dst)
{
    if (!u || !dst)
        return EINVAL;
    *dst = reinterpret_cast<vm_offset_t>(u->data.data());
    return 0;
}

int ubc_upl_unmap(upl_t u)
{
    return u ? 0 : EINVAL;
}

// The range is only checked against the size: a list of 4096 bytes takes offset 1024 with size
// 3072 but not 3073. The state is set for the list as a whole. With the free flag the list is gone
// on return and must not be touched.
int ubc_upl_commit_range(upl_t u, upl_offset_t offset, uint32_t size, int flags)
{
    if (!u || static_cast<size_t>(offset) + size > u->data.size())
        return EINVAL;
    u->state = 1;
    if (flags & UPL_COMMIT_FREE_ON_EMPTY)
        delete u;
    return 0;
}

// Works like the commit, but records state 2. On EINVAL the list is not freed, even with the flag,
// and still belongs to the caller.
int ubc_upl_abort_range(upl_t u, upl_offset_t offset, uint32_t size, int flags)
{
    if (!u || static_cast<size_t>(offset) + size > u->data.size())
        return EINVAL;
    u->state = 2;
    if (flags & UPL_ABORT_FREE_ON_EMPTY)
        delete u;
    return 0;
}

// Vnode operation calls.

#define KERN_CALL(op, vp, ...)                                                                    \
    do {                                                                                          \
        vnop_##op##_args a = {&vnop_##op##_desc, __VA_ARGS__};                                    \
        return callOp(vp, OFF_##op, &a);                                                          \
    } while (0)

// In this and the following calls the first vnode given to the macro selects the function table
// and is checked for a reference. It appears again because it is also the first argument in the
// structure passed on.
int VNOP_LOOKUP(vnode_t dvp, vnode_t* vpp, componentname* cnp, vfs_context_t ctx)
{
    KERN_CALL(lookup, dvp, dvp, vpp, cnp, ctx);
}
int VNOP_CREATE(vnode_t dvp, vnode_t* vpp, componentname* cnp, vnode_attr* vap, vfs_context_t ctx)
{
    KERN_CALL(create, dvp, dvp, vpp, cnp, vap, ctx);
}
int VNOP_MKDIR(vnode_t dvp, vnode_t* vpp, componentname* cnp, vnode_attr* vap, vfs_context_t ctx)
{
    KERN_CALL(mkdir, dvp, dvp, vpp, cnp, vap, ctx);
}
int VNOP_REMOVE(vnode_t dvp, vnode_t vp, componentname* cnp, int flags, vfs_context_t ctx)
{
    KERN_CALL(remove, dvp, dvp, vp, cnp, flags, ctx);
}
int VNOP_RMDIR(vnode_t dvp, vnode_t vp, componentname* cnp, vfs_context_t ctx)
{
    KERN_CALL(rmdir, dvp, dvp, vp, cnp, ctx);
}
// The source directory's table handles the whole operation, and only that vnode's reference is
// checked; the other three are passed through as they are.
int VNOP_RENAME(vnode_t fdvp, vnode_t fvp, componentname* fcnp, vnode_t tdvp, vnode_t tvp,
                componentname* tcnp, vfs_context_t ctx)
{
    KERN_CALL(rename, fdvp, fdvp, fvp, fcnp, tdvp, tvp, tcnp, ctx);
}
int VNOP_OPEN(vnode_t vp, int mode, vfs_context_t ctx)
{
    KERN_CALL(open, vp, vp, mode, ctx);
}
int VNOP_CLOSE(vnode_t vp, int fflag, vfs_context_t ctx)
{
    KERN_CALL(close, vp, vp, fflag, ctx);
}
int VNOP_ACCESS(vnode_t vp, int action, vfs_context_t ctx)
{
    KERN_CALL(access, vp, vp, action, ctx);
}
int VNOP_GETATTR(vnode_t vp, vnode_attr* vap, vfs_context_t ctx)
{
    KERN_CALL(getattr, vp, vp, vap, ctx);
}
int VNOP_SETATTR(vnode_t vp, vnode_attr* vap, vfs_context_t ctx)
{
    KERN_CALL(setattr, vp, vp, vap, ctx);
}
int VNOP_READ(vnode_t vp, uio_t uio, int ioflag, vfs_context_t ctx)
{
    KERN_CALL(read, vp, vp, uio, ioflag, ctx);
}
int VNOP_WRITE(vnode_t vp, uio_t uio, int ioflag, vfs_context_t ctx)
{
    KERN_CALL(write, vp, vp, uio, ioflag, ctx);
}
int VNOP_IOCTL(vnode_t vp, unsigned long command, char* data, int fflag, vfs_context_t ctx)
{
    KERN_CALL(ioctl, vp, vp, command, data, fflag, ctx);
}
int VNOP_SELECT(vnode_t vp, int which, int fflags, void* wql, vfs_context_t ctx)
{
    KERN_CALL(select, vp, vp, which, fflags, wql, ctx);
}
int VNOP_MMAP(vnode_t vp, int fflags, vfs_context_t ctx)
{
    KERN_CALL(mmap, vp, vp, fflags, ctx);
}
int VNOP_MNOMAP(vnode_t vp, vfs_context_t ctx)
{
    KERN_CALL(mnomap, vp, vp, ctx);
}
int VNOP_FSYNC(vnode_t vp, int waitfor, vfs_context_t ctx)
{
    KERN_CALL(fsync, vp, vp, waitfor, ctx);
}
int VNOP_READDIR(vnode_t vp, uio_t uio, int flags, int* eofflag, int* numdirent, vfs_context_t ctx)
{
    KERN_CALL(readdir, vp, vp, uio, flags, eofflag, numdirent, ctx);
}
int VNOP_PATHCONF(vnode_t vp, int name, int32_t* retval, vfs_context_t ctx)
{
    KERN_CALL(pathconf, vp, vp, name, retval, ctx);
}
int VNOP_PAGEIN(vnode_t vp, upl_t pl, upl_offset_t pl_offset, off_t f_offset, size_t size,
                int flags, vfs_context_t ctx)
{
    KERN_CALL(pagein, vp, vp, pl, pl_offset, f_offset, size, flags, ctx);
}
int VNOP_PAGEOUT(vnode_t vp, upl_t pl, upl_offset_t pl_offset, off_t f_offset, size_t size,
                 int flags, vfs_context_t ctx)
{
    KERN_CALL(pageout, vp, vp, pl, pl_offset, f_offset, size, flags, ctx);
}

// File-system registration.

int vfs_fsadd(vfs_fsentry* vfe, vfstable_t* handle)
{
    if (!vfe || !vfe->vfe_vfsops || !handle || vfe->vfe_fsname[0] == '\0' || vfe->vfe_vopcnt < 0)
        return EINVAL;
    Lock lk(g_vn);
    // The length is bounded because a name that fills the field has no terminating NUL.
    std::string name(vfe->vfe_fsname, strnlen(vfe->vfe_fsname, MFSNAMELEN));
    if (tableNamed(name.c_str()))
        return EEXIST;
    auto t = std::make_unique<vfstable>();
    t->name = name;
    // The operations are copied, so the table does not depend on the caller's vfe_vfsops
    // afterwards.
    t->ops = *vfe->vfe_vfsops;
    t->typenum = g_nextTypenum++;
    for (int i = 0; i < vfe->vfe_vopcnt; ++i) {
        vnodeopv_desc* d = vfe->vfe_opvdescs[i];
        if (!d || !d->opv_desc_vector_p || !d->opv_desc_ops)
            return EINVAL;
        VOPFUNC* vec = new VOPFUNC[OFF_COUNT];
        std::fill(vec, vec + OFF_COUNT, nullptr);
        // Defaults need their own pass ahead of the specific entries: a default listed last would
        // otherwise overwrite functions already placed. Without a default, unnamed slots stay null
        // and callOp returns ENOTSUP for them.
        for (vnodeopv_entry_desc* e = d->opv_desc_ops; e->opve_op; ++e)
            if (e->opve_op == &vnop_default_desc)
                std::fill(vec, vec + OFF_COUNT, e->opve_impl);
        for (vnodeopv_entry_desc* e = d->opv_desc_ops; e->opve_op; ++e) {
            int off = e->opve_op->vdesc_offset;
            if (off < 0 || off >= OFF_COUNT)
                panic("vfs_fsadd: %s: unknown vnode operation %d", name.c_str(), off);
            if (e->opve_op != &vnop_default_desc)
                vec[off] = e->opve_impl;
        }
        *d->opv_desc_vector_p = vec;
        // Remembers the file system's own variable, so that vfs_fsremove can delete the table and
        // set that variable to null.
        t->vectorSlots.push_back(d->opv_desc_vector_p);
    }
    *handle = t.get();
    g_tables.push_back(std::move(t));
    return 0;
}

int vfs_fsremove(vfstable_t handle)
{
    Lock lk(g_vn);
    auto it = std::find_if(g_tables.begin(), g_tables.end(),
                           [handle](const std::unique_ptr<vfstable>& t) { return t.get() == handle; });
    if (it == g_tables.end())
        return EINVAL;
    // Vnodes of a mounted file system still call through the tables deleted below, so removal has
    // to wait for the last unmount.
    if (handle->mounts > 0)
        return EBUSY;
    for (VOPFUNC** slot : handle->vectorSlots) {
        delete[] *slot;
        *slot = nullptr;
    }
    g_tables.erase(it);
    return 0;
}

int kern_vfs_typenum(const char* fsname)
{
    Lock lk(g_vn);
    vfstable* t = tableNamed(fsname);
    return t ? t->typenum : -1;
}

// Mounts.

int kern_vfs_mount(const char* fsname, const char* devpath, const char* mntonname, int flags,
                   user_addr_t data, vfs_context_t ctx, mount_t* mpp)
{
    if (!mpp)
        return EINVAL;
    *mpp = nullptr;
    if (!ctx)
        ctx = vfs_context_current();
    vfstable* fs;
    {
        Lock lk(g_vn);
        fs = tableNamed(fsname);
        if (!fs)
            return ENODEV;
    }
    vnode_t devvp = nullptr;
    if (devpath && *devpath) {
        int err = vnode_lookup(devpath, 0, &devvp, ctx);
        if (err)
            return err;
        if (!vnode_isblk(devvp)) {
            vnode_put(devvp);
            return ENOTBLK;
        }
        vnode_ref(devvp);  // the mount's own, to its end; the I/O reference lasts through mount
    }
    mount_t mp = new qx_mount;
    mp->fs = fs;
    // Update and force describe this one call, so they are not kept in the mount's lasting flags.
    mp->flags = static_cast<uint64_t>(flags) & ~static_cast<uint64_t>(MNT_UPDATE | MNT_FORCE);
    mp->update = (flags & MNT_UPDATE) != 0;
    mp->devvp = devvp;
    copyText(mp->st.f_fstypename, sizeof mp->st.f_fstypename, fs->name.c_str());
    copyText(mp->st.f_mntonname, sizeof mp->st.f_mntonname, mntonname);
    copyText(mp->st.f_mntfromname, sizeof mp->st.f_mntfromname, devpath);
    mp->st.f_owner = ctx->who.uid;
    {
        Lock lk(g_vn);
        mp->id = g_nextMountId++;
        ++fs->mounts;
        // Listed before vfs_mount runs, because that call may create vnodes and vnode_create
        // panics for a mount that is not in this list.
        g_mounts.push_back(mp);
    }
    int err = fs->ops.vfs_mount ? fs->ops.vfs_mount(mp, devvp, data, ctx) : ENOTSUP;
    if (!err && fs->ops.vfs_start)
        fs->ops.vfs_start(mp, 0, ctx);
    mp->update = false;
    if (devvp)
        vnode_put(devvp);
    if (!err) {
        *mpp = mp;
        return 0;
    }
    // Vnodes made before the failure still point to the mount, so they are reclaimed while it is
    // listed and before it is deleted.
    vflush(mp, nullptr, FORCECLOSE);
    {
        Lock lk(g_vn);
        --fs->mounts;
        g_mounts.erase(std::remove(g_mounts.begin(), g_mounts.end(), mp), g_mounts.end());
    }
    if (devvp)
        vnode_rele(devvp);
    delete mp;
    return err;
}

namespace {

// Looks for the address first and reads the id only when it is listed, so mp may point to a mount
// already deleted. The id then rules out a later mount at the same address.
bool mountedLocked(mount_t mp, uint64_t id)
{
    return std::find(g_mounts.begin(), g_mounts.end(), mp) != g_mounts.end() && mp->id == id;
}

// Limit for a forced unmount that waits on a running one. When it passes, the caller gets EBUSY,
// while the running unmount goes on as forced.
constexpr auto kForcedWaitLimit = std::chrono::seconds(120);

} // namespace

int kern_vfs_unmount(mount_t mp, int flags, vfs_context_t ctx)
{
    if (!mp)
        return EINVAL;
    if (!ctx)
        ctx = vfs_context_current();
    const bool force = (flags & MNT_FORCE) != 0;
    {
        Lock lk(g_vn);
        // The pointer is compared before it is followed, so a mount that is already gone gives
        // EINVAL.
        if (std::find(g_mounts.begin(), g_mounts.end(), mp) == g_mounts.end())
            return EINVAL;
        if (mp->unmounting) {
            if (!force)
                return EBUSY;
            // A forced unmount wins over the one running: that one goes on as forced (its waits
            // see vfs_isforce), and this one waits for its end; when it was refused after all,
            // this one unmounts by force itself.
            const uint64_t id = mp->id;
            mp->forcing = true;
            const bool ended = g_unmountEnded.wait_for(lk, kForcedWaitLimit, [mp, id] {
                return !mountedLocked(mp, id) || !mp->unmounting;
            });
            // The other unmount finished the job, which counts as success for this caller. mp must
            // not be used from here on.
            if (!mountedLocked(mp, id))
                return 0;
            if (!ended)
                return EBUSY;
        }
        mp->unmounting = true;
        mp->forcing = force;
    }
    int err = mp->fs->ops.vfs_unmount ? mp->fs->ops.vfs_unmount(mp, flags, ctx) : ENOTSUP;
    if (err) {
        Lock lk(g_vn);
        // The file system refused, so the mount is usable again; waiters are woken because a
        // forced one may now try for itself.
        mp->unmounting = false;
        mp->forcing = false;
        g_unmountEnded.notify_all();
        return err;
    }
    // Every vnode the file system left is reclaimed, those in the middle of an inactive or reclaim
    // operation included, before the mount object goes: those operations still reach it.
    for (;;) {
        const int left = kern_vfs_vnode_count(mp);
        if (left) {
            IOLog("unmount of %s: the file system left %d vnodes; reclaiming them\n",
                  mp->st.f_mntonname, left);
            vflush(mp, nullptr, FORCECLOSE);
        }
        Lock lk(g_vn);
        // The lock was open since the count was taken, so a vnode may have appeared meanwhile.
        // Only an empty list seen under the same lock as the removal ends the loop.
        if (!mp->vnodes.empty())
            continue;
        --mp->fs->mounts;
        g_mounts.erase(std::remove(g_mounts.begin(), g_mounts.end(), mp), g_mounts.end());
        // The waiters find the mount missing from the list and return without reading it, so the
        // deletion below need not wait for them.
        g_unmountEnded.notify_all();
        break;
    }
    if (mp->devvp)
        vnode_rele(mp->devvp);
    delete mp;
    return 0;
}

// Returns a copy of the list; a mount in it can be unmounted as soon as the lock is released.
std::vector<mount_t> kern_vfs_mounts()
{
    Lock lk(g_vn);
    return g_mounts;
}

bool kern_vfs_device_mounted(dev_t dev)
{
    Lock lk(g_vn);
    for (mount_t mp : g_mounts)
        if (mp->devvp && mp->devvp->rdev == dev)
            return true;
    return false;
}

int VFS_ROOT(mount_t mp, vnode_t* vpp, vfs_context_t ctx)
{
    return mp && mp->fs->ops.vfs_root ? mp->fs->ops.vfs_root(mp, vpp, ctx) : ENOTSUP;
}

int VFS_GETATTR(mount_t mp, vfs_attr* attr, vfs_context_t ctx)
{
    return mp && mp->fs->ops.vfs_getattr ? mp->fs->ops.vfs_getattr(mp, attr, ctx) : ENOTSUP;
}

void* vfs_fsprivate(mount_t mp)
{
    return mp->priv;
}

void vfs_setfsprivate(mount_t mp, void* data)
{
    mp->priv = data;
}

uint64_t vfs_flags(mount_t mp)
{
    Lock lk(g_vn);
    return mp->flags;
}

// Only adds bits: flags 1 with 4 set become 5. Clearing needs vfs_clearflags.
void vfs_setflags(mount_t mp, uint64_t flags)
{
    Lock lk(g_vn);
    mp->flags |= flags;
}

void vfs_clearflags(mount_t mp, uint64_t flags)
{
    Lock lk(g_vn);
    mp->flags &= ~flags;
}

int vfs_isrdonly(mount_t mp)
{
    return (vfs_flags(mp) & MNT_RDONLY) != 0;
}

// An unmount that waits should ask again each time round, since the answer can change from false
// to true while it runs.
int vfs_isforce(mount_t mp)
{
    Lock lk(g_vn);
    return mp->forcing;
}

int vfs_isunmount(mount_t mp)
{
    Lock lk(g_vn);
    return mp->unmounting;
}

// True only during the mount call, through vfs_mount and vfs_start; kern_vfs_mount clears it
// afterwards.
int vfs_isupdate(mount_t mp)
{
    return mp->update;
}

vfsstatfs* vfs_statfs(mount_t mp)
{
    return &mp->st;
}

void vfs_setlocklocal(mount_t mp)
{
    mp->locklocal = true;
}

int vfs_typenum(mount_t mp)
{
    return mp->fs->typenum;
}

// The buffer must hold MFSNAMELEN bytes, as the copy pads the whole of it.
void vfs_name(mount_t mp, char* buffer)
{
    copyText(buffer, MFSNAMELEN, mp->fs->name.c_str());
}

vnode_t vfs_devvp(mount_t mp)
{
    return mp->devvp;
}

// Reclaims the mount's vnodes except skipvp and, with SKIPROOT, the root. Without FORCECLOSE,
// referenced vnodes are left and the result is EBUSY if one is still Alive at the end. With it
// they are reclaimed too, but each reclaim waits for I/O references, so a caller holding one on a
// vnode to be flushed would wait for itself.
int vflush(mount_t mp, vnode_t skipvp, int flags)
{
    Lock lk(g_vn);
    // Scans until a pass finds nothing left to do: a vnode that another thread is inactivating
    // or reclaiming is waited for (the file system frees its records once the flush returns), and
    // a vnode made meanwhile by an operation that was still running is flushed too.
    std::vector<vnode_t> busy;
    for (;;) {
        vnode_t next = nullptr;
        bool others = false;
        for (vnode_t vp : mp->vnodes) {
            if (vp == skipvp || ((flags & SKIPROOT) && vp->root))
                continue;
            if (vp->inactivating || vp->state == VState::Reclaiming) {
                others = true;
                continue;
            }
            if (vp->state != VState::Alive)
                continue;
            if ((vp->iocount == 0 && vp->usecount == 0) || (flags & FORCECLOSE)) {
                // The scan stops at the first candidate because reclaimLocked releases the lock
                // and removes the vnode from this list, which would invalidate the loop's
                // position.
                next = vp;
                break;
            }
            if (std::find(busy.begin(), busy.end(), vp) == busy.end())
                busy.push_back(vp);
        }
        if (next) {
            reclaimLocked(lk, next);
            continue;
        }
        if (!others)
            break;
        // The wake-up may concern another mount's vnode, so nothing is assumed from it and the
        // list is scanned again.
        g_drained.wait(lk);
    }
    // Those counted busy and still there.
    for (vnode_t vp : busy)
        if (vp->mp == mp && vp->state == VState::Alive)
            return EBUSY;
    return 0;
}

// Vnodes.

int vnode_create(uint32_t flavor, uint32_t size, void* data, vnode_t* vpp)
{
    if (flavor != VNCREATE_FLAVOR || size != VCREATESIZE || !data || !vpp)
        return EINVAL;
    vnode_fsparam* p = static_cast<vnode_fsparam*>(data);
    if (!p->vnfs_vops)
        return EINVAL;
    Lock lk(g_vn);
    // A vnode without a mount is allowed, but a mount that is given must be listed, or its vnode
    // list could not be relied on.
    if (p->vnfs_mp && std::find(g_mounts.begin(), g_mounts.end(), p->vnfs_mp) == g_mounts.end())
        panic("vnode_create: mount %p is not mounted", static_cast<void*>(p->vnfs_mp));
    vnode_t vp = newVnodeLocked();
    if (!vp)
        return ENOMEM;
    vp->mp = p->vnfs_mp;
    vp->type = p->vnfs_vtype;
    vp->vops = p->vnfs_vops;
    vp->fsnode = p->vnfs_fsnode;
    vp->root = p->vnfs_markroot != 0;
    vp->rdev = p->vnfs_rdev;
    vp->size = p->vnfs_filesize;
    // The new vnode also carries the I/O reference from newVnodeLocked, which the creator gives
    // back with vnode_put.
    vp->fsrefs = (p->vnfs_flags & VNFS_ADDFSREF) ? 1 : 0;
    if (vp->mp)
        vp->mp->vnodes.push_back(vp);
    *vpp = vp;
    return 0;
}

// Does not check identity: a vnode reused for another file is also Alive. Callers holding an old
// pointer need vnode_getwithvid.
int vnode_get(vnode_t vp)
{
    Lock lk(g_vn);
    if (!vp || vp->state != VState::Alive)
        return ENOENT;
    ++vp->iocount;
    return 0;
}

int vnode_getwithvid(vnode_t vp, uint32_t vid)
{
    Lock lk(g_vn);
    if (!vp || vp->vid != vid || vp->state != VState::Alive)
        return ENOENT;
    ++vp->iocount;
    return 0;
}

int vnode_put(vnode_t vp)
{
    Lock lk(g_vn);
    if (!vp || vp->iocount <= 0)
        panic("vnode_put: vnode %p holds no I/O reference", static_cast<void*>(vp));
    --vp->iocount;
    // Wakes the thread that waits in reclaimLocked. releasedLocked then returns at once for this
    // vnode, leaving the rest to that thread.
    if (vp->state == VState::Reclaiming && vp->iocount == 0)
        g_drained.notify_all();
    releasedLocked(lk, vp);
    return 0;
}

int vnode_ref(vnode_t vp)
{
    Lock lk(g_vn);
    if (!vp || vp->state != VState::Alive)
        return ENOENT;
    // With both counts at 0 the vnode could be reclaimed at any moment, so an existing reference
    // must cover the step. That reference is not used up and still has to be released.
    if (vp->iocount == 0 && vp->usecount == 0)
        panic("vnode_ref: vnode %p taken without an I/O reference", static_cast<void*>(vp));
    ++vp->usecount;
    return 0;
}

void vnode_rele(vnode_t vp)
{
    Lock lk(g_vn);
    if (!vp || vp->usecount <= 0)
        panic("vnode_rele: vnode %p holds no use reference", static_cast<void*>(vp));
    --vp->usecount;
    releasedLocked(lk, vp);
}

// File-system references are only counted: they do not hold off inactive or reclaim, and freeing
// the vnode resets them to 0.
int vnode_addfsref(vnode_t vp)
{
    Lock lk(g_vn);
    ++vp->fsrefs;
    return 0;
}

int vnode_removefsref(vnode_t vp)
{
    Lock lk(g_vn);
    if (vp->fsrefs <= 0)
        panic("vnode_removefsref: vnode %p has no file-system reference", static_cast<void*>(vp));
    --vp->fsrefs;
    return 0;
}

// Returns 1 only if the vnode was reclaimed during this call. Called from the inactive operation,
// it finds the I/O reference held there and just sets the mark; releasedLocked reclaims once that
// operation returns.
int vnode_recycle(vnode_t vp)
{
    Lock lk(g_vn);
    if (vp->state != VState::Alive)
        return 0;
    vp->recycle = true;
    if (vp->iocount || vp->usecount || vp->inactivating)
        return 0;
    reclaimLocked(lk, vp);
    return 1;
}

// Compares use references only: with a count of 1, refcnt 0 gives true and refcnt 1 gives false.
// Running operations do not count.
int vnode_isinuse(vnode_t vp, int refcnt)
{
    Lock lk(g_vn);
    return vp->usecount > refcnt;
}

uint32_t vnode_vid(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->vid;
}

mount_t vnode_mount(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->mp;
}

// A dead vnode reports VBAD, so the four type tests below are all false for it.
enum vtype vnode_vtype(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->state == VState::Dead ? VBAD : vp->type;
}

int vnode_isdir(vnode_t vp) { return vnode_vtype(vp) == VDIR; }
int vnode_isreg(vnode_t vp) { return vnode_vtype(vp) == VREG; }
int vnode_isblk(vnode_t vp) { return vnode_vtype(vp) == VBLK; }
int vnode_ischr(vnode_t vp) { return vnode_vtype(vp) == VCHR; }

int vnode_isvroot(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->root;
}

dev_t vnode_specrdev(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->rdev;
}

// Gives null once reclaim is over, even if the caller still holds a use reference, so the result
// needs a check.
void* vnode_fsnode(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->fsnode;
}

void vnode_clearfsnode(vnode_t vp)
{
    Lock lk(g_vn);
    vp->fsnode = nullptr;
}

off_t ubc_getsize(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->size;
}

// Only records the size. It returns 1, unlike the calls here that return 0 for success.
int ubc_setsize(vnode_t vp, off_t size)
{
    Lock lk(g_vn);
    vp->size = size;
    return 1;
}

int vnode_lookup(const char* path, int, vnode_t* vpp, vfs_context_t)
{
    if (!path || !vpp)
        return EINVAL;
    *vpp = nullptr;
    if (std::strncmp(path, "/dev/", 5) != 0) {
        IOLog("vnode_lookup: only device nodes are looked up here, not \"%s\"\n", path);
        return ENOTSUP;
    }
    kern_devnode node;
    // Skips the five characters of the prefix: "/dev/disk1" is looked up as "disk1".
    if (!kern_devfs_lookup(path + 5, &node))
        return ENOENT;
    vtype type = node.type == DEVFS_BLOCK ? VBLK : VCHR;
    Lock lk(g_vn);
    auto it = g_devVnodes.find({node.dev, type});
    // A shared vnode gets one more I/O reference, so each successful lookup needs its own
    // vnode_put. One that is being reclaimed or is dead is passed over, and a new vnode takes its
    // place in the map below.
    if (it != g_devVnodes.end() && it->second->state == VState::Alive) {
        ++it->second->iocount;
        *vpp = it->second;
        return 0;
    }
    vnode_t vp = newVnodeLocked();
    if (!vp)
        return ENOMEM;
    vp->type = type;
    vp->rdev = node.dev;
    vp->vops = g_specVector;
    vp->recycle = true;  // gone at its last release
    g_devVnodes[{node.dev, type}] = vp;
    *vpp = vp;
    return 0;
}

int kern_vnode_iocount(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->iocount;
}

int kern_vnode_usecount(vnode_t vp)
{
    Lock lk(g_vn);
    return vp->usecount;
}

// A vnode leaves this list only after its reclaim operation has returned, so those still being
// reclaimed are counted. kern_vfs_unmount relies on that before it deletes the mount.
int kern_vfs_vnode_count(mount_t mp)
{
    Lock lk(g_vn);
    return static_cast<int>(mp->vnodes.size());
}
