// A small file system over the VFS layer: one root directory with files of fixed text.
#include "kern_conf.h"
#include "kern_test_util.h"
#include "kern_thread.h"
#include "kern_vfs.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace {

// What a vnode's private pointer refers to. The nodes belong to TestMount, so reclaiming a vnode
// drops the link and leaves the node itself alone.
struct TestNode {
    std::string name;
    std::string text;
    bool dir = false;
};

struct TestMount {
    TestNode root{"", "", true};
    // Vnodes keep the address of a map value. That holds because std::map does not move its
    // elements, and nothing is removed while mounted.
    std::map<std::string, TestNode> files;
    char args[16] = {};
    uint8_t mediumType = 0;
};

// Global counts that SetUp sets to zero. The tests use them both as results and to see how far
// another thread has got.
std::atomic<int> g_inactive{0}, g_reclaimed{0};
// While set, an inactive operation waits for it to be cleared.
std::atomic<bool> g_holdInactive{false};
VOPFUNC* testfs_vnodeop_p = nullptr;

// Makes a new vnode at every call and remembers none, so each lookup adds one to the mount. The
// caller gets it with an I/O reference and has to put it.
int makeVnode(mount_t mp, TestNode* node, vnode_t* vpp)
{
    vnode_fsparam p;
    p.vnfs_mp = mp;
    p.vnfs_vtype = node->dir ? VDIR : VREG;
    p.vnfs_str = "testfs";
    p.vnfs_fsnode = node;
    p.vnfs_vops = testfs_vnodeop_p;
    p.vnfs_markroot = node->dir;
    p.vnfs_filesize = static_cast<off_t>(node->text.size());
    p.vnfs_flags = VNFS_NOCACHE | VNFS_CANTCACHE | VNFS_ADDFSREF;
    return vnode_create(VNCREATE_FLAVOR, VCREATESIZE, &p, vpp);
}

int testLookup(vnop_lookup_args* a)
{
    TestMount* tm = static_cast<TestMount*>(vfs_fsprivate(vnode_mount(a->a_dvp)));
    auto it = tm->files.find(std::string(a->a_cnp->cn_nameptr, a->a_cnp->cn_namelen));
    if (it == tm->files.end())
        return ENOENT;
    return makeVnode(vnode_mount(a->a_dvp), &it->second, a->a_vpp);
}

int testRead(vnop_read_args* a)
{
    TestNode* n = static_cast<TestNode*>(vnode_fsnode(a->a_vp));
    if (n->dir)
        return EISDIR;
    off_t off = uio_offset(a->a_uio);
    if (off >= static_cast<off_t>(n->text.size()))
        return 0;
    // With "alpha" and offset 3, two bytes remain, and uiomove cuts that further if the caller's
    // buffer is smaller.
    return uiomove(n->text.data() + off, static_cast<int>(n->text.size() - off), a->a_uio);
}

int testGetattr(vnop_getattr_args* a)
{
    TestNode* n = static_cast<TestNode*>(vnode_fsnode(a->a_vp));
    VATTR_RETURN(a->a_vap, va_data_size, n->text.size());
    VATTR_RETURN(a->a_vap, va_type, n->dir ? VDIR : VREG);
    return 0;
}

int testInactive(vnop_inactive_args* a)
{
    // Counted before the wait, so a test that sees the number rise knows that this thread is now
    // inside the operation and held there.
    ++g_inactive;
    while (g_holdInactive)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Recycling here makes the last release lead on to testReclaim, which the tests count on when
    // they compare g_reclaimed right after a vnode_put.
    vnode_recycle(a->a_vp);
    return 0;
}

int testReclaim(vnop_reclaim_args* a)
{
    ++g_reclaimed;
    // Undoes what makeVnode set up: the pointer to the node, and the reference that VNFS_ADDFSREF
    // took.
    vnode_clearfsnode(a->a_vp);
    vnode_removefsref(a->a_vp);
    return 0;
}

// EROFS differs from the ENOTSUP of the default entry, so a test can tell that a write reached
// this function.
int testWrite(vnop_write_args*)
{
    return EROFS;
}

vnodeopv_entry_desc testfs_entries[] = {
    {&vnop_default_desc, vn_default_error},
    VNOP_ENTRY(lookup, testLookup),
    VNOP_ENTRY(read, testRead),
    VNOP_ENTRY(write, testWrite),
    VNOP_ENTRY(getattr, testGetattr),
    VNOP_ENTRY(inactive, testInactive),
    VNOP_ENTRY(reclaim, testReclaim),
    {nullptr, nullptr},
};
vnodeopv_desc testfs_opv = {&testfs_vnodeop_p, testfs_entries};
vnodeopv_desc* testfs_opvs[] = {&testfs_opv};

// The mount reads a 16-byte argument record from the caller and asks the device for its type.
int testMount(mount_t mp, vnode_t devvp, user_addr_t data, vfs_context_t ctx)
{
    // Owned by this function until vfs_setfsprivate hands it to the mount. Both failures end
    // before that point, so the object is deleted here.
    auto* tm = new TestMount;
    // The copy comes before the ioctl, so a bad argument address ends the mount with EFAULT before
    // the device is asked. It needs the caller's space attached to the thread.
    int err = copyin(data, tm->args, sizeof tm->args);
    if (!err)
        err = VNOP_IOCTL(devvp, 0x400155DB, reinterpret_cast<char*>(&tm->mediumType), 0, ctx);
    if (err) {
        delete tm;
        return err;
    }
    tm->files["a.txt"] = TestNode{"a.txt", "alpha", false};
    tm->files["b.txt"] = TestNode{"b.txt", "bravo!", false};
    vfs_setfsprivate(mp, tm);
    vfs_setflags(mp, MNT_RDONLY | MNT_LOCAL);
    vfs_statfs(mp)->f_bsize = 2048;
    return 0;
}

int testRoot(mount_t mp, vnode_t* vpp, vfs_context_t)
{
    return makeVnode(mp, &static_cast<TestMount*>(vfs_fsprivate(mp))->root, vpp);
}

int testUnmount(mount_t mp, int flags, vfs_context_t)
{
    // All vnodes must be gone before the mount object is deleted, as they point into it. Without
    // force, a vnode in use stops the unmount here with nothing changed.
    int err = vflush(mp, nullptr, (flags & MNT_FORCE) ? FORCECLOSE : 0);
    if (err)
        return err;
    delete static_cast<TestMount*>(vfs_fsprivate(mp));
    vfs_setfsprivate(mp, nullptr);
    return 0;
}

vfsops testfs_vfsops = {testMount, nullptr, testUnmount, testRoot, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The card's block device: answers the medium-type ioctl with the caller's pid's low byte.
std::atomic<int> g_ioctlPid{-1};
// Stores a 3 through data, which testMount keeps as mediumType, and notes the calling process in
// g_ioctlPid. Any other command or a nonzero flag word is refused, so a mount also proves that
// both arrive unchanged.
int diskIoctl(dev_t, unsigned long cmd, caddr_t data, int fflag, proc_t p)
{
    if (cmd != 0x400155DB || fflag != 0)
        return ENOTTY;
    g_ioctlPid = proc_pid(p);
    *reinterpret_cast<uint8_t*>(data) = 3;
    return 0;
}
const bdevsw diskBdevsw = {nulldev_opcl, nulldev_opcl, eno_strat, diskIoctl, eno_dump, eno_psize,
                           D_DISK};

class Vfs : public KernTest {
protected:
    void SetUp() override
    {
        KernTest::SetUp();
        vfs_fsentry fe = {};
        fe.vfe_vfsops = &testfs_vfsops;
        fe.vfe_vopcnt = 1;
        fe.vfe_opvdescs = testfs_opvs;
        std::strcpy(fe.vfe_fsname, "testfs");
        fe.vfe_flags = VFS_TBLTHREADSAFE | VFS_TBLNOTYPENUM | VFS_TBLLOCALVOL;
        ASSERT_EQ(vfs_fsadd(&fe, &table), 0);
        // The same name cannot be registered twice.
        EXPECT_EQ(vfs_fsadd(&fe, &table2), EEXIST);
        // The -1 leaves the choice of major number to the switch. The returned number is needed
        // for both device nodes and again for the removal.
        major = bdevsw_add(-1, &diskBdevsw);
        ASSERT_GT(major, 0);
        node = devfs_make_node(kdev_makedev(major, 5), DEVFS_BLOCK, 0, 5, 0640, "disk5");
        // A character device beside the block device, there for the mount that must fail with
        // ENOTBLK.
        chrNode = devfs_make_node(kdev_makedev(major, 6), DEVFS_CHAR, 0, 5, 0640, "rdisk5");
        g_inactive = 0;
        g_reclaimed = 0;
    }
    void TearDown() override
    {
        devfs_remove(node);
        devfs_remove(chrNode);
        bdevsw_remove(major, &diskBdevsw);
        EXPECT_EQ(vfs_fsremove(table), 0);
        // Removing the file system also clears the operations vector that registration had filled
        // in.
        EXPECT_EQ(testfs_vnodeop_p, nullptr);
        KernTest::TearDown();
    }
    mount_t mountIt()
    {
        char args[16] = "mount-args";
        kern_user_space space;
        user_addr_t a = space.map_readonly(args, sizeof args);
        // The space and the identity exist only during the mount call, so testMount must copy the
        // arguments and cannot keep the address. The 4242 is what the disk ioctl should see as the
        // calling process.
        kern_user_scope us(space);
        kern_request_scope rs(kern_identity{4242, 0, 0});
        mount_t mp = nullptr;
        EXPECT_EQ(kern_vfs_mount("testfs", "/dev/disk5", "/Volumes/CARD", MNT_NOATIME, a,
                                 nullptr, &mp),
                  0);
        return mp;
    }
    // Returns the vnode with an I/O reference that the test must put, or null after a failed
    // lookup.
    vnode_t lookup(vnode_t dvp, const char* name)
    {
        componentname cn;
        cn.cn_nameptr = const_cast<char*>(name);
        cn.cn_namelen = static_cast<int>(std::strlen(name));
        cn.cn_flags = ISLASTCN;
        vnode_t vp = nullptr;
        EXPECT_EQ(VNOP_LOOKUP(dvp, &vp, &cn, vfs_context_current()), 0) << name;
        return vp;
    }
    std::string read(vnode_t vp, off_t off, size_t len, int* err = nullptr)
    {
        std::string buf(len, '\0');
        uio_t u = uio_create(1, off, UIO_SYSSPACE, UIO_READ);
        uio_addiov(u, CAST_USER_ADDR_T(&buf[0]), len);
        int e = VNOP_READ(vp, u, 0, vfs_context_current());
        // The string is cut to what was really read. Asking for 100 bytes of "alpha" leaves a
        // residual of 95, so 5 remain.
        buf.resize(len - static_cast<size_t>(uio_resid(u)));
        uio_free(u);
        if (err)
            *err = e;
        return buf;
    }
    vfstable_t table = nullptr, table2 = nullptr;
    int major = 0;
    void* node = nullptr;
    void* chrNode = nullptr;
};

TEST_F(Vfs, MountRefusals)
{
    mount_t mp = nullptr;
    struct Case {
        const char* fs;
        const char* dev;
        int err;
    };
    // Each row gets one step further than the one before, from an unknown file system, through the
    // device checks, to testMount itself. There the copyin fails, as no user space is attached.
    for (const Case& c : {Case{"nofs", "/dev/disk5", ENODEV}, Case{"testfs", "/dev/disk9", ENOENT},
                          Case{"testfs", "/dev/rdisk5", ENOTBLK},
                          Case{"testfs", "/Volumes/x", ENOTSUP},
                          Case{"testfs", "/dev/disk5", EFAULT}}) {  // no caller memory: EFAULT
        SCOPED_TRACE(c.dev);
        EXPECT_EQ(kern_vfs_mount(c.fs, c.dev, "/Volumes/CARD", 0, 0x1234, nullptr, &mp), c.err);
        EXPECT_EQ(mp, nullptr);
    }
    EXPECT_TRUE(kern_vfs_mounts().empty());
}

TEST_F(Vfs, MountLookupReadAndUnmount)
{
    mount_t mp = mountIt();
    ASSERT_NE(mp, nullptr);
    TestMount* tm = static_cast<TestMount*>(vfs_fsprivate(mp));
    EXPECT_STREQ(tm->args, "mount-args") << "copied in from the caller";
    EXPECT_EQ(tm->mediumType, 3) << "ioctl on the device vnode reached the block switch";
    EXPECT_EQ(g_ioctlPid, 4242) << "with the mounting process";
    // The flags are the union of MNT_NOATIME from the mount call and the two that testMount sets.
    EXPECT_EQ(vfs_flags(mp), static_cast<uint64_t>(MNT_RDONLY | MNT_LOCAL | MNT_NOATIME));
    EXPECT_TRUE(vfs_isrdonly(mp));
    EXPECT_STREQ(vfs_statfs(mp)->f_mntonname, "/Volumes/CARD");
    EXPECT_STREQ(vfs_statfs(mp)->f_mntfromname, "/dev/disk5");
    EXPECT_STREQ(vfs_statfs(mp)->f_fstypename, "testfs");
    EXPECT_EQ(vfs_typenum(mp), kern_vfs_typenum("testfs"));
    EXPECT_EQ(vfs_fsremove(table), EBUSY) << "a volume is mounted";

    vnode_t root = nullptr;
    ASSERT_EQ(VFS_ROOT(mp, &root, vfs_context_current()), 0);
    EXPECT_TRUE(vnode_isvroot(root));
    EXPECT_TRUE(vnode_isdir(root));
    vnode_t a = lookup(root, "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(vnode_isreg(a));
    EXPECT_EQ(ubc_getsize(a), 5);
    EXPECT_EQ(read(a, 0, 100), "alpha");
    EXPECT_EQ(read(a, 3, 100), "ha");
    int err;
    read(root, 0, 10, &err);
    EXPECT_EQ(err, EISDIR);
    vnode_attr va;
    VATTR_INIT(&va);
    VATTR_WANTED(&va, va_data_size);
    EXPECT_EQ(VNOP_GETATTR(a, &va, vfs_context_current()), 0);
    EXPECT_TRUE(VATTR_IS_SUPPORTED(&va, va_data_size));
    EXPECT_EQ(va.va_data_size, 5u);
    // Operations not in the vector answer ENOTSUP; the ones in it their own result.
    EXPECT_EQ(VNOP_OPEN(a, FREAD, vfs_context_current()), ENOTSUP);
    EXPECT_EQ(VNOP_WRITE(a, nullptr, 0, vfs_context_current()), EROFS);
    // The root and a.txt, one vnode for each successful VFS_ROOT or lookup so far.
    EXPECT_EQ(kern_vfs_vnode_count(mp), 2);

    // Last release: inactive recycles, reclaim runs, the old identity no longer works.
    uint32_t vid = vnode_vid(a);
    // A second I/O reference on a. The first vnode_put below therefore is not the last release,
    // and the inactive operation must not run until the second.
    EXPECT_EQ(vnode_getwithvid(a, vid), 0);
    vnode_put(a);
    EXPECT_EQ(g_inactive, 0);
    vnode_put(a);
    EXPECT_EQ(g_inactive, 1);
    EXPECT_EQ(g_reclaimed, 1);
    // The identity taken before the release no longer matches, so a stale pointer with its old vid
    // is refused and not revived.
    EXPECT_EQ(vnode_getwithvid(a, vid), ENOENT);
    EXPECT_EQ(kern_vfs_vnode_count(mp), 1);

    // A use reference keeps the vnode through the I/O release.
    vnode_t b = lookup(root, "b.txt");
    vnode_ref(b);
    vnode_put(b);
    EXPECT_EQ(g_reclaimed, 1);
    EXPECT_EQ(read(b, 0, 3), "bra");
    // Unforced unmount: b is in use.
    vnode_put(root);
    EXPECT_EQ(kern_vfs_unmount(mp, 0, nullptr), EBUSY);
    // The failed attempt must also take back its unmounting mark, or the mount would stay half
    // closed.
    EXPECT_FALSE(vfs_isunmount(mp));
    // Forced: b is reclaimed while referenced and becomes dead.
    EXPECT_EQ(kern_vfs_unmount(mp, MNT_FORCE, nullptr), 0);
    // The three are a, the root, which went when its reference was put, and b, which the force
    // took.
    EXPECT_EQ(g_reclaimed, 3);
    EXPECT_EQ(vnode_vtype(b), VBAD);
    EXPECT_EQ(read(b, 0, 3, &err), "");
    EXPECT_EQ(err, EBADF);
    vnode_rele(b);  // its last reference frees it
    EXPECT_TRUE(kern_vfs_mounts().empty());
}

TEST_F(Vfs, ForcedReclaimWaitsForRunningOperations)
{
    mount_t mp = mountIt();
    ASSERT_NE(mp, nullptr);
    vnode_t root = nullptr;
    ASSERT_EQ(VFS_ROOT(mp, &root, vfs_context_current()), 0);
    vnode_t a = lookup(root, "a.txt");
    // This is the root's last reference. It is reclaimed as a result, which leaves a as the only
    // vnode for the flusher to wait on.
    vnode_put(root);
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        vflush(mp, nullptr, FORCECLOSE);
        flushed = true;
    });
    // The flusher cannot reclaim `a` while this thread still holds its I/O reference.
    waitUntil([&] { return g_reclaimed.load() >= 1; });  // root went at once
    // Once the flusher has reached `a` it gives no new references (a hang here says it does);
    // until then a probe's reference is handed straight back.
    waitUntil([&] {
        if (vnode_get(a) == ENOENT)
            return true;
        vnode_put(a);
        return false;
    });
    // The flush cannot have finished, because this thread still holds its I/O reference on a.
    EXPECT_FALSE(flushed);
    EXPECT_EQ(read(a, 0, 2), "al") << "the running holder still works on a live node";
    vnode_put(a);
    flusher.join();
    EXPECT_EQ(g_reclaimed, 2);
    // The flush emptied the mount but did not unmount it. With no vnodes left, no force is needed.
    EXPECT_EQ(kern_vfs_unmount(mp, 0, nullptr), 0);
}

TEST_F(Vfs, PageListsCommitOrAbort)
{
    upl_t u = kern_upl_create(8192);
    vm_offset_t addr = 0;
    ASSERT_EQ(ubc_upl_map(u, &addr), 0);
    std::memcpy(reinterpret_cast<char*>(addr), "page", 4);
    // The mapped address and kern_upl_data lead to the same memory, so data written through one is
    // seen through the other.
    EXPECT_EQ(std::memcmp(kern_upl_data(u), "page", 4), 0);
    EXPECT_EQ(ubc_upl_unmap(u), 0);
    // Offset 4096 plus length 8192 ends at 12288, past the 8192 bytes of the list.
    EXPECT_EQ(ubc_upl_commit_range(u, 4096, 8192, 0), EINVAL);
    EXPECT_EQ(ubc_upl_commit_range(u, 0, 8192, 0), 0);
    EXPECT_EQ(kern_upl_state(u), 1);
    EXPECT_EQ(ubc_upl_abort_range(u, 0, 4096, UPL_ABORT_ERROR), 0);
    EXPECT_EQ(kern_upl_state(u), 2);
    // The abort above did not ask for the list to be freed, so that is done here. The abort of v
    // below has UPL_ABORT_FREE_ON_EMPTY and frees it, so v gets no kern_upl_free.
    kern_upl_free(u);
    upl_t v = kern_upl_create(4096);
    EXPECT_EQ(ubc_upl_abort_range(v, 0, 4096, UPL_ABORT_FREE_ON_EMPTY), 0);  // freed (ASan)
}

} // namespace

// An unmount waits for an inactive operation that runs on another thread (a flush cannot reclaim
// that vnode meanwhile): the reclaim that follows it still reaches the mount object.
TEST_F(Vfs, UnmountWaitsForAnInactiveOperationRunning)
{
    mount_t mp = mountIt();
    ASSERT_NE(mp, nullptr);
    vnode_t root = nullptr;
    ASSERT_EQ(VFS_ROOT(mp, &root, vfs_context_current()), 0);
    vnode_t a = lookup(root, "a.txt");
    vnode_put(root);
    ASSERT_EQ(g_reclaimed, 1);
    // Set only after the root has been released. Earlier, that release would have held this thread
    // in testInactive, with nobody left to clear the flag.
    g_holdInactive = true;
    std::thread releaser([a] { vnode_put(a); });
    // The root's inactive operation was the first, so a count of 2 means that the releaser is now
    // held inside the one for a.
    waitUntil([] { return g_inactive.load() == 2; });
    std::atomic<bool> unmounted{false};
    std::thread unmounter([&] {
        EXPECT_EQ(kern_vfs_unmount(mp, MNT_FORCE, nullptr), 0);
        unmounted = true;
    });
    // Gives the unmounter time to go wrong: if it did not wait, it would finish well within this
    // pause and the next check would see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(unmounted) << "the mount went while an inactive operation of its vnode ran";
    // Has to come before the joins, because the releaser waits for the flag and the unmounter
    // waits for the releaser.
    g_holdInactive = false;
    releaser.join();
    unmounter.join();
    EXPECT_TRUE(unmounted);
    EXPECT_EQ(g_reclaimed, 2);
    EXPECT_TRUE(kern_vfs_mounts().empty());
}

// A forced unmount while an unforced one runs: the running one goes on as forced and this one
// waits for its end instead of failing with EBUSY.
TEST_F(Vfs, ForcedUnmountWinsOverTheOneRunning)
{
    mount_t mp = mountIt();
    ASSERT_NE(mp, nullptr);
    vnode_t root = nullptr;
    ASSERT_EQ(VFS_ROOT(mp, &root, vfs_context_current()), 0);
    vnode_t a = lookup(root, "a.txt");
    vnode_put(root);
    g_holdInactive = true;
    std::thread releaser([a] { vnode_put(a); });  // holds up the flush of either unmount
    waitUntil([] { return g_inactive.load() == 2; });
    std::thread unforced([&] { EXPECT_EQ(kern_vfs_unmount(mp, 0, nullptr), 0); });
    // The forced call must find the other one already under way, so it starts only once the mount
    // is marked as unmounting.
    waitUntil([mp] { return vfs_isunmount(mp) != 0; });
    // Stays at -1 until the forced call returns, which lets the test tell "still waiting" from any
    // result.
    std::atomic<int> forced{-1};
    std::thread forcing([&] { forced = kern_vfs_unmount(mp, MNT_FORCE, nullptr); });
    // Waits up to 2000 steps of a millisecond for the running unmount to be marked as forced, and
    // stops early if the forced call has returned. A plain waitUntil would hang in that case.
    for (int i = 0; i < 2000 && !vfs_isforce(mp) && forced == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(forced, -1) << "the forced unmount ended at once";
    g_holdInactive = false;
    releaser.join();
    unforced.join();
    forcing.join();
    EXPECT_EQ(forced, 0);
    EXPECT_TRUE(kern_vfs_mounts().empty());
}
