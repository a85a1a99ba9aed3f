// The vnode operations of "qxfamfs": names, listings and attributes from the node tree, card file
// contents from the drive, virtual file contents and sizes from the agent. Read-only: every
// changing operation fails.
//
// Every operation that starts from a vnode takes its node's owner lock first
// (zkudfr_cache_get_node) and releases it at the end; the per-vnode record's mutex and busy flag
// come after it.
#include "zkudfr_vfsops.h"

#include "qxmem_device.h"
#include "qxmem_read.h"
#include "zkudfr_cache.h"
#include "zkudfr_cache_build.h"
#include "zkudfr_kext.h"
#include "zkudfr_logger.h"
#include "zkudfr_malloc.h"
#include "zkudfr_mntinfo.h"
#include "zkudfr_mount.h"
#include "zkudfr_time.h"
#include "zkudfr_vfamdev.h"

#include "kern_locks.h"
#include "kern_time.h"
#include "kern_utf8.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#define M ZKUDFR_MOD_VNOPS

namespace {

// pathconf names (the system's numbers).
constexpr int kPcLinkMax = 1;
constexpr int kPcNameMax = 4;
constexpr int kPcPathMax = 5;
constexpr int kPcChownRestricted = 7;
constexpr int kPcNoTrunc = 8;
constexpr int kPcCaseSensitive = 11;
constexpr int kPcCasePreserving = 12;

// Sizes on disk are rounded up to this unit, and getattr also reports it as the preferred I/O
// size.
constexpr uint32_t kAllocUnit = 2048;
constexpr uint32_t kTextEncoding = 126;
// Upper limit of one request to the agent, 1 MiB. It also keeps the narrowing of the request size
// to 32 bits lossless in read_common. A read of 2.5 MiB takes at least three requests.
constexpr uint64_t kMaxAgentRead = 0x100000;

// The format is pasted onto the prefix, so it has to be a string literal. Being a macro, it logs
// the function and line of the caller.
#define VN_ERR(fmt, ...)                                                                          \
    ZKUDFR_LOG(ZKUDFR_TRACE_ERROR, 0, M, "QX{ERR }(tid=%08x)[%s:%d]" fmt, zkudfr_tid(), __func__, \
               __LINE__, ##__VA_ARGS__)
#define VN_INFO(fmt, ...)                                                                         \
    ZKUDFR_LOG(ZKUDFR_TRACE_INFO, 0, M, "QX{INFO}(tid=%08x)[%s:%d]" fmt, zkudfr_tid(), __func__,  \
               __LINE__, ##__VA_ARGS__)

// The locked node of a vnode, held for one operation.
class NodeHold {
public:
    // A null vnode, or one without a node, leaves the hold empty. Callers must therefore test
    // node() or active() before using it.
    explicit NodeHold(vnode_t vp) : m_node(vp ? zkudfr_cache_get_node(vp) : nullptr) {}
    ~NodeHold()
    {
        if (m_node)
            zkudfr_cache_unlock_node(m_node);
    }
    // A copy would release the same node lock a second time in its destructor.
    NodeHold(const NodeHold&) = delete;
    NodeHold& operator=(const NodeHold&) = delete;

    zkudfr_cache_node* node() const { return m_node; }
    // False for an empty hold as well, so this one test covers both a missing node and one no
    // longer in use.
    bool active() const { return m_node && zkudfr_node_status(m_node) == ZKUDFR_NODE_STATUS_ACTIVE; }
    zkudfr_mount* mount() const { return m_node ? m_node->zkudfrmp : nullptr; }

private:
    zkudfr_cache_node* m_node;
};

uint64_t now_micros()
{
    return mach_absolute_time() / NSEC_PER_USEC;
}

qxmem_vnode_info* info_of(vnode_t vp)
{
    return static_cast<qxmem_vnode_info*>(vnode_fsnode(vp));
}

bool is_virtual(const zkudfr_cache_node* node)
{
    return (node->attributes & ZKUDFR_NODE_ATTR_VIRTUAL_ENTRY) != 0;
}

// The device pointer may be null, so it is tested before the agent's open state is asked for.
bool agent_attached(zkudfr_mount* zmp)
{
    return zmp->vfamdev && zkudfr_vfamdev_is_opened(static_cast<zkudfr_vfamdev*>(zmp->vfamdev));
}

// Reads [offset, offset + resid) of the node, clamped to its size, into `uio`.
int read_common(zkudfr_cache_node* node, vnode_t vp, uio_t uio)
{
    const off_t start = uio_offset(uio);
    const uint64_t size = zkudfr_cache_get_file_size(node);
    const uint64_t offset = uint64_t(start);
    // At or past the end of the file this is a successful read of nothing. A negative offset,
    // which only pagein could pass on, turns into a huge unsigned number and ends here too.
    if (offset >= size || uio_resid(uio) <= 0)
        return 0;
    // The subtraction cannot wrap, because offset is below size here. With size 5000, offset 4096
    // and 4096 bytes wanted, length is 904.
    const uint64_t length = std::min<uint64_t>(uint64_t(uio_resid(uio)), size - offset);
    const uint64_t began = zkudfr_tunable.Profile ? now_micros() : 0;
    int err = 0;
    uint64_t done = 0;
    if (is_virtual(node)) {
        uint32_t handle = 0;
        int opened = 0;
        // The read takes a handle of its own for its duration and gives it back below, separately
        // from the one taken at open.
        err = zkudfr_dodi_get_handle(node, FREAD, &handle, &opened, vp);
        while (!err && done < length) {
            // The agent may return fewer bytes than asked for. The loop then continues at offset +
            // done until length is reached or a request fails.
            const uint32_t want = uint32_t(std::min(length - done, kMaxAgentRead));
            uint32_t got = 0;
            err = zkudfr_dodi_read(node, handle, offset + done, want, uio, &got, vp);
            if (!err && got == 0) {
                // Inside the file: an answer without bytes would end the read short, silently.
                VN_ERR("no bytes from the agent at %llu of %llu, name=[%s]\n", (unsigned long long)(offset + done),
                       (unsigned long long)size, node->vfs_name);
                err = EIO;
            }
            if (err)
                break;
            done += got;
        }
        // Runs after a failed read too, so that an obtained handle is not leaked. A failure to
        // return it is only logged and leaves the result of the read as it is.
        if (handle || opened) {
            const int ret = zkudfr_dodi_return_handle(node, FREAD, vp);
            if (ret)
                VN_ERR("failed to zkudfr_dodi_return_handle. err=%d, name=[%s]\n", ret, node->vfs_name);
        }
    } else if (node->attributes & ZKUDFR_NODE_ATTR_UDF_ENTRY) {
        // The card read path keeps its own profile.
        return qxmem_device_read(node, offset, length, uio, &done, vp);
    }
    // Time and bytes add up on the node over all its reads, a failed one counting the bytes it
    // got, until a close prints and resets them.
    if (zkudfr_tunable.Profile) {
        node->profile.read_usec += now_micros() - began;
        node->profile.bytes += done;
    }
    return err;
}

// Shared by the open operation and the first pagein of a mapping; the caller holds the node's
// owner lock. Write access is refused before anything waits for the agent.
int vnop_open_locked(zkudfr_cache_node* node, vnode_t vp, int mode, vfs_context_t ctx)
{
    zkudfr_mount* zmp = node->zkudfrmp;
    if (!zmp)
        return EINVAL;
    if (mode & FWRITE)
        return EROFS;
    if (zkudfr_tunable.Profile)
        node->profile.open_stamp = now_micros();
    int err = zkudfr_wait_dodi_mounted(zmp, node, ctx);
    if (err)
        return err;
    // Only virtual files need a handle from the agent at open. For a card file nothing is opened
    // here; vnop_close_locked still releases the card handles and read buffer kept in its vnode
    // record.
    if (is_virtual(node)) {
        uint32_t handle = 0;
        int opened = 0;
        err = zkudfr_dodi_get_handle(node, mode, &handle, &opened, vp);
    }
    return err;
}

// Counterpart of vnop_open_locked, used by close and by mnomap with the owner lock held. FWRITE is
// an invalid argument here, since no open with that flag can have succeeded. Failures to give a
// handle back are logged and the close still returns 0.
int vnop_close_locked(zkudfr_cache_node* node, vnode_t vp, int fflag)
{
    zkudfr_mount* zmp = node->zkudfrmp;
    if (!zmp || (fflag & FWRITE))
        return EINVAL;
    qxmem_vnode_info* info = info_of(vp);
    if (!info)
        return EINVAL;
    if (is_virtual(node)) {
        const int err = zkudfr_dodi_return_handle(node, fflag, vp);
        if (err)
            VN_ERR("failed to zkudfr_dodi_return_handle. err=%d, name=[%s]\n", err, node->vfs_name);
    } else if (!zkudfr_node_is_dir(node)) {
        qxmem_vnode_card& udf = info->info_data.udf;
        lck_mtx_lock(info->mutex);
        // msleep drops the mutex while it sleeps and takes it again before returning. Another
        // thread may have set the flag in between, so it has to be tested again after each wakeup.
        while (info->busy)
            msleep(&info->busy, info->mutex, PRIBIO, "HSTATUS", nullptr);
        info->busy = 1;
        if (const int err = qxmem_handles_close(zmp, &udf))
            VN_ERR("failed to qxmem_device_fileclose. err=%d, name=[%s]\n", err, node->vfs_name);
        info->busy = 0;
        wakeup(&info->busy);
        lck_mtx_unlock(info->mutex);
        if (udf.pt_readbuf)
            zkudfr_free(udf.pt_readbuf, uint32_t(udf.pt_bufferlen));
        // Clearing the pointer keeps a later close from freeing the buffer twice. Offset -1 and
        // valid length 0 mark that no data is buffered.
        udf.pt_readbuf = nullptr;
        udf.pt_buffoffset = -1;
        udf.pt_validlen = 0;
    }
    // Printed only if bytes were read through the profiled path. The rate is split into whole and
    // thousandth parts, so 1234 appears as 1.234.
    if (zkudfr_tunable.Profile && node->profile.bytes) {
        const uint64_t ms = node->profile.read_usec / 1000;
        const uint64_t rate = zkudfr_profile_rate(node->profile.bytes, ms);
        zkudfr_logger_printf("DODI{UINF}{%s}(tid=%08x)NonCachedIo=%llu [ms],%llu [bytes],%01d.%03d [Gbps]\n",
                             QXFAMFS_NAME, zkudfr_tid(), static_cast<unsigned long long>(ms),
                             static_cast<unsigned long long>(node->profile.bytes), int(rate / 1000),
                             int(rate % 1000));
        // The counters live in the node, not in the open file, so they are cleared here to let the
        // next measurement start from zero.
        node->profile = {};
    }
    return 0;
}

// Arguments of the operations.

int zkudfr_vnop_lookup(vnop_lookup_args* ap)
{
    componentname* cnp = ap->a_cnp;
    *ap->a_vpp = nullptr;
    if (!cnp || !cnp->cn_nameptr || cnp->cn_namelen < 0)
        return EINVAL;
    char name[256];
    size_t length = 0;
    // The output limit is one byte short of the array, which leaves room for the terminator
    // written below. The name is brought into composed form, so "e" followed by a combining acute
    // accent is looked up as the single character "é".
    int err = utf8_normalizestr(reinterpret_cast<const uint8_t*>(cnp->cn_nameptr), size_t(cnp->cn_namelen),
                                reinterpret_cast<uint8_t*>(name), &length, sizeof name - 1, UTF_PRECOMPOSED);
    if (err)
        return err;
    name[length] = '\0';
    NodeHold dir(ap->a_dvp);
    if (!dir.active())
        return ENOENT;
    if (!dir.mount())
        return EINVAL;
    // Works on a copy so that the kernel's own component name stays unchanged. Its name pointer
    // refers to the stack buffer and is valid only during this call.
    componentname normalised = *cnp;
    normalised.cn_nameptr = name;
    normalised.cn_namelen = int(length);
    vnode_t vp = zkudfr_cache_get_vnode(dir.mount(), dir.node(), &normalised, ap->a_context);
    if (!vp) {
        // EJUSTRETURN on the last component tells the kernel that the name is free and the create
        // or rename may go ahead. That operation then answers EROFS, which suits a read-only
        // volume better than ENOENT. A missing name in the middle of a path is always ENOENT.
        const bool creating = cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME;
        return (cnp->cn_flags & ISLASTCN) && creating ? EJUSTRETURN : ENOENT;
    }
    *ap->a_vpp = vp;
    return 0;
}

int zkudfr_vnop_getattr(vnop_getattr_args* ap)
{
    vnode_t vp = ap->a_vp;
    vnode_attr* vap = ap->a_vap;
    NodeHold hold(vp);
    zkudfr_cache_node* node = hold.node();
    if (!hold.active())
        return ENOENT;
    zkudfr_mount* zmp = hold.mount();
    if (!zmp || !vap)
        return EINVAL;
    if (is_virtual(node)) {
        // The volume root is exempt from the wait, so its attributes can be read before the agent
        // has finished mounting.
        if (!vnode_isvroot(vp)) {
            const int err = zkudfr_wait_dodi_mounted(zmp, node, ap->a_context);
            if (err)
                return err;
        }
        // Without an attached agent no refresh is tried and the size already in the node is
        // reported.
        if ((node->cache_flags & ZKUDFR_NODE_CACHE_SIZE_INVALID) && agent_attached(zmp))
            zkudfr_cache_refresh_released(node, ap->a_context);
    }
    const uint64_t size = zkudfr_cache_get_file_size(node);
    // Rounds up to whole units: a size of 5000 gives 7047 / 2048 = 3 units, or 6144 bytes. An
    // empty file stays at 0.
    const uint64_t alloc = (size + kAllocUnit - 1) / kAllocUnit * kAllocUnit;
    // VATTR_RETURN stores the value and marks the attribute as supported, which is how the kernel
    // learns that it was filled in.
    VATTR_RETURN(vap, va_total_size, size);
    VATTR_RETURN(vap, va_data_size, size);
    VATTR_RETURN(vap, va_total_alloc, alloc);
    VATTR_RETURN(vap, va_data_alloc, alloc);
    VATTR_RETURN(vap, va_iosize, kAllocUnit);
    VATTR_RETURN(vap, va_flags, node->file_flags);
    VATTR_RETURN(vap, va_fileid, node->objid);
    VATTR_RETURN(vap, va_fsid, uint32_t(zmp->device));
    VATTR_RETURN(vap, va_filerev, uint64_t(0));
    VATTR_RETURN(vap, va_gen, uint32_t(0));
    VATTR_RETURN(vap, va_encoding, kTextEncoding);
    VATTR_RETURN(vap, va_rdev, dev_t(0));

    const bool dir = vnode_isdir(vp);
    mode_t mode = mode_t(node->perm) | (dir ? S_IFDIR : S_IFREG);
    // Without this setting all write bits are hidden, so 0644 is reported as 0444.
    if (!zmp->setModifiedPermission)
        mode &= ~mode_t(0222);
    VATTR_RETURN(vap, va_uid, uid_t(node->uid));
    VATTR_RETURN(vap, va_gid, gid_t(node->gid));
    VATTR_RETURN(vap, va_mode, mode);
    VATTR_RETURN(vap, va_create_time, node->ctime);
    VATTR_RETURN(vap, va_access_time, node->atime);
    VATTR_RETURN(vap, va_modify_time, node->mtime);
    VATTR_RETURN(vap, va_change_time, node->attrtime);

    const bool root = node == zmp->root_node;
    // The root's parent lies outside this volume, so no parent id is given for it.
    if (!root && node->parent && !zkudfr_old_kernel())
        VATTR_RETURN(vap, va_parentid, node->parent->objid);
    VATTR_RETURN(vap, va_linkid, node->objid);
    VATTR_RETURN(vap, va_dirlinkcount, uint32_t(1));
    VATTR_RETURN(vap, va_nchildren, uint32_t(zkudfr_node_is_dir(node) ? zkudfr_cache_nchildren(node) : 0));
    VATTR_RETURN(vap, va_type, dir ? VDIR : VREG);
    // The name goes into a buffer of the caller's, so it is written only if it was requested and
    // the buffer exists. It is cut to MAXPATHLEN - 1 bytes to leave room for the terminator.
    if (!root && VATTR_IS_ACTIVE(vap, va_name) && vap->va_name && node->vfs_name) {
        const size_t n = strnlen(node->vfs_name, MAXPATHLEN - 1);
        std::memcpy(vap->va_name, node->vfs_name, n);
        vap->va_name[n] = '\0';
        VATTR_SET_SUPPORTED(vap, va_name);
    }
    VATTR_RETURN(vap, va_nlink, uint64_t(dir ? 2 : 1));
    return 0;
}

int zkudfr_vnop_open(vnop_open_args* ap)
{
    NodeHold hold(ap->a_vp);
    if (!hold.active())
        return ENOENT;
    const int err = vnop_open_locked(hold.node(), ap->a_vp, ap->a_mode, ap->a_context);
    return zkudfr_card_gone_error(hold.mount(), err);
}

int zkudfr_vnop_close(vnop_close_args* ap)
{
    NodeHold hold(ap->a_vp);
    // Asks only for a node, not an active one, so that a file whose node has left the active state
    // can still give back what it opened.
    if (!hold.node())
        return ENOENT;
    return vnop_close_locked(hold.node(), ap->a_vp, ap->a_fflag);
}

int zkudfr_vnop_read(vnop_read_args* ap)
{
    vnode_t vp = ap->a_vp;
    // A use reference keeps the vnode from being reclaimed during the read; it is dropped with
    // no node lock held, since dropping it may reclaim the vnode. A vnode that a forced unmount
    // is reclaiming gives none (the caller's I/O reference still holds the reclaim back).
    const bool referenced = vnode_ref(vp) == 0;
    int err = 0;
    {
        NodeHold hold(vp);
        if (!hold.active())
            err = ENOENT;
        else if (zkudfr_node_is_dir(hold.node()))
            err = EISDIR;
        else if (uio_offset(ap->a_uio) < 0)
            err = EINVAL;
        else
            err = zkudfr_card_gone_error(hold.mount(), read_common(hold.node(), vp, ap->a_uio));
    }
    // Only a reference that was really obtained may be dropped, or the vnode's use count would go
    // wrong.
    if (referenced)
        vnode_rele(vp);
    return err;
}

int zkudfr_vnop_readdir(vnop_readdir_args* ap)
{
    NodeHold hold(ap->a_vp);
    // Set before any early return, so that a failing call reports the end of the directory. Only
    // ZKUDFR_ENUM_MORE clears it again.
    if (ap->a_eofflag)
        *ap->a_eofflag = 1;
    if (!hold.active())
        return ENOENT;
    zkudfr_mount* zmp = hold.mount();
    if (!zmp)
        return EINVAL;
    int err = zkudfr_wait_dodi_mounted(zmp, hold.node(), ap->a_context);
    if (err)
        return err;
    int count = 0;
    err = zkudfr_cache_enumerate_children(hold.node(), ap->a_uio, &count, ap->a_context);
    if (ap->a_numdirent)
        *ap->a_numdirent = count;
    // Not an error: entries remain for another call. The caller gets 0 with the end flag cleared
    // and asks again.
    if (err == ZKUDFR_ENUM_MORE) {
        if (ap->a_eofflag)
            *ap->a_eofflag = 0;
        return 0;
    }
    return err;
}

int zkudfr_vnop_pagein(vnop_pagein_args* ap)
{
    if (ap->a_size == 0)
        return EINVAL;
    vnode_t vp = ap->a_vp;
    int err = 0;
    {
        NodeHold hold(vp);
        zkudfr_cache_node* node = hold.node();
        qxmem_vnode_info* info = node ? info_of(vp) : nullptr;
        if (!node || !info) {
            err = ENOENT;
        } else {
            // A mapping can page in after the file descriptor is closed, so the first pagein opens
            // the file for itself. The flag limits this to one open, which mnomap undoes.
            if (!(info->attributes & ZKUDFR_VNODE_PAGEIN_OPEN)) {
                err = vnop_open_locked(node, vp, FREAD, ap->a_context);
                if (!err)
                    info->attributes |= ZKUDFR_VNODE_PAGEIN_OPEN;
            }
            // The target is kernel memory, since the page list is mapped into the kernel's address
            // space below; hence UIO_SYSSPACE.
            uio_t uio = err ? nullptr : uio_create(1, ap->a_f_offset, UIO_SYSSPACE, UIO_READ);
            if (!err && !uio)
                err = EIO;
            vm_offset_t base = 0;
            if (!err && (err = ubc_upl_map(ap->a_pl, &base)) == 0) {
                uio_addiov(uio, user_addr_t(base + ap->a_pl_offset), ap->a_size);
                err = read_common(node, vp, uio);
                // The mapping has to be removed before the pages are committed or aborted below. A
                // failure is logged and does not change the result of the read.
                const int unmap_err = ubc_upl_unmap(ap->a_pl);
                if (unmap_err)
                    VN_ERR("failed to ubc_upl_unmap. err=%d, name=[%s]\n", unmap_err, node->vfs_name);
            }
            if (uio)
                uio_free(uio);
        }
    }
    // With UPL_NOCOMMIT the caller finishes the page list itself. Otherwise it has to be finished
    // here on every path: aborted on error, so that pages without contents are not taken as valid,
    // or committed. The node lock is already released at this point.
    if (!(ap->a_flags & UPL_NOCOMMIT)) {
        if (err)
            ubc_upl_abort_range(ap->a_pl, ap->a_pl_offset, uint32_t(ap->a_size),
                                UPL_ABORT_ERROR | UPL_ABORT_FREE_ON_EMPTY);
        else
            ubc_upl_commit_range(ap->a_pl, ap->a_pl_offset, uint32_t(ap->a_size), UPL_COMMIT_FREE_ON_EMPTY);
    }
    return err;
}

int zkudfr_vnop_mmap(vnop_mmap_args* ap)
{
    if (!ap->a_vp || !ap->a_fflags)
        return EINVAL;
    // Read access is required and write access refused: PROT_READ | PROT_EXEC passes, while
    // PROT_READ | PROT_WRITE and PROT_EXEC alone give EACCES.
    return (ap->a_fflags & PROT_READ) && !(ap->a_fflags & PROT_WRITE) ? 0 : EACCES;
}

int zkudfr_vnop_mnomap(vnop_mnomap_args* ap)
{
    NodeHold hold(ap->a_vp);
    qxmem_vnode_info* info = hold.node() ? info_of(ap->a_vp) : nullptr;
    if (!info)
        return ENOENT;
    // No pagein has opened the file, so there is nothing to close.
    if (!(info->attributes & ZKUDFR_VNODE_PAGEIN_OPEN))
        return 0;
    const int err = vnop_close_locked(hold.node(), ap->a_vp, FREAD);
    // Cleared even if the close failed, so that a later mapping opens the file anew.
    info->attributes &= ~uint32_t(ZKUDFR_VNODE_PAGEIN_OPEN);
    return err;
}

int zkudfr_vnop_pathconf(vnop_pathconf_args* ap)
{
    int32_t value = 0;
    switch (ap->a_name) {
    case kPcLinkMax: value = 65535; break;
    case kPcNameMax: value = 255; break;
    case kPcPathMax: value = 1024; break;
    case kPcChownRestricted: value = 1; break;
    case kPcNoTrunc: value = 0; break;
    case kPcCaseSensitive: value = 0; break;
    case kPcCasePreserving: value = 1; break;
    // The caller's result is left unwritten for an unknown name.
    default:
        VN_ERR("ap->a_name is invalid.(%d)\n", ap->a_name);
        return EINVAL;
    }
    *ap->a_retval = value;
    return 0;
}

int zkudfr_vnop_ioctl(vnop_ioctl_args* ap)
{
    VN_INFO("Command=%08x\n", static_cast<unsigned>(ap->a_command & QXMEMCTL_CODE_MASK));
    NodeHold hold(ap->a_vp);
    if (!hold.active())
        return ENOENT;
    zkudfr_mount* zmp = hold.mount();
    if (!zmp)
        return EINVAL;
    // Control commands act on the whole volume and are carried out only through its root. On any
    // other vnode they are ignored and still answer 0.
    if (hold.node() != zmp->root_node)
        return 0;
    return zkudfr_zkfsctrl(zmp, ap->a_command, ap->a_data, ap->a_context);
}

int zkudfr_vnop_inactive(vnop_inactive_args* ap)
{
    // Vnodes are never reused: every one is discarded once out of use.
    vnode_recycle(ap->a_vp);
    return vnode_fsnode(ap->a_vp) ? 0 : ENOENT;
}

int zkudfr_vnop_reclaim(vnop_reclaim_args* ap)
{
    zkudfr_cache_reclaim_vnode(ap->a_vp);
    // Always success: the kernel panics when a reclaim fails.
    return 0;
}

int zkudfr_vnop_write(vnop_write_args*)
{
    return EINVAL;
}

// One body for all changing operations. Each instantiation takes its operation's own argument
// type, so its signature matches the table entry.
template <class Args>
int read_only(Args*)
{
    return EROFS;
}

// The default entry answers for every operation not listed, and the null pair ends the table.
vnodeopv_entry_desc zkudfr_vnodeop_entries[] = {
    {&vnop_default_desc, vn_default_error},
    VNOP_ENTRY(lookup, zkudfr_vnop_lookup),
    VNOP_ENTRY(getattr, zkudfr_vnop_getattr),
    VNOP_ENTRY(open, zkudfr_vnop_open),
    VNOP_ENTRY(close, zkudfr_vnop_close),
    VNOP_ENTRY(read, zkudfr_vnop_read),
    VNOP_ENTRY(write, zkudfr_vnop_write),
    VNOP_ENTRY(readdir, zkudfr_vnop_readdir),
    VNOP_ENTRY(pagein, zkudfr_vnop_pagein),
    VNOP_ENTRY(mmap, zkudfr_vnop_mmap),
    VNOP_ENTRY(mnomap, zkudfr_vnop_mnomap),
    VNOP_ENTRY(pathconf, zkudfr_vnop_pathconf),
    VNOP_ENTRY(ioctl, zkudfr_vnop_ioctl),
    VNOP_ENTRY(inactive, zkudfr_vnop_inactive),
    VNOP_ENTRY(reclaim, zkudfr_vnop_reclaim),
    VNOP_ENTRY(create, read_only<vnop_create_args>),
    VNOP_ENTRY(mkdir, read_only<vnop_mkdir_args>),
    VNOP_ENTRY(remove, read_only<vnop_remove_args>),
    VNOP_ENTRY(rename, read_only<vnop_rename_args>),
    VNOP_ENTRY(rmdir, read_only<vnop_rmdir_args>),
    VNOP_ENTRY(setattr, read_only<vnop_setattr_args>),
    VNOP_ENTRY(fsync, read_only<vnop_fsync_args>),
    VNOP_ENTRY(pageout, read_only<vnop_pageout_args>),
    {nullptr, nullptr},
};

} // namespace

// Also false when the vnode has no active node. The owner lock is held only for the test itself.
bool zkudfr_vnode_reads_card(vnode_t vp)
{
    NodeHold hold(vp);
    return hold.active() && !zkudfr_node_is_dir(hold.node()) && !is_virtual(hold.node());
}

// Registration builds the finished vector from these entries and stores it through
// zkudfr_vnodeop_p.
vnodeopv_desc zkudfr_vnodeop_opv_desc = {&zkudfr_vnodeop_p, zkudfr_vnodeop_entries};
