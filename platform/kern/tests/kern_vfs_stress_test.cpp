// Many threads over the VFS layer at once, as the FUSE layer's workers will call it: root,
// lookups that reuse a node's vnode by its identity (vnode_getwithvid), reads, attributes, use
// references and recycling, then an unmount; and a forced unmount while the workers still run.
// Built and run under ThreadSanitizer by scripts/test (see README).
#include "kern_test_util.h"
#include "kern_vfs.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// With 256 threads on 8 files, the forced unmount test has 32 threads reading each file, which
// makes threads meet on the same vnode all the time.
constexpr int kThreads = 256;
constexpr int kFiles = 8;

// A node keeps the vnode that stands for it, under its lock, as a real file system does.
struct StressNode {
    // Guards vp and vid as a pair. nodeVnode and stressReclaim both take it, so a lookup never
    // sees a pointer with the identity of another vnode.
    std::mutex lock;
    // A remembered pointer and not a reference. It may be used only after vnode_getwithvid has
    // accepted it together with vid.
    vnode_t vp = nullptr; // under lock
    uint32_t vid = 0;     // under lock
    // Written in stressMount before any vnode exists and only read afterwards, so the readers need
    // no lock.
    std::string text;
    bool dir = false;
};

struct StressMount {
    // The nodes are part of the mount object and vnodes point straight at them, so the object must
    // stay until the last vnode is reclaimed.
    StressNode root;
    StressNode files[kFiles];
};

// Counted by nodeVnode and stressReclaim over all threads. After an unmount the two must be equal;
// a difference means a vnode lost or reclaimed twice.
std::atomic<int> g_created{0}, g_reclaimed{0};
VOPFUNC* stressfs_vnodeop_p = nullptr;

// The node's vnode with an I/O reference: the cached one while its identity holds, else a new one.
int nodeVnode(mount_t mp, StressNode* node, vnode_t* vpp)
{
    // Held across both the check and vnode_create, so two threads that find no usable vnode cannot
    // each make one for the same node.
    std::lock_guard<std::mutex> g(node->lock);
    if (node->vp && vnode_getwithvid(node->vp, node->vid) == 0) {
        *vpp = node->vp;
        return 0;
    }
    vnode_fsparam p;
    p.vnfs_mp = mp;
    p.vnfs_vtype = node->dir ? VDIR : VREG;
    p.vnfs_str = "stressfs";
    p.vnfs_fsnode = node;
    p.vnfs_vops = stressfs_vnodeop_p;
    p.vnfs_markroot = node->dir;
    p.vnfs_filesize = static_cast<off_t>(node->text.size());
    // VNFS_ADDFSREF takes a reference for the file system, which stressReclaim gives back with
    // vnode_removefsref.
    p.vnfs_flags = VNFS_NOCACHE | VNFS_CANTCACHE | VNFS_ADDFSREF;
    const int err = vnode_create(VNCREATE_FLAVOR, VCREATESIZE, &p, vpp);
    if (err)
        return err;
    ++g_created;
    // Recorded only after vnode_create succeeded. After an error the old pair stays, and its
    // identity check simply fails again next time.
    node->vp = *vpp;
    node->vid = vnode_vid(*vpp);
    return 0;
}

int stressLookup(vnop_lookup_args* a)
{
    auto* sm = static_cast<StressMount*>(vfs_fsprivate(vnode_mount(a->a_dvp)));
    const std::string name(a->a_cnp->cn_nameptr, a->a_cnp->cn_namelen);
    for (int i = 0; i < kFiles; ++i)
        if (name == "f" + std::to_string(i))
            return nodeVnode(vnode_mount(a->a_dvp), &sm->files[i], a->a_vpp);
    return ENOENT;
}

int stressRead(vnop_read_args* a)
{
    auto* n = static_cast<StressNode*>(vnode_fsnode(a->a_vp));
    if (n->dir)
        return EISDIR;
    // At or past the end nothing is moved and 0 is returned, which a reader sees as an unchanged
    // residual. This also keeps the subtraction below from going negative.
    const off_t off = uio_offset(a->a_uio);
    if (off >= static_cast<off_t>(n->text.size()))
        return 0;
    return uiomove(n->text.data() + off, static_cast<int>(n->text.size() - off), a->a_uio);
}

int stressGetattr(vnop_getattr_args* a)
{
    auto* n = static_cast<StressNode*>(vnode_fsnode(a->a_vp));
    VATTR_RETURN(a->a_vap, va_data_size, n->text.size());
    return 0;
}

int stressInactive(vnop_inactive_args* a)
{
    // Every last release asks for the vnode to be recycled, so lookups keep meeting vnodes that
    // are on their way out and have to replace them.
    vnode_recycle(a->a_vp);
    return 0;
}

int stressReclaim(vnop_reclaim_args* a)
{
    auto* n = static_cast<StressNode*>(vnode_fsnode(a->a_vp));
    {
        std::lock_guard<std::mutex> g(n->lock);
        // A lookup may already have stored a newer vnode for this node, once the identity of the
        // old one stopped working. Clearing without this comparison would forget the newer one.
        if (n->vp == a->a_vp)
            n->vp = nullptr;
    }
    ++g_reclaimed;
    vnode_clearfsnode(a->a_vp);
    vnode_removefsref(a->a_vp);
    return 0;
}

vnodeopv_entry_desc stressfs_entries[] = {
    {&vnop_default_desc, vn_default_error},
    VNOP_ENTRY(lookup, stressLookup),
    VNOP_ENTRY(read, stressRead),
    VNOP_ENTRY(getattr, stressGetattr),
    VNOP_ENTRY(inactive, stressInactive),
    VNOP_ENTRY(reclaim, stressReclaim),
    {nullptr, nullptr},
};
// Registration fills stressfs_vnodeop_p through this descriptor, so nodeVnode can make vnodes only
// after vfs_fsadd has run.
vnodeopv_desc stressfs_opv = {&stressfs_vnodeop_p, stressfs_entries};
vnodeopv_desc* stressfs_opvs[] = {&stressfs_opv};

int stressMount(mount_t mp, vnode_t, user_addr_t, vfs_context_t)
{
    // The text of file 3, for example, is "file 3" and 300 letters. The longest, file 7, has 6 +
    // 700 = 706 bytes and still fits a worker's 1024-byte buffer.
    auto* sm = new StressMount;
    sm->root.dir = true;
    for (int i = 0; i < kFiles; ++i)
        sm->files[i].text = "file " + std::to_string(i) + std::string(static_cast<size_t>(i) * 100, 'x');
    vfs_setfsprivate(mp, sm);
    vfs_setflags(mp, MNT_RDONLY | MNT_LOCAL);
    return 0;
}

int stressRoot(mount_t mp, vnode_t* vpp, vfs_context_t)
{
    return nodeVnode(mp, &static_cast<StressMount*>(vfs_fsprivate(mp))->root, vpp);
}

int stressUnmount(mount_t mp, int flags, vfs_context_t)
{
    // The flush has to come before the delete, since reclaims still use the nodes inside the mount
    // object. If a vnode is in use and the unmount is not forced, the error leaves the mount as it
    // was.
    const int err = vflush(mp, nullptr, (flags & MNT_FORCE) ? FORCECLOSE : 0);
    if (err)
        return err;
    delete static_cast<StressMount*>(vfs_fsprivate(mp));
    vfs_setfsprivate(mp, nullptr);
    return 0;
}

vfsops stressfs_vfsops = {stressMount, nullptr, stressUnmount, stressRoot, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One worker's round: root, a lookup, a read checked against the file's text, attributes, and now
// and then a use reference or a recycle. Errors are counted, not fatal: a forced unmount may end
// any of them.
struct Worker {
    mount_t mp;
    unsigned seed;
    std::atomic<bool>* stop;
    int rounds;
    // Plain integers are enough for the two counters: only the worker's own thread changes them,
    // and the test reads them after the join.
    int wrongBytes = 0;
    int done = 0;

    void run()
    {
        // Each worker has its own generator with a fixed seed, so its sequence of files and
        // actions is the same in every run; only the interleaving varies.
        std::mt19937 rng(seed);
        vfs_context_t ctx = vfs_context_current();
        for (int r = 0; r < rounds && !*stop; ++r) {
            vnode_t root = nullptr;
            if (VFS_ROOT(mp, &root, ctx) != 0)
                continue;
            const int i = static_cast<int>(rng() % kFiles);
            std::string name = "f" + std::to_string(i);
            componentname cn;
            cn.cn_nameptr = &name[0];
            cn.cn_namelen = static_cast<int>(name.size());
            cn.cn_flags = ISLASTCN;
            vnode_t vp = nullptr;
            const int err = VNOP_LOOKUP(root, &vp, &cn, ctx);
            // The root goes back before the lookup's result is looked at, so the early continue
            // does not leak a reference.
            vnode_put(root);
            if (err)
                continue;
            char buf[1024];
            uio_t u = uio_create(1, 0, UIO_SYSSPACE, UIO_READ);
            uio_addiov(u, CAST_USER_ADDR_T(buf), sizeof buf);
            if (VNOP_READ(vp, u, 0, ctx) == 0) {
                const std::string expected = "file " + std::to_string(i);
                // Comparing the first 6 bytes is enough to tell the files apart, because the digit
                // is the sixth.
                if (std::memcmp(buf, expected.data(), expected.size()) != 0)
                    ++wrongBytes;
            }
            uio_free(u);
            vnode_attr va;
            VATTR_INIT(&va);
            VATTR_WANTED(&va, va_data_size);
            VNOP_GETATTR(vp, &va, ctx);
            // One round in eight takes and drops a use reference, and one in eight asks for
            // recycling while this thread, and perhaps others, still hold the vnode.
            switch (rng() % 8) {
            case 0:
                if (vnode_ref(vp) == 0)
                    vnode_rele(vp);
                break;
            case 1:
                vnode_recycle(vp);
                break;
            default:
                break;
            }
            // Returns the reference that the lookup gave. One left behind would make the unforced
            // unmount at the end of the test fail.
            vnode_put(vp);
            ++done;
        }
    }
};

class VfsStress : public KernTest {
protected:
    void SetUp() override
    {
        KernTest::SetUp();
        vfs_fsentry fe = {};
        fe.vfe_vfsops = &stressfs_vfsops;
        fe.vfe_vopcnt = 1;
        fe.vfe_opvdescs = stressfs_opvs;
        std::strcpy(fe.vfe_fsname, "stressfs");
        fe.vfe_flags = VFS_TBLTHREADSAFE | VFS_TBLNOTYPENUM | VFS_TBLLOCALVOL;
        ASSERT_EQ(vfs_fsadd(&fe, &table), 0);
        // The counters are global and keep the values of the test before, so they restart here.
        g_created = 0;
        g_reclaimed = 0;
    }
    void TearDown() override
    {
        // Removal succeeds only when no volume of this type is mounted, so each test has to
        // unmount before it ends.
        EXPECT_EQ(vfs_fsremove(table), 0);
        KernTest::TearDown();
    }
    mount_t mountIt()
    {
        mount_t mp = nullptr;
        EXPECT_EQ(kern_vfs_mount("stressfs", nullptr, "/Volumes/STRESS", MNT_RDONLY, 0, nullptr, &mp), 0);
        return mp;
    }
    vfstable_t table = nullptr;
};

TEST_F(VfsStress, ManyThreadsLookUpReadAndReleaseThenTheVolumeUnmounts)
{
    mount_t mp = mountIt();
    ASSERT_NE(mp, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    // Sized once, before the threads start: each thread holds a reference to its element, and
    // growing the vector would move them.
    std::vector<Worker> workers(kThreads);
    for (int t = 0; t < kThreads; ++t)
        workers[t] = Worker{mp, static_cast<unsigned>(t + 1), &stop, 40};
    for (auto& w : workers)
        threads.emplace_back([&w] { w.run(); });
    for (auto& t : threads)
        t.join();
    int done = 0, wrong = 0;
    for (const auto& w : workers) {
        done += w.done;
        wrong += w.wrongBytes;
    }
    // Nothing is unmounted while the workers run, so no round may skip: 256 * 40 = 10240.
    EXPECT_EQ(done, kThreads * 40) << "every round ends in a read of a live vnode";
    EXPECT_EQ(wrong, 0);
    // Every reference was given back: the volume unmounts without force and every vnode made
    // was reclaimed once.
    EXPECT_EQ(kern_vfs_unmount(mp, 0, nullptr), 0);
    EXPECT_EQ(g_reclaimed.load(), g_created.load());
    EXPECT_TRUE(kern_vfs_mounts().empty());
}

// Every thread holds a file's vnode and reads it over and over while the volume is unmounted by
// force: reclaims wait for running reads, later reads fail with EBADF, nothing is torn.
TEST_F(VfsStress, AForcedUnmountUnderThreadsThatReadHeldVnodes)
{
    mount_t mp = mountIt();
    ASSERT_NE(mp, nullptr);
    vfs_context_t ctx = vfs_context_current();
    vnode_t root = nullptr;
    ASSERT_EQ(VFS_ROOT(mp, &root, ctx), 0);
    std::vector<vnode_t> held(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        std::string name = "f" + std::to_string(t % kFiles);
        componentname cn;
        cn.cn_nameptr = &name[0];
        cn.cn_namelen = static_cast<int>(name.size());
        cn.cn_flags = ISLASTCN;
        ASSERT_EQ(VNOP_LOOKUP(root, &held[t], &cn, ctx), 0);
        // The use reference keeps the vnode itself in existence, and the I/O reference is then
        // dropped. Each read must therefore get a new I/O reference, which is where a reclaimed
        // vnode can refuse.
        ASSERT_EQ(vnode_ref(held[t]), 0);
        vnode_put(held[t]);
    }
    vnode_put(root);
    std::atomic<int> reading{0}, wrong{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string expected = "file " + std::to_string(t % kFiles);
            ++reading;
            while (!stop) {
                // Failure shows up either here, when the vnode gives no more references, or as an
                // error from the read below. Both add to failed.
                if (vnode_get(held[t]) != 0) {
                    ++failed;
                    continue;
                }
                char buf[64] = {};
                uio_t u = uio_create(1, 0, UIO_SYSSPACE, UIO_READ);
                uio_addiov(u, CAST_USER_ADDR_T(buf), sizeof buf);
                const int err = VNOP_READ(held[t], u, 0, vfs_context_current());
                uio_free(u);
                if (err == 0 && std::memcmp(buf, expected.data(), expected.size()) != 0)
                    ++wrong;
                else if (err)
                    ++failed;
                vnode_put(held[t]);
            }
        });
    // The unmount starts only when all 256 threads have begun, so that it meets reads in progress.
    while (reading.load() < kThreads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kern_vfs_unmount(mp, MNT_FORCE, nullptr), 0);
    // Taken after the unmount has returned; the count must grow beyond it while the threads run
    // on, which shows that dead vnodes go on refusing.
    const int failedAtUnmount = failed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(failed.load(), failedAtUnmount) << "reads of reclaimed vnodes fail";
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_reclaimed.load(), g_created.load());
    // Released only after the join, because the threads use the held pointers until they stop.
    for (vnode_t vp : held)
        vnode_rele(vp); // the last reference frees a dead vnode
    EXPECT_TRUE(kern_vfs_mounts().empty());
}

} // namespace
