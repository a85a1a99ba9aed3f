// The FUSE layer: a thin table that turns each request into one vnode or volume operation and
// one reply. Requests are read and decoded on one loop thread, which never blocks, and run on
// the session's workers.
#define FUSE_USE_VERSION 312
#include "kern_fuse.h"

#include "kern_log.h"
#include "kern_proc.h"
#include "kern_worker_pool.h"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using Lock = std::unique_lock<std::mutex>;

// umount2 of the host (its flag names clash with the system's mount flags in kern_vfs.h).
constexpr int kHostForce = 1, kHostDetach = 2, kHostExpire = 4;
int hostUmount(const std::string& dir, int flags)
{
    return static_cast<int>(::syscall(SYS_umount2, dir.c_str(), flags));
}

// Answers must lie in 1..511: the kernel-internal results become what a caller can see.
int replyErrno(int err)
{
    if (err == EJUSTRETURN)
        return ENOENT;
    if (err == ERESTART)
        return EINTR;
    if (err < 1 || err > 511)
        return EIO;
    return err;
}

// A node the kernel knows: its node id stands for one object (file id) until FORGET. The vnode
// is the first lookup's; no reference is held between requests (a held I/O reference would stop
// every unmount), so each request takes one through its identity.
struct Node {
    uint64_t fileid = 0;
    std::string name;  // as first looked up
    vnode_t vp = NULLVP;
    uint32_t vid = 0;
    uint64_t lookups = 0;
};

struct DirEntry {
    std::string name;
    uint64_t ino = 0;
    uint8_t type = 0;
};

// An open file or directory: holds a use reference on its vnode from open to release.
struct Handle {
    vnode_t vp = NULLVP;
    int fflag = FREAD;
    bool dir = false;
    bool listed = false;
    bool readsNeverWait = false;    // its reads run on the lock pool
    std::vector<DirEntry> entries;  // a directory's listing, read at offset 0
};

}  // namespace

struct kern_fuse_session {
    mount_t mp = nullptr;
    kern_fuse_options opt;
    fuse_session* se = nullptr;
    std::thread loop;
    kern_worker_pool pool;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<fuse_ino_t, Node> nodes;                      // guarded by mutex
    std::map<uint64_t, fuse_ino_t> nodeOfFile;             // guarded by mutex
    fuse_ino_t nextNode = FUSE_ROOT_ID + 1;                // guarded by mutex
    std::map<uint64_t, std::unique_ptr<Handle>> handles;  // guarded by mutex
    uint64_t nextHandle = 1;                               // guarded by mutex
    int releasing = 0;  // guarded by mutex: handles taken out of `handles`, still being closed
    uint64_t released = 0;  // guarded by mutex: releases finished, ever
    // Volume calls (VFS_ROOT, VFS_GETATTR) in progress; the unmount waits for them and holds new
    // ones back, since the mount object is gone once it succeeds.
    int volumeCalls = 0;         // guarded by mutex
    bool volumeClosing = false;  // guarded by mutex
    bool volumeGone = false;     // guarded by mutex
    bool unmounting = false;     // guarded by mutex: the host mount goes away on our request
    bool loopEnded = false;      // guarded by mutex
    bool endedOutside = false;   // guarded by mutex
    bool initSeen = false;       // loop thread only
    // Requests of the processes that must never wait behind other callers: a pool of their
    // own, bounded like the other.
    kern_worker_pool ownPool;
    // The other callers' requests during which Linux holds a lock that the processes of their
    // own may need: lookups and listings (the folder's), reads of files whose reads never wait
    // for another process (the pages they fill). They must never wait behind requests that may
    // wait long (reads that wait for another process).
    kern_worker_pool lockPool;

    std::mutex unmountMutex;  // one unmount at a time
};

namespace {

kern_fuse_session* sessionOf(fuse_req_t req)
{
    return static_cast<kern_fuse_session*>(fuse_req_userdata(req));
}

// One request on a worker: the caller's identity, its interrupt reaching this thread, and
// exactly one reply, sent after the interrupt hook is taken off again.
class Call {
public:
    Call(fuse_req_t req, const kern_identity& who) : m_req(req), m_scope(who)
    {
        m_tid = thread_tid(current_thread());
        fuse_req_interrupt_func(m_req, &Call::interrupted, &m_tid);
    }
    ~Call()
    {
        if (!m_replied)
            err(EIO);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    kern_fuse_session* s() const { return sessionOf(m_req); }
    vfs_context_t ctx() const { return vfs_context_current(); }

    void err(int e)
    {
        done();
        fuse_reply_err(m_req, e ? replyErrno(e) : 0);
    }
    void entry(const fuse_entry_param& e)
    {
        done();
        fuse_reply_entry(m_req, &e);
    }
    void attr(const struct stat& st)
    {
        done();
        fuse_reply_attr(m_req, &st, 0);
    }
    void open(const fuse_file_info& fi)
    {
        done();
        fuse_reply_open(m_req, &fi);
    }
    void buf(const char* data, size_t len)
    {
        done();
        fuse_reply_buf(m_req, data, len);
    }
    void statfs(const struct statvfs& st)
    {
        done();
        fuse_reply_statfs(m_req, &st);
    }
    void ioctl(const void* data, size_t len)
    {
        done();
        fuse_reply_ioctl(m_req, 0, data, len);
    }
    fuse_req_t req() const { return m_req; }

private:
    static void interrupted(fuse_req_t, void* data)
    {
        kern_thread_interrupt(*static_cast<uint64_t*>(data), false);
    }
    void done()
    {
        fuse_req_interrupt_func(m_req, nullptr, nullptr);
        m_replied = true;
    }

    fuse_req_t m_req;
    kern_request_scope m_scope;
    uint64_t m_tid = 0;
    bool m_replied = false;
};

kern_identity callerOf(fuse_req_t req)
{
    const fuse_ctx* c = fuse_req_ctx(req);
    pid_t pid = kern_tid_to_pid(c->pid);
    return kern_identity{pid > 0 ? pid : c->pid, c->uid, c->gid};
}

enum class Queue {
    plain,
    release,  // goes before the queued requests, which may wait for what it frees
    lockHeld,  // Linux holds a lock until the answer
};

// Queues `body` for a worker: of the own pool for the processes that must never wait behind
// other callers, of the lock pool for the other callers' requests that hold a lock. Runs on the
// loop thread: nothing here blocks.
void dispatch(fuse_req_t req, std::function<void(Call&)> body, Queue queue = Queue::plain)
{
    kern_fuse_session* s = sessionOf(req);
    kern_identity who = callerOf(req);
    auto job = [req, who, body = std::move(body)] {
        Call call(req, who);
        body(call);
    };
    const bool urgent = queue == Queue::release;
    // Requests the kernel sends for no process (pid 0) never wait behind callers either.
    if (who.pid <= 0 || (s->opt.ownThread && s->opt.ownThread(who.pid)))
        s->ownPool.post(std::move(job), urgent);
    else if (queue == Queue::lockHeld)
        s->lockPool.post(std::move(job), urgent);
    else
        s->pool.post(std::move(job), urgent);
}

void dispatchRelease(fuse_req_t req, std::function<void(Call&)> body)
{
    dispatch(req, std::move(body), Queue::release);
}

// Runs a call on the mount object itself, unless an unmount has it (then waits for its outcome).
template <class F>
int onVolume(kern_fuse_session* s, F f)
{
    {
        Lock lk(s->mutex);
        s->changed.wait(lk, [s] { return !s->volumeClosing; });
        if (s->volumeGone)
            return ENOTCONN;  // as the host answers once the mount is gone
        ++s->volumeCalls;
    }
    int err = f(s->mp);
    Lock lk(s->mutex);
    if (--s->volumeCalls == 0)
        s->changed.notify_all();
    return err;
}

// The vnode of a node id with an I/O reference: the root from the volume, any other node
// through its recorded identity (ENOENT once its vnode was recycled).
int vnodeOf(Call& c, fuse_ino_t ino, vnode_t* vpp)
{
    kern_fuse_session* s = c.s();
    if (ino == FUSE_ROOT_ID)
        return onVolume(s, [&](mount_t mp) { return VFS_ROOT(mp, vpp, c.ctx()); });
    vnode_t vp;
    uint32_t vid;
    {
        Lock lk(s->mutex);
        auto it = s->nodes.find(ino);
        if (it == s->nodes.end())
            return ENOENT;
        vp = it->second.vp;
        vid = it->second.vid;
    }
    if (vnode_getwithvid(vp, vid))
        return ENOENT;
    *vpp = vp;
    return 0;
}

int statOf(Call& c, vnode_t vp, struct stat* st)
{
    vnode_attr va;
    VATTR_INIT(&va);
    VATTR_WANTED(&va, va_fileid);
    VATTR_WANTED(&va, va_type);
    VATTR_WANTED(&va, va_mode);
    VATTR_WANTED(&va, va_nlink);
    VATTR_WANTED(&va, va_uid);
    VATTR_WANTED(&va, va_gid);
    VATTR_WANTED(&va, va_data_size);
    VATTR_WANTED(&va, va_data_alloc);
    VATTR_WANTED(&va, va_iosize);
    VATTR_WANTED(&va, va_access_time);
    VATTR_WANTED(&va, va_modify_time);
    VATTR_WANTED(&va, va_change_time);
    int err = VNOP_GETATTR(vp, &va, c.ctx());
    if (err)
        return err;
    *st = {};
    enum vtype t = VATTR_IS_SUPPORTED(&va, va_type) ? va.va_type : vnode_vtype(vp);
    mode_t perm = VATTR_IS_SUPPORTED(&va, va_mode) ? (va.va_mode & 07777)
                                                   : (t == VDIR ? 0555 : 0444);
    st->st_mode = perm | (t == VDIR ? S_IFDIR : S_IFREG);
    st->st_ino = va.va_fileid;
    st->st_nlink = VATTR_IS_SUPPORTED(&va, va_nlink) ? va.va_nlink : (t == VDIR ? 2 : 1);
    st->st_uid = va.va_uid;
    st->st_gid = va.va_gid;
    st->st_size = static_cast<off_t>(va.va_data_size);
    uint64_t alloc = VATTR_IS_SUPPORTED(&va, va_data_alloc) ? va.va_data_alloc : va.va_data_size;
    st->st_blocks = static_cast<blkcnt_t>((alloc + 511) / 512);
    st->st_blksize = va.va_iosize ? va.va_iosize : 4096;
    st->st_atim = (va.va_access_time);
    st->st_mtim = (va.va_modify_time);
    st->st_ctim = (VATTR_IS_SUPPORTED(&va, va_change_time) ? va.va_change_time
                                                                     : va.va_modify_time);
    if (!VATTR_IS_SUPPORTED(&va, va_fileid))
        return EIO;  // an inode number is the object id: none means no answer
    return 0;
}

// --- Requests --------------------------------------------------------------------------------

void opInit(void* data, fuse_conn_info* conn)
{
    static_cast<kern_fuse_session*>(data)->initSeen = true;
    if (conn->capable & FUSE_CAP_IOCTL_DIR)
        conn->want |= FUSE_CAP_IOCTL_DIR;
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Lookups of one folder at once. (libfuse before 3.17 never passes this on: Linux then takes
    // a folder's lock for each lookup and listing, which the lock pool is for.)
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
        conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    // Direct reads wait for their answer interruptibly only when sent one by one.
    conn->want &= ~FUSE_CAP_ASYNC_DIO;
    // Read-ahead requests of a volume are sent while fewer than max_background are outstanding,
    // and the others wait. A virtual file's read-ahead waits for the user agent, and the agent
    // reads its recordings through the same volume, read-ahead too: at the default of 12, a few
    // readers at once leave the agent waiting for them for good. As many as the system allows.
    conn->max_background = 65535;
    conn->congestion_threshold = 65535 / 4 * 3;
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    dispatch(req, [parent, name = std::string(name)](Call& c) {
        kern_fuse_session* s = c.s();
        vnode_t dvp;
        int err = vnodeOf(c, parent, &dvp);
        if (err)
            return c.err(err);
        std::string nm = name;
        componentname cn;
        cn.cn_nameiop = LOOKUP;
        cn.cn_flags = ISLASTCN | MAKEENTRY;
        cn.cn_pnbuf = nm.data();
        cn.cn_pnlen = static_cast<int>(nm.size() + 1);
        cn.cn_nameptr = nm.data();
        cn.cn_namelen = static_cast<int>(nm.size());
        vnode_t vp = NULLVP;
        err = VNOP_LOOKUP(dvp, &vp, &cn, c.ctx());
        vnode_put(dvp);
        if (err)
            return c.err(err);
        fuse_entry_param e = {};
        err = statOf(c, vp, &e.attr);
        if (err) {
            vnode_put(vp);
            return c.err(err);
        }
        {
            // A node holds a use reference on its vnode (taken here, dropped at FORGET or at the
            // session's end). A vnode that a forced unmount is reclaiming gives none: the lookup
            // fails rather than record a reference it does not hold.
            Lock lk(s->mutex);
            auto known = s->nodeOfFile.find(e.attr.st_ino);
            if (known != s->nodeOfFile.end()) {
                Node& n = s->nodes[known->second];
                // The first vnode stays the node's while it lives; a reclaimed one is replaced.
                vnode_t first = n.vp;
                if (vnode_getwithvid(first, n.vid) == 0) {
                    e.ino = known->second;
                    ++n.lookups;
                    lk.unlock();
                    vnode_put(first);
                } else if ((err = vnode_ref(vp)) == 0) {
                    e.ino = known->second;
                    ++n.lookups;
                    n.vp = vp;
                    n.vid = vnode_vid(vp);
                    lk.unlock();
                    vnode_rele(first);
                }
            } else if ((err = vnode_ref(vp)) == 0) {
                // The node holds a use reference on its vnode, so that the file system keeps
                // it (one that discards idle vnodes would otherwise end every later request).
                e.ino = s->nextNode++;
                Node& n = s->nodes[e.ino];
                n.fileid = e.attr.st_ino;
                n.name = name;
                n.vp = vp;
                n.vid = vnode_vid(vp);
                n.lookups = 1;
                s->nodeOfFile[n.fileid] = e.ino;
            }
        }
        vnode_put(vp);
        if (err)
            return c.err(err);
        c.entry(e);
    }, Queue::lockHeld);
}

void forgetNode(kern_fuse_session* s, fuse_ino_t ino, uint64_t nlookup)
{
    Lock lk(s->mutex);
    auto it = s->nodes.find(ino);
    if (it == s->nodes.end())
        return;
    Node& n = it->second;
    n.lookups -= std::min(n.lookups, nlookup);
    if (n.lookups)
        return;
    auto f = s->nodeOfFile.find(n.fileid);
    if (f != s->nodeOfFile.end() && f->second == ino)
        s->nodeOfFile.erase(f);
    vnode_t vp = n.vp;
    s->nodes.erase(it);
    // Releasing may reclaim the vnode, which can wait: not on the loop thread.
    s->pool.post([vp] { vnode_rele(vp); });
}

// Forgets only touch the node table: done on the loop thread.
void opForget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
    forgetNode(sessionOf(req), ino, nlookup);
    fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets)
{
    for (size_t i = 0; i < count; ++i)
        forgetNode(sessionOf(req), forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    dispatch(req, [ino](Call& c) {
        vnode_t vp;
        int err = vnodeOf(c, ino, &vp);
        if (err)
            return c.err(err);
        struct stat st;
        err = statOf(c, vp, &st);
        vnode_put(vp);
        if (err)
            return c.err(err);
        c.attr(st);
    });
}

bool dropsCache(kern_fuse_session* s, fuse_ino_t ino)
{
    Lock lk(s->mutex);
    auto it = s->nodes.find(ino);
    if (it == s->nodes.end())
        return false;
    // Case aside: a file system that ignores case serves the name in any spelling.
    const std::string& name = it->second.name;
    for (const auto& n : s->opt.noKeepCacheNames)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

void openNode(fuse_req_t req, fuse_ino_t ino, fuse_file_info* info, bool dir)
{
    if ((info->flags & O_ACCMODE) != O_RDONLY || (info->flags & O_TRUNC)) {
        fuse_reply_err(req, EROFS);
        return;
    }
    fuse_file_info fi = *info;
    dispatch(req, [ino, fi, dir](Call& c) mutable {
        kern_fuse_session* s = c.s();
        vnode_t vp;
        int err = vnodeOf(c, ino, &vp);
        if (err)
            return c.err(err);
        err = VNOP_OPEN(vp, FREAD, c.ctx());
        // The handle holds a use reference until its release; a vnode being reclaimed gives
        // none, and its open is undone.
        if (!err && (err = vnode_ref(vp)) != 0)
            VNOP_CLOSE(vp, FREAD, c.ctx());
        if (err) {
            vnode_put(vp);
            return c.err(err);
        }
        auto h = std::make_unique<Handle>();
        h->vp = vp;
        h->dir = dir;
        h->readsNeverWait = !dir && s->opt.readsNeverWait && s->opt.readsNeverWait(vp);
        vnode_put(vp);
        {
            Lock lk(s->mutex);
            fi.fh = s->nextHandle++;
            s->handles[fi.fh] = std::move(h);
        }
        fi.keep_cache = dir ? 0 : !dropsCache(s, ino);
        fi.direct_io = 0;
        c.open(fi);
    });
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    openNode(req, ino, fi, false);
}

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    openNode(req, ino, fi, true);
}

// The vnode of an open handle with an I/O reference: EBADF for a handle never given, ENOTCONN
// once its vnode is dead (its volume went by force: the reader is not at fault).
int handleVnode(kern_fuse_session* s, uint64_t fh, vnode_t* vpp, Handle** hp = nullptr)
{
    Lock lk(s->mutex);
    auto it = s->handles.find(fh);
    if (it == s->handles.end())
        return EBADF;
    if (vnode_get(it->second->vp))
        return ENOTCONN;
    *vpp = it->second->vp;
    if (hp)
        *hp = it->second.get();
    return 0;
}

void releaseNode(fuse_req_t req, fuse_file_info* fi)
{
    uint64_t fh = fi->fh;
    dispatchRelease(req, [fh](Call& c) {
        kern_fuse_session* s = c.s();
        std::unique_ptr<Handle> h;
        {
            Lock lk(s->mutex);
            auto it = s->handles.find(fh);
            if (it == s->handles.end())
                return c.err(0);
            h = std::move(it->second);
            s->handles.erase(it);
            ++s->releasing;
        }
        if (vnode_get(h->vp) == 0) {
            VNOP_CLOSE(h->vp, h->fflag, c.ctx());
            vnode_put(h->vp);
        }
        vnode_rele(h->vp);
        {
            Lock lk(s->mutex);
            --s->releasing;
            ++s->released;
            s->changed.notify_all();
        }
        c.err(0);
    });
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    releaseNode(req, fi);
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    releaseNode(req, fi);
}

// The buffers reads are answered from, kept for the next reads: a fresh 1 MiB buffer costs a
// page fault for each of its pages, each time.
class ReadBuffers {
public:
    static constexpr size_t kSize = size_t(1) << 20; // the kernel's largest read request
    static constexpr size_t kKept = 16;

    struct Buffer {
        std::unique_ptr<char[]> data;
        bool pooled = false;
    };
    Buffer take(size_t size)
    {
        if (size <= kSize) {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (!m_free.empty()) {
                Buffer b{std::move(m_free.back()), true};
                m_free.pop_back();
                return b;
            }
        }
        // Left uninitialised: the read fills what is replied. Any read the pool can keep gets
        // the pool's size.
        const bool keep = size <= kSize;
        return {std::unique_ptr<char[]>(new char[keep ? kSize : size]), keep};
    }
    void give(Buffer b)
    {
        if (!b.pooled)
            return;
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_free.size() < kKept)
            m_free.push_back(std::move(b.data));
    }
    // Gives the kept buffers back (no volume is served any more).
    void release()
    {
        std::vector<std::unique_ptr<char[]>> kept;
        std::lock_guard<std::mutex> lk(m_mutex);
        kept.swap(m_free);
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<char[]>> m_free;
};

ReadBuffers& readBuffers()
{
    static ReadBuffers* buffers = new ReadBuffers; // threads may still read at exit
    return *buffers;
}

// Sessions served; when the last one ends, what reads kept goes back to the system.
std::mutex g_sessionsMutex;
size_t g_sessions = 0;  // guarded by g_sessionsMutex

void sessionBegins()
{
    std::lock_guard<std::mutex> lk(g_sessionsMutex);
    ++g_sessions;
}

void sessionEnded()
{
    {
        std::lock_guard<std::mutex> lk(g_sessionsMutex);
        if (--g_sessions > 0)
            return;
    }
    readBuffers().release();
    ::malloc_trim(0);  // free pages inside the heaps, not only at their tops
}

void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi)
{
    uint64_t fh = fi->fh;
    bool neverWaits = false;
    {
        kern_fuse_session* s = sessionOf(req);
        Lock lk(s->mutex);
        auto it = s->handles.find(fh);
        neverWaits = it != s->handles.end() && it->second->readsNeverWait;
    }
    dispatch(req, [fh, size, off](Call& c) {
        vnode_t vp;
        int err = handleVnode(c.s(), fh, &vp);
        if (err)
            return c.err(err);
        ReadBuffers::Buffer buffer = readBuffers().take(size);
        struct GiveBack {
            ReadBuffers::Buffer& b;
            ~GiveBack() { readBuffers().give(std::move(b)); }
        } giveBack{buffer};
        std::unique_ptr<char[]>& data = buffer.data;
        kern_user_space space;
        user_addr_t base = space.map(data.get(), size);
        kern_user_scope us(space);
        uio_t uio = uio_create(1, off, UIO_USERSPACE64, UIO_READ);
        uio_addiov(uio, base, size);
        err = VNOP_READ(vp, uio, 0, c.ctx());
        size_t got = size - static_cast<size_t>(uio_resid(uio));
        uio_free(uio);
        vnode_put(vp);
        if (err)
            return c.err(err);
        c.buf(data.get(), got);
    }, neverWaits ? Queue::lockHeld : Queue::plain);
}

// Reads the whole listing: entries in the system's classic format (32-bit number, 16-bit
// record length, type, name length, name).
int readListing(Call& c, vnode_t vp, std::vector<DirEntry>* out)
{
    out->clear();
    off_t off = 0;
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        std::vector<char> data(64 * 1024);
        kern_user_space space;
        user_addr_t base = space.map(data.data(), data.size());
        kern_user_scope us(space);
        uio_t uio = uio_create(1, off, UIO_USERSPACE64, UIO_READ);
        uio_addiov(uio, base, data.size());
        int eof = 0, count = 0;
        int err = VNOP_READDIR(vp, uio, 0, &eof, &count, c.ctx());
        size_t got = data.size() - static_cast<size_t>(uio_resid(uio));
        off_t next = uio_offset(uio);
        uio_free(uio);
        if (err)
            return err;
        for (size_t p = 0; p + 8 <= got;) {
            uint32_t ino;
            uint16_t reclen;
            std::memcpy(&ino, &data[p], 4);
            std::memcpy(&reclen, &data[p + 4], 2);
            uint8_t type = static_cast<uint8_t>(data[p + 6]);
            uint8_t namlen = static_cast<uint8_t>(data[p + 7]);
            if (reclen < 8 || p + reclen > got || 8u + namlen > reclen)
                return EIO;
            out->push_back({std::string(&data[p + 8], namlen), ino, type});
            p += reclen;
        }
        if (eof || got == 0 || next == off)
            return 0;
        off = next;
    }
    return EIO;
}

void opReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi)
{
    uint64_t fh = fi->fh;
    dispatch(req, [fh, size, off](Call& c) {
        kern_fuse_session* s = c.s();
        vnode_t vp;
        Handle* h = nullptr;
        int err = handleVnode(s, fh, &vp, &h);
        if (err)
            return c.err(err);
        // Offsets are positions in the handle's listing, read again from the start.
        if (off == 0 || !h->listed)
            err = readListing(c, vp, &h->entries);
        h->listed = !err;
        vnode_put(vp);
        if (err)
            return c.err(err);
        std::vector<char> out(size);
        size_t used = 0;
        for (size_t i = static_cast<size_t>(off); i < h->entries.size(); ++i) {
            const DirEntry& d = h->entries[i];
            struct stat st = {};
            st.st_ino = d.ino;
            st.st_mode = static_cast<mode_t>(d.type) << 12;  // DTTOIF
            size_t n = fuse_add_direntry(c.req(), out.data() + used, size - used, d.name.c_str(),
                                         &st, static_cast<off_t>(i + 1));
            if (n > size - used)
                break;
            used += n;
        }
        c.buf(out.data(), used);
    }, Queue::lockHeld);
}

void opStatfs(fuse_req_t req, fuse_ino_t)
{
    dispatch(req, [](Call& c) {
        vfs_attr va;
        VFSATTR_INIT(&va);
        VFSATTR_WANTED(&va, f_bsize);
        VFSATTR_WANTED(&va, f_iosize);
        VFSATTR_WANTED(&va, f_blocks);
        VFSATTR_WANTED(&va, f_bfree);
        VFSATTR_WANTED(&va, f_bavail);
        VFSATTR_WANTED(&va, f_files);
        VFSATTR_WANTED(&va, f_ffree);
        int err = onVolume(c.s(), [&](mount_t mp) { return VFS_GETATTR(mp, &va, c.ctx()); });
        if (err)
            return c.err(err);
        struct statvfs st = {};
        st.f_bsize = va.f_bsize ? va.f_bsize : 512;
        st.f_frsize = st.f_bsize;
        st.f_blocks = va.f_blocks;
        st.f_bfree = va.f_bfree;
        st.f_bavail = VFSATTR_IS_SUPPORTED(&va, f_bavail) ? va.f_bavail : va.f_bfree;
        st.f_files = va.f_files;
        st.f_ffree = va.f_ffree;
        st.f_favail = va.f_ffree;
        st.f_namemax = 255;
        st.f_flag = ST_RDONLY;
        c.statfs(st);
    });
}

void opIoctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void*, fuse_file_info* fi,
             unsigned flags, const void* in, size_t inSize, size_t outSize)
{
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    kern_fuse_session* s = sessionOf(req);
    unsigned long code = s->opt.controlCode ? s->opt.controlCode(cmd) : cmd;
    std::vector<char> data(std::max<size_t>({inSize, outSize, (code >> 16) & 0x1FFF}));
    if (inSize)
        std::memcpy(data.data(), in, inSize);
    uint64_t fh = fi->fh;
    dispatch(req, [ino, fh, code, data = std::move(data), outSize](Call& c) mutable {
        vnode_t vp;
        int err = fh ? handleVnode(c.s(), fh, &vp) : vnodeOf(c, ino, &vp);
        if (err)
            return c.err(err);
        err = VNOP_IOCTL(vp, code, data.data(), FREAD, c.ctx());
        vnode_put(vp);
        if (err)
            return c.err(err);
        c.ioctl(data.data(), outSize);
    });
}

void opReadOnly(fuse_req_t req)
{
    fuse_reply_err(req, EROFS);
}

const fuse_lowlevel_ops g_ops = [] {
    fuse_lowlevel_ops o = {};
    o.init = opInit;
    o.lookup = opLookup;
    o.forget = opForget;
    o.forget_multi = opForgetMulti;
    o.getattr = opGetattr;
    o.open = opOpen;
    o.read = opRead;
    o.release = opRelease;
    o.opendir = opOpendir;
    o.readdir = opReaddir;
    o.releasedir = opReleasedir;
    o.statfs = opStatfs;
    o.ioctl = opIoctl;
    o.setattr = [](fuse_req_t r, fuse_ino_t, struct stat*, int, fuse_file_info*) { opReadOnly(r); };
    o.mknod = [](fuse_req_t r, fuse_ino_t, const char*, mode_t, dev_t) { opReadOnly(r); };
    o.mkdir = [](fuse_req_t r, fuse_ino_t, const char*, mode_t) { opReadOnly(r); };
    o.unlink = [](fuse_req_t r, fuse_ino_t, const char*) { opReadOnly(r); };
    o.rmdir = [](fuse_req_t r, fuse_ino_t, const char*) { opReadOnly(r); };
    o.symlink = [](fuse_req_t r, const char*, fuse_ino_t, const char*) { opReadOnly(r); };
    o.rename = [](fuse_req_t r, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) {
        opReadOnly(r);
    };
    o.link = [](fuse_req_t r, fuse_ino_t, fuse_ino_t, const char*) { opReadOnly(r); };
    o.write = [](fuse_req_t r, fuse_ino_t, const char*, size_t, off_t, fuse_file_info*) {
        opReadOnly(r);
    };
    o.create = [](fuse_req_t r, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
        opReadOnly(r);
    };
    return o;
}();

// --- Session ---------------------------------------------------------------------------------

// "major:minor" of the mount on `dir`, from the mount table (without a request to ourselves).
// `path` as the mount table writes it: blank, tab, newline and backslash as octal escapes.
std::string mountTableForm(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::string deviceOfMount(const std::string& dir)
{
    const std::string wanted = mountTableForm(dir);
    std::ifstream in("/proc/self/mountinfo");
    std::string line, found;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, rootPath, mnt;
        f >> id >> parent >> dev >> rootPath >> mnt;
        if (mnt == wanted)
            found = dev;  // the last one is on top
    }
    return found;
}

void raiseReadAhead(const std::string& dir)
{
    std::string dev = deviceOfMount(dir);
    std::ofstream out("/sys/class/bdi/" + dev + "/read_ahead_kb");
    out << "4096\n";
    out.flush();
    if (dev.empty() || !out)
        IOLog("kern_fuse: cannot set the read-ahead of %s\n", dir.c_str());
}

void runLoop(kern_fuse_session* s)
{
    fuse_buf buf = {};
    bool readAheadSet = false;
    while (!fuse_session_exited(s->se)) {
        int res = fuse_session_receive_buf(s->se, &buf);
        if (res == -EINTR)
            continue;
        if (res <= 0)
            break;
        fuse_session_process_buf(s->se, &buf);
        // The kernel takes the read-ahead from its INIT request (128 KiB) when it reads the
        // answer: raise it only after that.
        if (s->initSeen && !readAheadSet) {
            raiseReadAhead(s->opt.mountpoint);
            readAheadSet = true;
        }
    }
    free(buf.mem);
    std::function<void()> report;
    {
        Lock lk(s->mutex);
        s->loopEnded = true;
        if (!s->unmounting) {
            s->endedOutside = true;
            report = s->opt.endedFromOutside;
        }
        s->changed.notify_all();
    }
    // Last: the host may unmount (and free the session) from here.
    if (report)
        report();
}

// Ends the loop and every worker, and frees the session. The host mount is gone.
void destroy(kern_fuse_session* s)
{
    if (s->loop.joinable()) {
        if (s->loop.get_id() == std::this_thread::get_id())
            s->loop.detach();  // called from endedFromOutside: the loop does nothing more
        else
            s->loop.join();
    }
    s->pool.stop();
    s->ownPool.stop();
    s->lockPool.stop();
    for (auto& h : s->handles)
        vnode_rele(h.second->vp);
    s->handles.clear();
    for (auto& n : s->nodes)
        vnode_rele(n.second.vp);
    s->nodes.clear();
    // The connection is gone (the loop ended): this only closes the device and frees the
    // mount point's name, it unmounts nothing.
    fuse_session_unmount(s->se);
    fuse_session_destroy(s->se);
    delete s;
}

// Closes what the kernel can no longer release (its connection is gone).
void closeHandles(kern_fuse_session* s, vfs_context_t ctx)
{
    std::map<uint64_t, std::unique_ptr<Handle>> handles;
    {
        Lock lk(s->mutex);
        handles.swap(s->handles);
    }
    for (auto& h : handles) {
        if (vnode_get(h.second->vp) == 0) {
            VNOP_CLOSE(h.second->vp, h.second->fflag, ctx);
            vnode_put(h.second->vp);
        }
        vnode_rele(h.second->vp);
    }
}

// Mount-point probe: EBUSY while the host mount is in use. MNT_EXPIRE's first call on an idle
// mount only marks it (EAGAIN); an access through the mount clears the mark again.
void clearExpiryMark(const std::string& dir)
{
    int fd = ::open(dir.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

int probeBusy(const std::string& dir)
{
    clearExpiryMark(dir);
    if (hostUmount(dir, kHostExpire) == 0)
        return 0;  // was marked already: it is gone now
    return errno == EAGAIN ? 0 : errno;
}

// Takes the mount object away from new requests and waits for the running volume calls.
void closeVolume(kern_fuse_session* s)
{
    Lock lk(s->mutex);
    s->changed.wait(lk, [s] { return !s->volumeClosing; });
    s->volumeClosing = true;
    s->changed.wait(lk, [s] { return s->volumeCalls == 0; });
}

void reopenVolume(kern_fuse_session* s, bool gone)
{
    Lock lk(s->mutex);
    s->volumeClosing = false;
    s->volumeGone = gone;
    s->changed.notify_all();
}

void unmountHost(kern_fuse_session* s, bool force)
{
    {
        Lock lk(s->mutex);
        if (s->loopEnded)
            return;
    }
    const std::string& dir = s->opt.mountpoint;
    if (!force && hostUmount(dir, 0) == 0)
        return;
    // Busy again (a newcomer) or forced: abort the connection, then detach what is left.
    if (hostUmount(dir, kHostForce) == 0)
        return;
    if (hostUmount(dir, kHostDetach) != 0 && errno != EINVAL)
        IOLog("kern_fuse: cannot unmount %s: %s\n", dir.c_str(), strerror(errno));
}

}  // namespace

int kern_fuse_start(mount_t mp, const kern_fuse_options& o, kern_fuse_session** out)
{
    if (!mp || !out || o.mountpoint.empty())
        return EINVAL;
    *out = nullptr;
    struct stat st;
    if (::stat(o.mountpoint.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    auto* s = new kern_fuse_session;
    s->mp = mp;
    s->opt = o;
    std::string opts = "ro,allow_other,fsname=" + o.fsname;
    if (!o.subtype.empty())
        opts += ",subtype=" + o.subtype;
    std::vector<std::string> argv = {"qxkernd", "-o", opts};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    fuse_args fa = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
    s->se = fuse_session_new(&fa, &g_ops, sizeof g_ops, s);
    fuse_opt_free_args(&fa);
    if (!s->se) {
        delete s;
        return EINVAL;
    }
    if (fuse_session_mount(s->se, o.mountpoint.c_str()) != 0) {
        fuse_session_destroy(s->se);
        delete s;
        return EIO;
    }
    kern_worker_pool::options workers;
    workers.minThreads = o.minWorkers;
    workers.maxThreads = o.maxWorkers;
    workers.idleMs = o.workerIdleMs;
    workers.spawn = o.spawnWorker;
    kern_worker_pool::options own = workers;
    own.minThreads = 1;
    // Undoes the start once the session is mounted.
    auto abandon = [s] {
        s->pool.stop();
        s->ownPool.stop();
        s->lockPool.stop();
        fuse_session_unmount(s->se);
        fuse_session_destroy(s->se);
        delete s;
        return EAGAIN;
    };
    if (!s->pool.start(workers) || !s->ownPool.start(own) || !s->lockPool.start(own))
        return abandon();
    try {
        s->loop = std::thread(runLoop, s);
    } catch (const std::exception& e) {
        IOLog("kern_fuse: cannot start the loop of %s: %s\n", o.mountpoint.c_str(), e.what());
        return abandon();
    }
    sessionBegins();
    *out = s;
    return 0;
}

// A refused unmount: the session goes on, and an end of the host mount meanwhile (not reported
// while the unmount ran) is reported now.
static int refused(kern_fuse_session* s, int err)
{
    std::function<void()> report;
    {
        Lock lk(s->mutex);
        s->unmounting = false;
        if (s->loopEnded && !s->endedOutside) {
            s->endedOutside = true;
            report = s->opt.endedFromOutside;
        }
    }
    s->unmountMutex.unlock();
    if (report)
        report();
    return err;
}

int kern_fuse_unmount(kern_fuse_session* s, int flags, vfs_context_t ctx)
{
    if (!s)
        return EINVAL;
    bool force = (flags & MNT_FORCE) != 0;
    s->unmountMutex.lock();
    bool outside;
    {
        Lock lk(s->mutex);
        outside = s->loopEnded;
        s->unmounting = true;  // the end of the host mount from here on is ours
    }
    const std::string& dir = s->opt.mountpoint;
    if (outside) {
        // No request comes any more: finish the queued ones, close the files left open.
        s->pool.stop();
        s->ownPool.stop();
        s->lockPool.stop();
        closeHandles(s, ctx ? ctx : vfs_context_current());
    } else if (!force) {
        int err = probeBusy(dir);
        // A file closed just now is released after its close returned, and closing it may close
        // others on this volume (the agent's recording behind a virtual file): busy while those
        // releases go on, for two seconds at most.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (err == EBUSY && std::chrono::steady_clock::now() < until) {
            Lock lk(s->mutex);
            const uint64_t before = s->released;
            const bool moved = s->changed.wait_for(lk, std::chrono::milliseconds(50), [s, before] {
                return s->released != before;
            });
            if (!moved && s->releasing == 0)
                break;
            lk.unlock();
            err = probeBusy(dir);
        }
        if (err)
            return refused(s, err);
        // Not busy: the releases of files closed just now may still be on their way, or still
        // closing their vnodes.
        Lock lk(s->mutex);
        s->changed.wait_for(lk, std::chrono::seconds(2),
                            [s] { return s->handles.empty() && s->releasing == 0; });
    }
    closeVolume(s);
    int err = kern_vfs_unmount(s->mp, flags, ctx);
    if (err) {
        reopenVolume(s, false);
        clearExpiryMark(dir);
        return refused(s, err);
    }
    reopenVolume(s, true);
    unmountHost(s, force);
    s->unmountMutex.unlock();
    destroy(s);
    sessionEnded();
    return 0;
}

mount_t kern_fuse_mount(kern_fuse_session* s)
{
    return s ? s->mp : nullptr;
}

size_t kern_fuse_worker_threads(kern_fuse_session* s)
{
    return s ? s->pool.counts().threads + s->ownPool.counts().threads +
                   s->lockPool.counts().threads
             : 0;
}
