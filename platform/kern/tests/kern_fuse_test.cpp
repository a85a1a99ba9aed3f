// A small file system served through FUSE on a host directory (root and /dev/fuse needed).
#include "kern_fuse.h"
#include "kern_locks.h"
#include "kern_test_util.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

namespace {

// --- The file system --------------------------------------------------------------------------

// Files by name. "twin-a" and "twin-b" are one object (file id 102) whose every lookup makes a
// new vnode; the others keep one vnode. "gate" blocks in open and "slow" in read until let go
// (or interrupted). The "e-*" names fail their lookup with the kernel-internal results.
struct FsNode {
    const char* name;
    uint64_t fileid;
    bool dir;
    vnode_t vp = NULLVP;
    uint32_t vid = 0;
};
FsNode g_nodes[] = {
    {"", 2, true},        {"data.bin", 100, false}, {"whoami", 101, false}, {"twin-a", 102, false},
    {"twin-b", 102, false}, {"gate", 103, false},   {"slow", 104, false},
};
const size_t kDataSize = 3 * 1024 * 1024 + 123;
const unsigned long kSystemIoctl = 0x40047107;  // the system's _IOR('q', 7, uint32_t)
const unsigned long kLinuxIoctl = _IOR('q', 7, uint32_t);

char dataByte(size_t i)
{
    return static_cast<char>((i * 7) ^ (i >> 12));
}

// One vnode of a twin: a copy of the twin's node with the vnode's creation number.
struct TwinVnode : FsNode {
    int seq;
};

lck_grp_t* g_grp;
lck_mtx_t* g_lock;              // guards the fields below and each node's vp/vid
bool g_gateOpen, g_slowOpen, g_closeOpen, g_dying, g_refuseUnmount;
int g_gateWaiting, g_slowWaiting, g_closeWaiting, g_twinVnodes;
std::atomic<unsigned long> g_lastIoctl;
std::atomic<long long> g_largestRead;
std::function<void()> g_duringUnmount;  // runs inside the volume's unmount
VOPFUNC* fusetest_vnodeop_p = nullptr;

FsNode* nodeOf(vnode_t vp)
{
    return static_cast<FsNode*>(vnode_fsnode(vp));
}

// The padded texts keep a fixed size: reads through the page cache stop at the file size.
std::string padded(const std::string& text)
{
    return (text + std::string(16, ' ')).substr(0, 16);
}

int vnodeFor(mount_t mp, FsNode* n, vnode_t* vpp)
{
    bool twin = n->fileid == 102;
    lck_mtx_lock(g_lock);
    if (!twin && n->vp && vnode_getwithvid(n->vp, n->vid) == 0) {
        *vpp = n->vp;
        lck_mtx_unlock(g_lock);
        return 0;
    }
    vnode_fsparam p;
    p.vnfs_mp = mp;
    p.vnfs_vtype = n->dir ? VDIR : VREG;
    p.vnfs_str = "fusetest";
    p.vnfs_fsnode = twin ? static_cast<void*>(new TwinVnode{*n, ++g_twinVnodes}) : n;
    p.vnfs_vops = fusetest_vnodeop_p;
    p.vnfs_markroot = n->dir;
    p.vnfs_flags = VNFS_NOCACHE | VNFS_CANTCACHE | VNFS_ADDFSREF;
    int err = vnode_create(VNCREATE_FLAVOR, VCREATESIZE, &p, vpp);
    if (!err && !twin) {
        n->vp = *vpp;
        n->vid = vnode_vid(*vpp);
    }
    lck_mtx_unlock(g_lock);
    return err;
}

int fsLookup(vnop_lookup_args* a)
{
    std::string name(a->a_cnp->cn_nameptr, a->a_cnp->cn_namelen);
    static const std::map<std::string, int> failures = {
        {"e-justreturn", EJUSTRETURN}, {"e-restart", ERESTART}, {"e-600", 600}};
    auto f = failures.find(name);
    if (f != failures.end())
        return f->second;
    for (auto& n : g_nodes)
        if (!n.dir && name == n.name)
            return vnodeFor(vnode_mount(a->a_dvp), &n, a->a_vpp);
    return ENOENT;
}

int fsGetattr(vnop_getattr_args* a)
{
    FsNode* n = nodeOf(a->a_vp);
    VATTR_RETURN(a->a_vap, va_fileid, n->fileid);
    VATTR_RETURN(a->a_vap, va_type, n->dir ? VDIR : VREG);
    VATTR_RETURN(a->a_vap, va_mode, n->dir ? 0555 : 0444);
    VATTR_RETURN(a->a_vap, va_data_size, n->fileid == 100 ? kDataSize : (n->dir ? 0 : 16));
    return 0;
}

// Sleeps interruptibly until `open` is set or the volume goes.
int waitFor(bool* open, int* waiting)
{
    lck_mtx_lock(g_lock);
    ++*waiting;
    int err = 0;
    while (!*open && !g_dying && !err)
        err = msleep(open, g_lock, PCATCH, "fusetest", nullptr);
    --*waiting;
    lck_mtx_unlock(g_lock);
    return err ? err : (g_dying ? ENXIO : 0);
}

int fsOpen(vnop_open_args* a)
{
    return nodeOf(a->a_vp)->fileid == 103 ? waitFor(&g_gateOpen, &g_gateWaiting) : 0;
}

// A descriptor of a file of the volume that the next close closes once it may go on, as closing a
// virtual file has the agent close the recording behind it; -1: none.
std::atomic<int> g_closeAlsoCloses{-1};

int fsClose(vnop_close_args*)
{
    const int err = waitFor(&g_closeOpen, &g_closeWaiting);
    const int other = g_closeAlsoCloses.exchange(-1);
    if (other >= 0)
        ::close(other);
    return err;
}

int fsRead(vnop_read_args* a)
{
    FsNode* n = nodeOf(a->a_vp);
    std::string text;
    off_t off = uio_offset(a->a_uio);
    switch (n->fileid) {
    case 100: {
        g_largestRead = std::max<long long>(g_largestRead, uio_resid(a->a_uio));
        if (off >= static_cast<off_t>(kDataSize))
            return 0;
        size_t len = std::min<size_t>(kDataSize - off, uio_resid(a->a_uio));
        std::string part(len, '\0');
        for (size_t i = 0; i < len; ++i)
            part[i] = dataByte(off + i);
        return uiomove(part.data(), static_cast<int>(len), a->a_uio);
    }
    case 101:
        text = padded(std::to_string(vfs_context_pid(a->a_context)));
        break;
    case 102:
        text = padded("vnode " + std::to_string(static_cast<TwinVnode*>(n)->seq));
        break;
    case 104:
        if (int err = waitFor(&g_slowOpen, &g_slowWaiting))
            return err;
        text = padded("late");
        break;
    default:
        return EISDIR;
    }
    if (off >= static_cast<off_t>(text.size()))
        return 0;
    return uiomove(text.data() + off, static_cast<int>(text.size() - off), a->a_uio);
}

// Classic entries: 32-bit number, record length, type, name length, name and NUL.
int fsReaddir(vnop_readdir_args* a)
{
    off_t index = uio_offset(a->a_uio);
    std::vector<std::pair<std::string, uint64_t>> all = {{".", 2}, {"..", 2}};
    for (auto& n : g_nodes)
        if (!n.dir)
            all.push_back({n.name, n.fileid});
    int count = 0;
    for (; index < static_cast<off_t>(all.size()); ++index) {
        const auto& e = all[index];
        uint16_t reclen = static_cast<uint16_t>(8 + ((e.first.size() + 4) & ~3u));
        if (uio_resid(a->a_uio) < reclen)
            break;
        char rec[300] = {};
        uint32_t ino = static_cast<uint32_t>(e.second);
        std::memcpy(rec, &ino, 4);
        std::memcpy(rec + 4, &reclen, 2);
        rec[6] = static_cast<char>(index < 2 ? DT_DIR : DT_REG);
        rec[7] = static_cast<char>(e.first.size());
        std::memcpy(rec + 8, e.first.c_str(), e.first.size());
        int err = uiomove(rec, reclen, a->a_uio);
        if (err)
            return err;
        ++count;
    }
    uio_setoffset(a->a_uio, index);
    *a->a_eofflag = index >= static_cast<off_t>(all.size());
    *a->a_numdirent = count;
    return 0;
}

int fsIoctl(vnop_ioctl_args* a)
{
    g_lastIoctl = a->a_command;
    if (a->a_command != kSystemIoctl || !vnode_isvroot(a->a_vp))
        return ENOTTY;
    uint32_t answer = 0xC0FFEE;
    std::memcpy(a->a_data, &answer, sizeof answer);
    return 0;
}

int fsReclaim(vnop_reclaim_args* a)
{
    lck_mtx_lock(g_lock);
    FsNode* n = nodeOf(a->a_vp);
    if (n->fileid == 102)
        delete static_cast<TwinVnode*>(n);
    else if (n->vp == a->a_vp)
        n->vp = NULLVP;
    lck_mtx_unlock(g_lock);
    vnode_clearfsnode(a->a_vp);
    vnode_removefsref(a->a_vp);
    return 0;
}

vnodeopv_entry_desc fusetest_entries[] = {
    {&vnop_default_desc, vn_default_error},
    VNOP_ENTRY(lookup, fsLookup),
    VNOP_ENTRY(getattr, fsGetattr),
    VNOP_ENTRY(open, fsOpen),
    VNOP_ENTRY(close, fsClose),
    VNOP_ENTRY(read, fsRead),
    VNOP_ENTRY(readdir, fsReaddir),
    VNOP_ENTRY(ioctl, fsIoctl),
    VNOP_ENTRY(reclaim, fsReclaim),
    {nullptr, nullptr},
};
vnodeopv_desc fusetest_opv = {&fusetest_vnodeop_p, fusetest_entries};
vnodeopv_desc* fusetest_opvs[] = {&fusetest_opv};

int fsMount(mount_t mp, vnode_t, user_addr_t, vfs_context_t)
{
    vfs_setflags(mp, MNT_RDONLY | MNT_LOCAL);
    return 0;
}

int fsUnmount(mount_t mp, int flags, vfs_context_t)
{
    if (g_refuseUnmount)
        return EBUSY;
    // Like a volume whose closes talk to an agent: a close still running refuses an unforced
    // unmount.
    lck_mtx_lock(g_lock);
    bool closing = g_closeWaiting > 0;
    lck_mtx_unlock(g_lock);
    if (closing && !(flags & MNT_FORCE))
        return EBUSY;
    if (g_duringUnmount)
        g_duringUnmount();
    if (flags & MNT_FORCE) {
        lck_mtx_lock(g_lock);
        g_dying = true;
        wakeup(&g_gateOpen);
        wakeup(&g_slowOpen);
        lck_mtx_unlock(g_lock);
    }
    // Linux found the mount idle; what the session still holds for the kernel's cached names
    // goes by force.
    return vflush(mp, nullptr, FORCECLOSE);
}

int fsRoot(mount_t mp, vnode_t* vpp, vfs_context_t)
{
    return vnodeFor(mp, &g_nodes[0], vpp);
}

int fsGetattrVolume(mount_t, vfs_attr* va, vfs_context_t)
{
    VFSATTR_RETURN(va, f_bsize, 2048u);
    VFSATTR_RETURN(va, f_blocks, 1000u);
    VFSATTR_RETURN(va, f_bfree, 10u);
    VFSATTR_RETURN(va, f_bavail, 10u);
    VFSATTR_RETURN(va, f_files, 7u);
    VFSATTR_RETURN(va, f_ffree, 0u);
    return 0;
}

vfsops fusetest_vfsops = {fsMount, nullptr, fsUnmount, fsRoot,  nullptr, fsGetattrVolume, nullptr,
                          nullptr, nullptr, nullptr,   nullptr, nullptr, nullptr};

// --- Host side helpers ------------------------------------------------------------------------

// The line of `dir` in the mount table (which writes a blank as \040), or "".
std::string mountLine(const std::string& dir)
{
    std::string written;
    for (char c : dir)
        written += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + written + " ") != std::string::npos)
            return line;
    return "";
}

bool mounted(const std::string& dir)
{
    return !mountLine(dir).empty();
}

// Waits for a child's exit for up to `seconds`; -1 (and kills it) when it did not end.
int waitChild(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

void onSignal(int) {}

// Waits up to 30 s for `pred` (a failed wait fails the test instead of hanging with a mount).
template <class Pred>
bool within(Pred pred)
{
    for (int i = 0; i < 3000; ++i) {
        if (pred())
            return true;
        usleep(10000);
    }
    return pred();
}

class Fuse : public KernTest {
protected:
    static constexpr unsigned kMaxWorkers = 32;
    void SetUp() override
    {
        KernTest::SetUp();
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/fuse";
        g_grp = lck_grp_alloc_init("fusetest", nullptr);
        g_lock = lck_mtx_alloc_init(g_grp, nullptr);
        g_gateOpen = g_slowOpen = g_dying = g_refuseUnmount = false;
        g_closeOpen = true;
        g_gateWaiting = g_slowWaiting = g_closeWaiting = g_twinVnodes = 0;
        g_largestRead = 0;
        g_duringUnmount = nullptr;
        vfs_fsentry fe = {};
        fe.vfe_vfsops = &fusetest_vfsops;
        fe.vfe_vopcnt = 1;
        fe.vfe_opvdescs = fusetest_opvs;
        std::strcpy(fe.vfe_fsname, "fusetest");
        fe.vfe_flags = VFS_TBLTHREADSAFE | VFS_TBLNOTYPENUM | VFS_TBLLOCALVOL;
        ASSERT_EQ(vfs_fsadd(&fe, &table), 0);
        ASSERT_EQ(kern_vfs_mount("fusetest", "", "/Volumes/T", MNT_RDONLY, 0, nullptr, &mp), 0);
        dir = tmp.path + "/card mnt"; // a blank, as in the volume of a second card of one label
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        opt.mountpoint = dir;
        opt.fsname = "/dev/disk9";
        opt.subtype = "fusetest";
        opt.noKeepCacheNames = {"WhoAmI", "twin-a", "twin-b"};  // names match in any case
        opt.minWorkers = 8;
        opt.maxWorkers = kMaxWorkers;
        opt.workerIdleMs = 200;
        opt.controlCode = [](unsigned long c) { return c == kLinuxIoctl ? kSystemIoctl : c; };
        opt.ownThread = [this](pid_t pid) {
            std::lock_guard<std::mutex> lk(ownMutex);
            asked.insert(pid);
            return pid == ownPid;
        };
        opt.endedFromOutside = [this] { ++endedOutside; };
        ASSERT_EQ(kern_fuse_start(mp, opt, &session), 0);
        ASSERT_EQ(kern_fuse_mount(session), mp);
        ASSERT_TRUE(mounted(dir));
    }
    void TearDown() override
    {
        if (g_lock) {
            letGo();
            for (auto& t : threads)
                t.join();
            if (session) {
                EXPECT_EQ(kern_fuse_unmount(session, MNT_FORCE, nullptr), 0);
            }
            if (mounted(dir))
                syscall(SYS_umount2, dir.c_str(), 2 /* detach */);
            if (table) {
                EXPECT_EQ(vfs_fsremove(table), 0);
            }
            lck_mtx_free(g_lock, g_grp);
            lck_grp_free(g_grp);
            g_lock = nullptr;
        }
        KernTest::TearDown();
    }
    void letGo()
    {
        lck_mtx_lock(g_lock);
        g_gateOpen = g_slowOpen = g_closeOpen = true;
        g_refuseUnmount = false;
        wakeup(&g_gateOpen);
        wakeup(&g_slowOpen);
        wakeup(&g_closeOpen);
        lck_mtx_unlock(g_lock);
    }
    static int waiting(int* counter)
    {
        lck_mtx_lock(g_lock);
        int n = *counter;
        lck_mtx_unlock(g_lock);
        return n;
    }
    int unmount(int flags)
    {
        int err = kern_fuse_unmount(session, flags, nullptr);
        if (err == 0)
            session = nullptr;
        return err;
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Forks the process of its own: it is known as such (ownPid) before it runs `body`, and exits
    // with body's result.
    void startOwnChild(const std::function<int()>& body, pid_t* child)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        *child = fork();
        if (*child == 0) {
            qxtest::DieWithParent(getppid());
            char go;
            if (read(fds[0], &go, 1) != 1)
                _exit(3);
            _exit(body());
        }
        close(fds[0]);
        ownPid = *child;
        ASSERT_EQ(write(fds[1], "g", 1), 1);
        close(fds[1]);
    }
    // Closes data.bin with its close held up, lets the close go on 200 ms later and unmounts
    // meanwhile: the unmount waits and succeeds.
    void unmountWhileACloseIsHeldUp()
    {
        lck_mtx_lock(g_lock);
        g_closeOpen = false;
        lck_mtx_unlock(g_lock);
        int fd = open(path("data.bin").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_TRUE(within([] { return waiting(&g_closeWaiting) == 1; }));
        std::thread opener([] {
            usleep(200000);
            lck_mtx_lock(g_lock);
            g_closeOpen = true;
            wakeup(&g_closeOpen);
            lck_mtx_unlock(g_lock);
        });
        EXPECT_EQ(unmount(0), 0);
        opener.join();
        EXPECT_FALSE(mounted(dir));
    }
    std::string readAll(const std::string& name, int flags = 0)
    {
        int fd = open(path(name).c_str(), O_RDONLY | flags);
        if (fd < 0)
            return "open failed: " + std::string(strerror(errno));
        std::string s;
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        close(fd);
        return s;
    }

    qxtest::TempDir tmp{"qxfuse"};
    std::string dir;
    vfstable_t table = nullptr;
    mount_t mp = nullptr;
    kern_fuse_options opt;
    kern_fuse_session* session = nullptr;
    std::vector<std::thread> threads;
    std::mutex ownMutex;
    std::set<pid_t> asked;  // guarded by ownMutex
    std::atomic<pid_t> ownPid{-1};
    std::atomic<int> endedOutside{0};
};

// --- Tests ------------------------------------------------------------------------------------

TEST_F(Fuse, ListsStatsAndReportsTheVolume)
{
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        names.insert(e->d_name);
    closedir(d);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "data.bin", "whoami", "twin-a", "twin-b",
                                             "gate", "slow"}));

    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, 2u);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat(path("data.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, 100u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kDataSize);
    EXPECT_EQ(stat(path("missing").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);

    struct statvfs vs;
    ASSERT_EQ(statvfs(dir.c_str(), &vs), 0);
    EXPECT_EQ(vs.f_bsize, 2048u);
    EXPECT_EQ(vs.f_blocks, 1000u);
    EXPECT_EQ(vs.f_bfree, 10u);
    EXPECT_EQ(vs.f_files, 7u);
    EXPECT_EQ(vs.f_namemax, 255u);
    EXPECT_TRUE(vs.f_flag & ST_RDONLY);

    std::string line = mountLine(dir);
    EXPECT_NE(line.find(" - fuse.fusetest /dev/disk9 "), std::string::npos) << line;
    std::istringstream f(line);
    std::string id, parent, dev;
    f >> id >> parent >> dev;
    EXPECT_EQ(readFile("/sys/class/bdi/" + dev + "/read_ahead_kb"), "4096\n");
}

TEST_F(Fuse, StartRefusesBadArguments)
{
    kern_fuse_options bad = opt;
    kern_fuse_session* s = nullptr;
    struct Case {
        mount_t mp;
        std::string mountpoint;
        int err;
    } cases[] = {
        {nullptr, dir, EINVAL},
        {mp, "", EINVAL},
        {mp, tmp.path + "/none", ENOENT},
        {mp, path("data.bin"), ENOTDIR},  // a file, inside the served volume
    };
    for (const Case& c : cases) {
        bad.mountpoint = c.mountpoint;
        EXPECT_EQ(kern_fuse_start(c.mp, bad, &s), c.err) << c.mountpoint;
        EXPECT_EQ(s, nullptr);
    }
}

TEST_F(Fuse, ReadsAndMapsTheFileData)
{
    std::string want(kDataSize, '\0');
    for (size_t i = 0; i < kDataSize; ++i)
        want[i] = dataByte(i);
    EXPECT_TRUE(readAll("data.bin") == want);
    EXPECT_EQ(g_largestRead.load(), 1024 * 1024) << "read-ahead brings 1 MiB requests";

    int fd = open(path("data.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[100];
    ASSERT_EQ(pread(fd, buf, sizeof buf, 2000001), 100);
    EXPECT_EQ(std::string(buf, 100), want.substr(2000001, 100));
    for (int flags : {MAP_SHARED, MAP_PRIVATE}) {
        void* m = mmap(nullptr, kDataSize, PROT_READ, flags, fd, 0);
        ASSERT_NE(m, MAP_FAILED);
        EXPECT_EQ(std::memcmp(m, want.data(), kDataSize), 0) << flags;
        munmap(m, kDataSize);
    }
    close(fd);
}

TEST_F(Fuse, AnObjectKeepsOneNodeAndItsFirstVnode)
{
    struct stat a, b;
    ASSERT_EQ(stat(path("twin-a").c_str(), &a), 0);
    ASSERT_EQ(stat(path("twin-b").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, 102u);
    EXPECT_EQ(b.st_ino, 102u);
    EXPECT_GE(waiting(&g_twinVnodes), 2);  // both lookups made a vnode
    // Both names reach the first lookup's vnode.
    EXPECT_EQ(readAll("twin-b"), padded("vnode 1"));
    EXPECT_EQ(readAll("twin-a"), padded("vnode 1"));
}

TEST_F(Fuse, OperationsRunAsTheCallingProcess)
{
    // A thread of this process: its thread id maps to the process id.
    std::string fromThread;
    std::thread([&] { fromThread = readAll("whoami"); }).join();
    EXPECT_EQ(fromThread, padded(std::to_string(getpid())));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string whoami = path("whoami");
    pid_t child = fork();
    if (child == 0) {
        qxtest::DieWithParent(getppid());
        char buf[32] = {};
        int fd = open(whoami.c_str(), O_RDONLY);
        ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        if (n > 0 && write(fds[1], buf, static_cast<size_t>(n)) != n)
            _exit(2);
        _exit(n > 0 ? 0 : 1);
    }
    close(fds[1]);
    EXPECT_EQ(waitChild(child, 30), 0);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), padded(std::to_string(child)));
}

TEST_F(Fuse, InterruptedBlockingReadEndsWithEintr)
{
    std::string slow = path("slow");
    pid_t child = fork();
    if (child == 0) {
        qxtest::DieWithParent(getppid());
        struct sigaction sa = {};
        sa.sa_handler = onSignal;  // no SA_RESTART
        sigaction(SIGUSR1, &sa, nullptr);
        int fd = open(slow.c_str(), O_RDONLY | O_DIRECT);
        if (fd < 0)
            _exit(200);
        alignas(4096) static char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        _exit(n < 0 ? errno : 100);
    }
    ASSERT_TRUE(within([] { return waiting(&g_slowWaiting) == 1; }));
    kill(child, SIGUSR1);
    EXPECT_EQ(waitChild(child, 30), EINTR);
    ASSERT_TRUE(within([] { return waiting(&g_slowWaiting) == 0; }));
}

TEST_F(Fuse, KernelInternalResultsBecomeCallerErrnos)
{
    struct Case {
        const char* name;
        int err;
    } cases[] = {{"e-justreturn", ENOENT}, {"e-restart", EINTR}, {"e-600", EIO}, {"nothing", ENOENT}};
    for (const Case& c : cases) {
        struct stat st;
        errno = 0;
        EXPECT_EQ(stat(path(c.name).c_str(), &st), -1) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
}

TEST_F(Fuse, RootIoctlsArriveWithTheSystemsCodes)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    uint32_t answer = 0;
    EXPECT_EQ(ioctl(fd, kLinuxIoctl, &answer), 0) << strerror(errno);
    EXPECT_EQ(answer, 0xC0FFEEu);
    EXPECT_EQ(g_lastIoctl.load(), kSystemIoctl);
    EXPECT_EQ(ioctl(fd, _IOR('q', 8, uint32_t), &answer), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(g_lastIoctl.load(), static_cast<unsigned long>(_IOR('q', 8, uint32_t)));
    close(fd);
}

TEST_F(Fuse, WritesAreRefused)
{
    std::string file = path("data.bin"), fresh = path("fresh");
    errno = 0;
    EXPECT_EQ(open(file.c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(open(file.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(open(fresh.c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(mkdir(fresh.c_str(), 0755), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(unlink(file.c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(rename(file.c_str(), fresh.c_str()), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(truncate(file.c_str(), 0), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(chmod(file.c_str(), 0777), -1);
    EXPECT_EQ(errno, EROFS);
}

// 300 callers blocked in their opens take the pool's threads up to its bound and the rest wait
// their turn; the process of its own still gets through. Once they are let go every open
// succeeds, and the idle threads end.
TEST_F(Fuse, BlockedCallersDoNotHoldUpAProcessOfItsOwn)
{
    const int kBlocked = 300;
    std::atomic<int> opened{0};
    for (int i = 0; i < kBlocked; ++i)
        threads.emplace_back([&] {
            int fd = open(path("gate").c_str(), O_RDONLY);
            if (fd >= 0) {
                ++opened;
                close(fd);
            }
        });
    ASSERT_TRUE(within([&] { return waiting(&g_gateWaiting) == int(kMaxWorkers); }));
    EXPECT_LE(kern_fuse_worker_threads(session), 3 * kMaxWorkers);  // each pool within its bound

    std::string data = path("data.bin");
    pid_t child = -1;
    ASSERT_NO_FATAL_FAILURE(startOwnChild(
        [&] {
            char buf[4];
            int fd = open(data.c_str(), O_RDONLY);
            return fd >= 0 && read(fd, buf, sizeof buf) == 4 ? 0 : 1;
        },
        &child));
    EXPECT_EQ(waitChild(child, 30), 0);
    {
        std::lock_guard<std::mutex> lk(ownMutex);
        EXPECT_TRUE(asked.count(child));
    }
    EXPECT_EQ(waiting(&g_gateWaiting), int(kMaxWorkers));  // still all blocked meanwhile
    letGo();
    for (auto& t : threads)
        t.join();
    threads.clear();
    EXPECT_EQ(opened.load(), kBlocked);
    // Idle again: down to the smallest pools (8, and 1 each for the own and the lock pool).
    EXPECT_TRUE(within([&] { return kern_fuse_worker_threads(session) == 10; }))
        << kern_fuse_worker_threads(session) << " threads";
}

// With the pool full of blocked callers, another caller looks up a name: Linux holds the folder's
// lock until the answer. The process of its own then looks up a name in the same folder, and
// must not wait behind the crowd for that lock.
TEST_F(Fuse, ALookupOfACallerBehindTheCrowdDoesNotHoldTheFolderFromAProcessOfItsOwn)
{
    const int kBlocked = int(kMaxWorkers) + 8;
    for (int i = 0; i < kBlocked; ++i)
        threads.emplace_back([&] {
            int fd = open(path("gate").c_str(), O_RDONLY);
            if (fd >= 0)
                close(fd);
        });
    ASSERT_TRUE(within([&] { return waiting(&g_gateWaiting) == int(kMaxWorkers); }));
    std::atomic<int> looked{-1};
    std::thread caller([&] {
        struct stat st;
        looked = stat(path("no such name").c_str(), &st) == 0 ? 0 : errno;
    });
    usleep(300000);  // its lookup reaches the volume, the folder's lock held
    pid_t child = -1;
    ASSERT_NO_FATAL_FAILURE(startOwnChild(
        [&] {
            struct stat st;
            return stat(path("data.bin").c_str(), &st) == 0 ? 0 : 1;
        },
        &child));
    // Up to 30 s; a child stuck on the lock cannot even be killed before the crowd is let go.
    int status = -1;
    const bool ended = within([&] { return waitpid(child, &status, WNOHANG) == child; });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(within([&] { return looked.load() == ENOENT; })) << looked.load();
    letGo();
    if (!ended)
        waitpid(child, &status, 0);
    caller.join();
    for (auto& t : threads)
        t.join();
    threads.clear();
}

TEST_F(Fuse, UnforcedUnmountIsRefusedWhileInUse)
{
    int fd = open(path("data.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unmount(0), EBUSY);
    EXPECT_TRUE(mounted(dir));
    char c;
    EXPECT_EQ(pread(fd, &c, 1, 5), 1);  // the open file is still served
    EXPECT_EQ(c, dataByte(5));
    close(fd);

    std::string inside = dir;
    pid_t child = fork();
    if (child == 0) {
        qxtest::DieWithParent(getppid());
        if (chdir(inside.c_str()) != 0)
            _exit(1);
        pause();
        _exit(0);
    }
    // Wait until the child's working directory is inside.
    std::string cwd = "/proc/" + std::to_string(child) + "/cwd";
    ASSERT_TRUE(within([&] {
        char link[4096] = {};
        return readlink(cwd.c_str(), link, sizeof link - 1) > 0 && inside == link;
    }));
    EXPECT_EQ(unmount(0), EBUSY);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // The file system itself refuses: still mounted and served.
    g_refuseUnmount = true;
    EXPECT_EQ(unmount(0), EBUSY);
    g_refuseUnmount = false;
    EXPECT_TRUE(mounted(dir));
    struct stat st;
    EXPECT_EQ(stat(path("data.bin").c_str(), &st), 0);
    EXPECT_EQ(readAll("twin-a"), padded("vnode 1"));

    EXPECT_EQ(unmount(0), 0);
    EXPECT_FALSE(mounted(dir));
    EXPECT_EQ(endedOutside.load(), 0);
}

TEST_F(Fuse, UnforcedUnmountWaitsForAReleaseStillClosingItsVnode)
{
    // The release has taken the handle but its close has not finished: the vnode is still in
    // use, so the unmount must wait for it rather than find the volume busy.
    unmountWhileACloseIsHeldUp();
}

TEST_F(Fuse, UnforcedUnmountWaitsForACloseThatClosesAnotherFile)
{
    // Closing one file closes another of the volume, held open meanwhile: the volume is in use
    // until that close has run, so the unmount waits for it rather than give up at once.
    const int other = open(path("twin-a").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    g_closeAlsoCloses = other;
    unmountWhileACloseIsHeldUp();
    EXPECT_EQ(g_closeAlsoCloses.load(), -1);
}

TEST_F(Fuse, ANewcomerDuringTheUnmountDoesNotKeepTheHostMount)
{
    // Idle at the probe; then, while the volume unmounts, someone takes hold of the mount point
    // (an O_PATH open sends no request).
    int held = -1;
    g_duringUnmount = [&] { held = open(dir.c_str(), O_PATH); };
    EXPECT_EQ(unmount(0), 0);
    EXPECT_GE(held, 0);
    EXPECT_FALSE(mounted(dir)) << "detached";
    if (held >= 0)
        close(held);
}

TEST_F(Fuse, ForcedUnmountEndsOpenFilesAndBlockedReads)
{
    int fd = open(path("data.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string slow = path("slow");
    pid_t child = fork();
    if (child == 0) {
        qxtest::DieWithParent(getppid());
        int sfd = open(slow.c_str(), O_RDONLY | O_DIRECT);
        alignas(4096) static char buf[4096];
        _exit(sfd >= 0 && read(sfd, buf, sizeof buf) < 0 ? 0 : 1);
    }
    ASSERT_TRUE(within([] { return waiting(&g_slowWaiting) == 1; }));
    EXPECT_EQ(unmount(MNT_FORCE), 0);
    EXPECT_FALSE(mounted(dir));
    EXPECT_EQ(waitChild(child, 30), 0);
    char c;
    EXPECT_EQ(pread(fd, &c, 1, 0), -1);
    close(fd);
    EXPECT_EQ(endedOutside.load(), 0);
}

TEST_F(Fuse, UnmountFromOutsideEndsTheSession)
{
    int fd = open(path("data.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(syscall(SYS_umount2, dir.c_str(), 0), 0) << strerror(errno);
    ASSERT_TRUE(within([&] { return endedOutside.load() == 1; }));
    EXPECT_EQ(unmount(MNT_FORCE), 0);
    EXPECT_EQ(endedOutside.load(), 1);
}

TEST_F(Fuse, UnmountFromOutsideMayBeFinishedInsideTheCallback)
{
    // A session whose host unmounts the volume from inside the callback, on the session's own
    // loop thread (which must not wait for itself).
    ASSERT_EQ(unmount(MNT_FORCE), 0);
    std::atomic<kern_fuse_session*> started{nullptr};
    std::atomic<int> result{-1};
    opt.endedFromOutside = [&] { result = kern_fuse_unmount(started.load(), MNT_FORCE, nullptr); };
    ASSERT_EQ(kern_vfs_mount("fusetest", "", "/Volumes/T", MNT_RDONLY, 0, nullptr, &mp), 0);
    ASSERT_EQ(kern_fuse_start(mp, opt, &session), 0);
    started = session;
    struct stat st;
    EXPECT_EQ(stat(path("data.bin").c_str(), &st), 0);
    ASSERT_EQ(syscall(SYS_umount2, dir.c_str(), 0), 0) << strerror(errno);
    ASSERT_TRUE(within([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
    session = nullptr;
    EXPECT_FALSE(mounted(dir));
}

}  // namespace
