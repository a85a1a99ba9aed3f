// A small virtual file system layer: file-system registration, mount and vnode objects, vnode
// operation vectors, componentnames, attribute records, page lists, and device vnodes.
//
// A file system registers a vfs_fsentry with vfs_fsadd: its volume operations and its vnode
// operation vectors (tables of { operation description, implementation } built with
// VNOP_ENTRY, which checks each implementation's argument type at compile time; an operation
// missing from a table answers ENOTSUP). The kernel host mounts and unmounts volumes with
// kern_vfs_mount and kern_vfs_unmount and reaches vnodes through VFS_ROOT and the VNOP_* calls
// (the FUSE layer turns each request into one of them).
//
// Vnodes: vnode_create gives a vnode holding one I/O reference (iocount); vnode_get/vnode_put
// and vnode_getwithvid take and drop I/O references, vnode_ref/vnode_rele use references. When
// both reach 0 the file system's inactive operation runs, and a vnode marked by vnode_recycle
// (or flushed by vflush, or left at unmount) is reclaimed: its reclaim operation runs and the
// vnode returns to a pool with a new identity (vid), so that vnode_getwithvid on a stale vnode
// fails with ENOENT instead of touching freed memory. A vnode reclaimed by force while still
// referenced becomes dead: its operations answer EBADF until the last reference goes.
//
// Device vnodes: vnode_lookup("/dev/NAME") gives the vnode of a device node of devfs
// (kern_conf.h); its open, close and ioctl go to the block or character device switch, read
// and write of character devices to the switch's read and write. Other paths are not looked up
// here (ENOTSUP): the volumes are reached through their mounts.
// Left out: name cache, buffer cache and unified buffer cache (page lists are plain buffers),
// vnode locks (file systems here lock their own nodes), quotas, file handles, extended
// attributes, hard links.
#pragma once

#include "kern_thread.h"
#include "kern_types.h"
#include "kern_uio.h"

#include <string>
#include <vector>

struct qx_mount;
struct qx_vnode;
typedef qx_mount* mount_t;
typedef qx_vnode* vnode_t;
#define NULLVP ((vnode_t) nullptr)

enum vtype { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO, VBAD };

// Mount flags (the system's values).
#define MNT_RDONLY 0x00000001
#define MNT_NOSUID 0x00000008
#define MNT_NODEV 0x00000010
#define MNT_LOCAL 0x00001000
#define MNT_UPDATE 0x00010000
#define MNT_FORCE 0x00080000
#define MNT_IGNORE_OWNERSHIP 0x00200000
#define MNT_NOATIME 0x10000000

#define MFSNAMELEN 15
#define MFSTYPENAMELEN 16
#define MAXPATHLEN 1024

// Volume statistics of a mount (vfs_statfs).
struct vfs_fsid {  // (fsid_t is taken by the host)
    int32_t val[2];
};
struct vfsstatfs {
    uint32_t f_bsize = 0;
    size_t f_iosize = 0;
    uint64_t f_blocks = 0;
    uint64_t f_bfree = 0;
    uint64_t f_bavail = 0;
    uint64_t f_bused = 0;
    uint64_t f_files = 0;
    uint64_t f_ffree = 0;
    vfs_fsid f_fsid = {{0, 0}};
    uid_t f_owner = 0;
    uint64_t f_flags = 0;
    char f_fstypename[MFSTYPENAMELEN] = {};
    char f_mntonname[MAXPATHLEN] = {};
    char f_mntfromname[MAXPATHLEN] = {};
    uint32_t f_fssubtype = 0;
};

// Volume attributes (the getattr volume operation).
struct vol_capabilities_attr_t {
    uint32_t capabilities[4];
    uint32_t valid[4];
};
struct vol_attributes_attr_t {
    struct {
        uint32_t commonattr, volattr, dirattr, fileattr, forkattr;
    } validattr, nativeattr;
};
#define VOL_CAPABILITIES_FORMAT 0
#define VOL_CAPABILITIES_INTERFACES 1
#define VOL_CAPABILITIES_RESERVED1 2
#define VOL_CAPABILITIES_RESERVED2 3

#define VFSATTR_f_objcount (1ull << 0)
#define VFSATTR_f_filecount (1ull << 1)
#define VFSATTR_f_dircount (1ull << 2)
#define VFSATTR_f_maxobjcount (1ull << 3)
#define VFSATTR_f_bsize (1ull << 4)
#define VFSATTR_f_iosize (1ull << 5)
#define VFSATTR_f_blocks (1ull << 6)
#define VFSATTR_f_bfree (1ull << 7)
#define VFSATTR_f_bavail (1ull << 8)
#define VFSATTR_f_bused (1ull << 9)
#define VFSATTR_f_files (1ull << 10)
#define VFSATTR_f_ffree (1ull << 11)
#define VFSATTR_f_fsid (1ull << 12)
#define VFSATTR_f_owner (1ull << 13)
#define VFSATTR_f_capabilities (1ull << 14)
#define VFSATTR_f_attributes (1ull << 15)
#define VFSATTR_f_create_time (1ull << 16)
#define VFSATTR_f_modify_time (1ull << 17)
#define VFSATTR_f_access_time (1ull << 18)
#define VFSATTR_f_backup_time (1ull << 19)
#define VFSATTR_f_fssubtype (1ull << 20)
#define VFSATTR_f_vol_name (1ull << 21)
#define VFSATTR_f_signature (1ull << 22)
#define VFSATTR_f_carbon_fsid (1ull << 23)

struct vfs_attr {
    uint64_t f_supported = 0;
    uint64_t f_active = 0;
    uint64_t f_objcount = 0, f_filecount = 0, f_dircount = 0, f_maxobjcount = 0;
    uint32_t f_bsize = 0;
    size_t f_iosize = 0;
    uint64_t f_blocks = 0, f_bfree = 0, f_bavail = 0, f_bused = 0, f_files = 0, f_ffree = 0;
    vfs_fsid f_fsid = {{0, 0}};
    uid_t f_owner = 0;
    vol_capabilities_attr_t f_capabilities = {};
    vol_attributes_attr_t f_attributes = {};
    struct timespec f_create_time = {}, f_modify_time = {}, f_access_time = {}, f_backup_time = {};
    uint32_t f_fssubtype = 0;
    char* f_vol_name = nullptr;  // the caller's buffer of MAXPATHLEN bytes
    uint16_t f_signature = 0;
    uint16_t f_carbon_fsid = 0;
};
#define VFSATTR_INIT(s) ((s)->f_supported = (s)->f_active = 0ull)
#define VFSATTR_WANTED(s, a) ((s)->f_active |= VFSATTR_##a)
#define VFSATTR_IS_ACTIVE(s, a) (((s)->f_active & VFSATTR_##a) != 0)
#define VFSATTR_SET_SUPPORTED(s, a) ((s)->f_supported |= VFSATTR_##a)
#define VFSATTR_IS_SUPPORTED(s, a) (((s)->f_supported & VFSATTR_##a) != 0)
#define VFSATTR_RETURN(s, a, x) ((s)->a = (x), VFSATTR_SET_SUPPORTED(s, a))

// File attributes (the getattr and setattr vnode operations).
#define VNODE_ATTR_va_rdev (1ull << 0)
#define VNODE_ATTR_va_nlink (1ull << 1)
#define VNODE_ATTR_va_total_size (1ull << 2)
#define VNODE_ATTR_va_total_alloc (1ull << 3)
#define VNODE_ATTR_va_data_size (1ull << 4)
#define VNODE_ATTR_va_data_alloc (1ull << 5)
#define VNODE_ATTR_va_iosize (1ull << 6)
#define VNODE_ATTR_va_uid (1ull << 7)
#define VNODE_ATTR_va_gid (1ull << 8)
#define VNODE_ATTR_va_mode (1ull << 9)
#define VNODE_ATTR_va_flags (1ull << 10)
#define VNODE_ATTR_va_create_time (1ull << 11)
#define VNODE_ATTR_va_access_time (1ull << 12)
#define VNODE_ATTR_va_modify_time (1ull << 13)
#define VNODE_ATTR_va_change_time (1ull << 14)
#define VNODE_ATTR_va_backup_time (1ull << 15)
#define VNODE_ATTR_va_fileid (1ull << 16)
#define VNODE_ATTR_va_linkid (1ull << 17)
#define VNODE_ATTR_va_parentid (1ull << 18)
#define VNODE_ATTR_va_fsid (1ull << 19)
#define VNODE_ATTR_va_filerev (1ull << 20)
#define VNODE_ATTR_va_gen (1ull << 21)
#define VNODE_ATTR_va_encoding (1ull << 22)
#define VNODE_ATTR_va_type (1ull << 23)
#define VNODE_ATTR_va_name (1ull << 24)
#define VNODE_ATTR_va_dirlinkcount (1ull << 25)
#define VNODE_ATTR_va_nchildren (1ull << 26)

struct vnode_attr {
    uint64_t va_supported = 0;
    uint64_t va_active = 0;
    dev_t va_rdev = 0;
    uint64_t va_nlink = 0;
    uint64_t va_total_size = 0, va_total_alloc = 0, va_data_size = 0, va_data_alloc = 0;
    uint32_t va_iosize = 0;
    uid_t va_uid = 0;
    gid_t va_gid = 0;
    mode_t va_mode = 0;
    uint32_t va_flags = 0;
    struct timespec va_create_time = {}, va_access_time = {}, va_modify_time = {},
                    va_change_time = {}, va_backup_time = {};
    uint64_t va_fileid = 0, va_linkid = 0, va_parentid = 0;
    uint32_t va_fsid = 0;
    uint64_t va_filerev = 0;
    uint32_t va_gen = 0;
    uint32_t va_encoding = 0;
    enum vtype va_type = VNON;
    char* va_name = nullptr;  // the caller's buffer of MAXPATHLEN bytes
    uint32_t va_dirlinkcount = 0;
    uint32_t va_nchildren = 0;
};
#define VATTR_INIT(v) ((v)->va_supported = (v)->va_active = 0ull)
#define VATTR_WANTED(v, a) ((v)->va_active |= VNODE_ATTR_##a)
#define VATTR_IS_ACTIVE(v, a) (((v)->va_active & VNODE_ATTR_##a) != 0)
#define VATTR_SET_SUPPORTED(v, a) ((v)->va_supported |= VNODE_ATTR_##a)
#define VATTR_IS_SUPPORTED(v, a) (((v)->va_supported & VNODE_ATTR_##a) != 0)
#define VATTR_RETURN(v, a, x) ((v)->a = (x), VATTR_SET_SUPPORTED(v, a))

// A path component being looked up.
#define LOOKUP 0
#define CREATE 1
#define DELETE 2
#define RENAME 3
#define ISDOTDOT 0x00002000
#define MAKEENTRY 0x00004000
#define ISLASTCN 0x00008000
struct componentname {
    uint32_t cn_nameiop = LOOKUP;
    uint32_t cn_flags = 0;
    char* cn_pnbuf = nullptr;
    int cn_pnlen = 0;
    char* cn_nameptr = nullptr;
    int cn_namelen = 0;
    uint32_t cn_hash = 0;
    uint32_t cn_consume = 0;
};

// Page lists (page-in): a plain buffer here.
struct upl;
typedef upl* upl_t;
typedef uint32_t upl_offset_t;
typedef uintptr_t vm_offset_t;
#define UPL_NOCOMMIT 0x1
#define UPL_COMMIT_FREE_ON_EMPTY 0x2
#define UPL_ABORT_FREE_ON_EMPTY 0x2
#define UPL_ABORT_ERROR 0x4
upl_t kern_upl_create(size_t size);  // for the caller of a page-in
char* kern_upl_data(upl_t upl);
int kern_upl_state(upl_t upl);       // 0 open, 1 committed, 2 aborted
void kern_upl_free(upl_t upl);       // unless a FREE_ON_EMPTY commit or abort freed it
int ubc_upl_map(upl_t upl, vm_offset_t* dst);
int ubc_upl_unmap(upl_t upl);
int ubc_upl_commit_range(upl_t upl, upl_offset_t offset, uint32_t size, int flags);
int ubc_upl_abort_range(upl_t upl, upl_offset_t offset, uint32_t size, int flags);

// Vnode operations: descriptions, argument records and vectors.
typedef int (*VOPFUNC)(void* args);
struct vnodeop_desc {
    int vdesc_offset;
    const char* vdesc_name;
};
struct vnodeopv_entry_desc {
    vnodeop_desc* opve_op;
    VOPFUNC opve_impl;
};
struct vnodeopv_desc {
    VOPFUNC** opv_desc_vector_p;         // where vfs_fsadd stores the built vector
    vnodeopv_entry_desc* opv_desc_ops;   // ends with { nullptr, nullptr }
};

int vn_default_error(void* args);  // ENOTSUP

template <class Args, int (*F)(Args*)>
int kern_vop_thunk(void* args)
{
    return F(static_cast<Args*>(args));
}
// One row of a vector: VNOP_ENTRY(lookup, my_lookup) for int my_lookup(vnop_lookup_args*).
#define VNOP_ENTRY(op, fn) {&vnop_##op##_desc, &kern_vop_thunk<struct vnop_##op##_args, fn>}

#define KERN_VNOP_LIST(X)                                                                         \
    X(lookup) X(create) X(mkdir) X(remove) X(rmdir) X(rename) X(open) X(close) X(access)          \
    X(getattr) X(setattr) X(read) X(write) X(ioctl) X(select) X(mmap) X(mnomap) X(fsync)          \
    X(readdir) X(pathconf) X(pagein) X(pageout) X(inactive) X(reclaim)
#define KERN_VNOP_DESC(op) extern vnodeop_desc vnop_##op##_desc;
extern vnodeop_desc vnop_default_desc;
KERN_VNOP_LIST(KERN_VNOP_DESC)
#undef KERN_VNOP_DESC

struct vnop_lookup_args {
    vnodeop_desc* a_desc; vnode_t a_dvp; vnode_t* a_vpp; componentname* a_cnp;
    vfs_context_t a_context;
};
struct vnop_create_args {
    vnodeop_desc* a_desc; vnode_t a_dvp; vnode_t* a_vpp; componentname* a_cnp;
    vnode_attr* a_vap; vfs_context_t a_context;
};
struct vnop_mkdir_args {
    vnodeop_desc* a_desc; vnode_t a_dvp; vnode_t* a_vpp; componentname* a_cnp;
    vnode_attr* a_vap; vfs_context_t a_context;
};
struct vnop_remove_args {
    vnodeop_desc* a_desc; vnode_t a_dvp; vnode_t a_vp; componentname* a_cnp; int a_flags;
    vfs_context_t a_context;
};
struct vnop_rmdir_args {
    vnodeop_desc* a_desc; vnode_t a_dvp; vnode_t a_vp; componentname* a_cnp;
    vfs_context_t a_context;
};
struct vnop_rename_args {
    vnodeop_desc* a_desc; vnode_t a_fdvp; vnode_t a_fvp; componentname* a_fcnp; vnode_t a_tdvp;
    vnode_t a_tvp; componentname* a_tcnp; vfs_context_t a_context;
};
struct vnop_open_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_mode; vfs_context_t a_context;
};
struct vnop_close_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_fflag; vfs_context_t a_context;
};
struct vnop_access_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_action; vfs_context_t a_context;
};
struct vnop_getattr_args {
    vnodeop_desc* a_desc; vnode_t a_vp; vnode_attr* a_vap; vfs_context_t a_context;
};
struct vnop_setattr_args {
    vnodeop_desc* a_desc; vnode_t a_vp; vnode_attr* a_vap; vfs_context_t a_context;
};
struct vnop_read_args {
    vnodeop_desc* a_desc; vnode_t a_vp; uio_t a_uio; int a_ioflag; vfs_context_t a_context;
};
struct vnop_write_args {
    vnodeop_desc* a_desc; vnode_t a_vp; uio_t a_uio; int a_ioflag; vfs_context_t a_context;
};
struct vnop_ioctl_args {
    vnodeop_desc* a_desc; vnode_t a_vp; unsigned long a_command; char* a_data; int a_fflag;
    vfs_context_t a_context;
};
struct vnop_select_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_which; int a_fflags; void* a_wql;
    vfs_context_t a_context;
};
struct vnop_mmap_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_fflags; vfs_context_t a_context;
};
struct vnop_mnomap_args {
    vnodeop_desc* a_desc; vnode_t a_vp; vfs_context_t a_context;
};
struct vnop_fsync_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_waitfor; vfs_context_t a_context;
};
struct vnop_readdir_args {
    vnodeop_desc* a_desc; vnode_t a_vp; uio_t a_uio; int a_flags; int* a_eofflag;
    int* a_numdirent; vfs_context_t a_context;
};
struct vnop_pathconf_args {
    vnodeop_desc* a_desc; vnode_t a_vp; int a_name; int32_t* a_retval; vfs_context_t a_context;
};
struct vnop_pagein_args {
    vnodeop_desc* a_desc; vnode_t a_vp; upl_t a_pl; upl_offset_t a_pl_offset; off_t a_f_offset;
    size_t a_size; int a_flags; vfs_context_t a_context;
};
struct vnop_pageout_args {
    vnodeop_desc* a_desc; vnode_t a_vp; upl_t a_pl; upl_offset_t a_pl_offset; off_t a_f_offset;
    size_t a_size; int a_flags; vfs_context_t a_context;
};
struct vnop_inactive_args {
    vnodeop_desc* a_desc; vnode_t a_vp; vfs_context_t a_context;
};
struct vnop_reclaim_args {
    vnodeop_desc* a_desc; vnode_t a_vp; vfs_context_t a_context;
};

// Calls of a vnode's operations (the caller holds an I/O reference on each vnode it passes).
int VNOP_LOOKUP(vnode_t dvp, vnode_t* vpp, componentname* cnp, vfs_context_t ctx);
int VNOP_CREATE(vnode_t dvp, vnode_t* vpp, componentname* cnp, vnode_attr* vap, vfs_context_t ctx);
int VNOP_MKDIR(vnode_t dvp, vnode_t* vpp, componentname* cnp, vnode_attr* vap, vfs_context_t ctx);
int VNOP_REMOVE(vnode_t dvp, vnode_t vp, componentname* cnp, int flags, vfs_context_t ctx);
int VNOP_RMDIR(vnode_t dvp, vnode_t vp, componentname* cnp, vfs_context_t ctx);
int VNOP_RENAME(vnode_t fdvp, vnode_t fvp, componentname* fcnp, vnode_t tdvp, vnode_t tvp,
                componentname* tcnp, vfs_context_t ctx);
int VNOP_OPEN(vnode_t vp, int mode, vfs_context_t ctx);
int VNOP_CLOSE(vnode_t vp, int fflag, vfs_context_t ctx);
int VNOP_ACCESS(vnode_t vp, int action, vfs_context_t ctx);
int VNOP_GETATTR(vnode_t vp, vnode_attr* vap, vfs_context_t ctx);
int VNOP_SETATTR(vnode_t vp, vnode_attr* vap, vfs_context_t ctx);
int VNOP_READ(vnode_t vp, uio_t uio, int ioflag, vfs_context_t ctx);
int VNOP_WRITE(vnode_t vp, uio_t uio, int ioflag, vfs_context_t ctx);
int VNOP_IOCTL(vnode_t vp, unsigned long command, char* data, int fflag, vfs_context_t ctx);
int VNOP_SELECT(vnode_t vp, int which, int fflags, void* wql, vfs_context_t ctx);
int VNOP_MMAP(vnode_t vp, int fflags, vfs_context_t ctx);
int VNOP_MNOMAP(vnode_t vp, vfs_context_t ctx);
int VNOP_FSYNC(vnode_t vp, int waitfor, vfs_context_t ctx);
int VNOP_READDIR(vnode_t vp, uio_t uio, int flags, int* eofflag, int* numdirent,
                 vfs_context_t ctx);
int VNOP_PATHCONF(vnode_t vp, int name, int32_t* retval, vfs_context_t ctx);
int VNOP_PAGEIN(vnode_t vp, upl_t pl, upl_offset_t pl_offset, off_t f_offset, size_t size,
                int flags, vfs_context_t ctx);
int VNOP_PAGEOUT(vnode_t vp, upl_t pl, upl_offset_t pl_offset, off_t f_offset, size_t size,
                 int flags, vfs_context_t ctx);

// Volume operations and file-system registration.
struct vfs_attr;
struct vfsops {
    int (*vfs_mount)(mount_t mp, vnode_t devvp, user_addr_t data, vfs_context_t ctx);
    int (*vfs_start)(mount_t mp, int flags, vfs_context_t ctx);
    int (*vfs_unmount)(mount_t mp, int mntflags, vfs_context_t ctx);
    int (*vfs_root)(mount_t mp, vnode_t* vpp, vfs_context_t ctx);
    void* vfs_quotactl;  // not provided
    int (*vfs_getattr)(mount_t mp, vfs_attr* attr, vfs_context_t ctx);
    int (*vfs_sync)(mount_t mp, int waitfor, vfs_context_t ctx);
    void* vfs_vget;      // not provided
    void* vfs_fhtovp;    // not provided
    void* vfs_vptofh;    // not provided
    void* vfs_init;      // not provided
    void* vfs_sysctl;    // not provided
    int (*vfs_setattr)(mount_t mp, vfs_attr* attr, vfs_context_t ctx);
};

#define VFS_TBLTHREADSAFE 0x0001
#define VFS_TBLFSNODELOCK 0x0002
#define VFS_TBLNOTYPENUM 0x0008
#define VFS_TBLLOCALVOL 0x0010
#define VFS_TBL64BITREADY 0x0020
#define VFS_TBLUNMOUNT_PREFLIGHT 0x0080
struct vfs_fsentry {
    vfsops* vfe_vfsops;
    int vfe_vopcnt;
    vnodeopv_desc** vfe_opvdescs;
    int vfe_fstypenum;
    char vfe_fsname[MFSNAMELEN];
    uint32_t vfe_flags;
    void* vfe_reserv[2];
};
struct vfstable;
typedef vfstable* vfstable_t;

// Registers a file system: 0, EEXIST (name taken), EINVAL (bad entry).
int vfs_fsadd(vfs_fsentry* vfe, vfstable_t* handle);
// Removes it: 0, or EBUSY while a volume of it is mounted.
int vfs_fsremove(vfstable_t handle);
// The type number of a registered file system, or -1 (getvfsbyname).
int kern_vfs_typenum(const char* fsname);

// Mounting, for the kernel host: the device path ("/dev/disk2") must name a block device node
// (ENOTBLK otherwise). `data` is the caller's argument record (a user address). ENODEV when no
// file system of that name is registered.
int kern_vfs_mount(const char* fsname, const char* devpath, const char* mntonname, int flags,
                   user_addr_t data, vfs_context_t ctx, mount_t* mpp);
// Unmounts: the file system's unmount, then every vnode it left is reclaimed (with a warning).
int kern_vfs_unmount(mount_t mp, int flags, vfs_context_t ctx);
std::vector<mount_t> kern_vfs_mounts();
// Whether a mount was given the block device `dev`, from the start of its mount call to the end
// of its unmount (the platform's vfs_mountedon, by device number).
bool kern_vfs_device_mounted(dev_t dev);
int VFS_ROOT(mount_t mp, vnode_t* vpp, vfs_context_t ctx);
int VFS_GETATTR(mount_t mp, vfs_attr* attr, vfs_context_t ctx);

void* vfs_fsprivate(mount_t mp);
void vfs_setfsprivate(mount_t mp, void* data);
uint64_t vfs_flags(mount_t mp);
void vfs_setflags(mount_t mp, uint64_t flags);
void vfs_clearflags(mount_t mp, uint64_t flags);
int vfs_isrdonly(mount_t mp);
int vfs_isforce(mount_t mp);    // an unmount with MNT_FORCE is running
int vfs_isunmount(mount_t mp);  // an unmount is running
int vfs_isupdate(mount_t mp);   // the mount call was an update
vfsstatfs* vfs_statfs(mount_t mp);
void vfs_setlocklocal(mount_t mp);
int vfs_typenum(mount_t mp);
void vfs_name(mount_t mp, char* buffer);
vnode_t vfs_devvp(mount_t mp);  // the device vnode the mount was given

#define SKIPSYSTEM 0x0001
#define SKIPSWAP 0x0002
#define SKIPROOT 0x0004
#define WRITECLOSE 0x0004
#define FORCECLOSE 0x0008
// Reclaims the mount's vnodes that are not in use (all of them with FORCECLOSE, waiting for the
// operations running on each to end; those still holding use references become dead), except
// `skipvp`; EBUSY when some stayed because they are in use. A thread must not flush by force a
// vnode it holds an I/O reference on itself: it would wait for its own operation.
int vflush(mount_t mp, vnode_t skipvp, int flags);

// Vnodes.
#define VNCREATE_FLAVOR 0
#define VCREATESIZE sizeof(struct vnode_fsparam)
#define VNFS_NOCACHE 0x01
#define VNFS_CANTCACHE 0x02
#define VNFS_ADDFSREF 0x04
struct vnode_fsparam {
    mount_t vnfs_mp = nullptr;
    enum vtype vnfs_vtype = VNON;
    const char* vnfs_str = nullptr;
    vnode_t vnfs_dvp = nullptr;
    void* vnfs_fsnode = nullptr;
    VOPFUNC* vnfs_vops = nullptr;
    int vnfs_markroot = 0;
    int vnfs_marksystem = 0;
    dev_t vnfs_rdev = 0;
    off_t vnfs_filesize = 0;
    componentname* vnfs_cnp = nullptr;
    uint32_t vnfs_flags = 0;
};
int vnode_create(uint32_t flavor, uint32_t size, void* data, vnode_t* vpp);
int vnode_get(vnode_t vp);
int vnode_getwithvid(vnode_t vp, uint32_t vid);
int vnode_put(vnode_t vp);
int vnode_ref(vnode_t vp);
void vnode_rele(vnode_t vp);
int vnode_addfsref(vnode_t vp);
int vnode_removefsref(vnode_t vp);
int vnode_recycle(vnode_t vp);  // 1 when reclaimed now, 0 when at the last release
int vnode_isinuse(vnode_t vp, int refcnt);
uint32_t vnode_vid(vnode_t vp);
mount_t vnode_mount(vnode_t vp);
enum vtype vnode_vtype(vnode_t vp);
int vnode_isdir(vnode_t vp);
int vnode_isreg(vnode_t vp);
int vnode_isvroot(vnode_t vp);
int vnode_isblk(vnode_t vp);
int vnode_ischr(vnode_t vp);
dev_t vnode_specrdev(vnode_t vp);
void* vnode_fsnode(vnode_t vp);
void vnode_clearfsnode(vnode_t vp);
off_t ubc_getsize(vnode_t vp);
int ubc_setsize(vnode_t vp, off_t size);
// The device vnode of "/dev/NAME" with an I/O reference; ENOENT for a missing node, ENOTSUP for
// a path outside /dev.
int vnode_lookup(const char* path, int flags, vnode_t* vpp, vfs_context_t ctx);
// Counts for tests and diagnostics.
int kern_vnode_iocount(vnode_t vp);
int kern_vnode_usecount(vnode_t vp);
int kern_vfs_vnode_count(mount_t mp);
