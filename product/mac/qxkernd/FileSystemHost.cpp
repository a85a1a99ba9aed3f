#include "FileSystemHost.h"

#include "qxbsd_volctl.h"
#include "qxfamfs_mount_args.h"
#include "zkudfr_kext.h"
#include "zkudfr_vfamdev.h"
#include "zkudfr_vfsops.h"

#include "kern_fuse.h"
#include "kern_log.h"
#include "kern_uio.h"
#include "kern_vfs.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qxkernd_fs {

namespace {

struct Volume {
    std::string directory;
    mount_t mp = nullptr;
    kern_fuse_session* session = nullptr;
    pid_t mountingPid = 0;
    int agentSlot = -1;
    bool busy = false;  // a mount or unmount of it runs (under g_lock)
    int queries = 0;    // volume queries running on it (under g_lock); they share the volume
};

std::mutex g_lock;
std::condition_variable g_idle;
std::map<std::string, std::shared_ptr<Volume>> g_volumes;  // by directory
int g_endings = 0;    // forced unmounts after an umount from outside still running
bool g_started = false;

// The directory as the host names it: absolute, without links; ENOENT or ENOTDIR.
int canonical(const std::string& directory, std::string* out)
{
    char buf[PATH_MAX];
    if (directory.empty() || !realpath(directory.c_str(), buf))
        return ENOENT;
    struct stat st;
    if (stat(buf, &st) != 0)
        return ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    *out = buf;
    return 0;
}

int slotOf(const std::vector<uint8_t>& record)
{
    qxfamfs_mount_args args;
    std::memcpy(&args, record.data(), sizeof args);
    args.vfamdev_name[sizeof args.vfamdev_name - 1] = '\0';
    int slot = -1;
    return std::sscanf(args.vfamdev_name, "qxmem%d", &slot) == 1 ? slot : -1;
}

// How long an unmount waits for running queries, and a query for a running mount or unmount.
constexpr auto kShareWait = std::chrono::seconds(10);

// Marks `v` busy (new queries wait behind it) and waits, bounded, for the queries that run: then
// `v` is the caller's; EBUSY when they do not end in time. `v` is held by value: the map may
// change while the lock is given up.
int takeFromQueries(std::unique_lock<std::mutex>& g, std::shared_ptr<Volume> v, std::shared_ptr<Volume>* out)
{
    v->busy = true;
    if (!g_idle.wait_for(g, kShareWait, [&v] { return v->queries == 0; })) {
        v->busy = false;
        g_idle.notify_all();
        return EBUSY;
    }
    *out = v;
    return 0;
}

// Takes the volume at `directory` for one mount or unmount: EBUSY when one runs. Queries that run
// are waited for (bounded; new ones wait behind the claim), so that they never make it fail.
int claim(const std::string& directory, std::shared_ptr<Volume>* out, bool create)
{
    std::unique_lock<std::mutex> g(g_lock);
    auto it = g_volumes.find(directory);
    if (it == g_volumes.end()) {
        if (!create)
            return EINVAL;
        auto v = std::make_shared<Volume>();
        v->directory = directory;
        v->busy = true;
        g_volumes[directory] = v;
        *out = v;
        return 0;
    }
    if (it->second->busy || create)
        return EBUSY;
    return takeFromQueries(g, it->second, out);
}

// Takes the volume at `directory` shared, for a query: waits (bounded) while a mount or unmount
// of it runs. EINVAL when nothing of ours is mounted there (or it went meanwhile), EBUSY.
int share(const std::string& directory, std::shared_ptr<Volume>* out)
{
    std::unique_lock<std::mutex> g(g_lock);
    std::shared_ptr<Volume> v;
    const bool settled = g_idle.wait_for(g, kShareWait, [&] {
        auto it = g_volumes.find(directory);
        v = it == g_volumes.end() ? nullptr : it->second;
        return !v || !v->busy;
    });
    if (!v)
        return EINVAL;
    if (!settled)
        return EBUSY;
    ++v->queries;
    *out = v;
    return 0;
}

void unshare(const std::shared_ptr<Volume>& v)
{
    std::lock_guard<std::mutex> g(g_lock);
    --v->queries;
    g_idle.notify_all();
}

// A forced unmount wins over a mount or unmount of the volume that runs (each of them is bounded):
// it waits for its end and then takes the volume; none (and 0) when it went meanwhile.
int claimForced(const std::string& directory, std::shared_ptr<Volume>* out)
{
    std::unique_lock<std::mutex> g(g_lock);
    auto it = g_volumes.find(directory);
    if (it == g_volumes.end())
        return 0;
    const std::shared_ptr<Volume> wanted = it->second;
    const bool idle = g_idle.wait_for(g, std::chrono::seconds(120), [&] {
        auto now = g_volumes.find(directory);
        return now == g_volumes.end() || now->second != wanted || !wanted->busy;
    });
    it = g_volumes.find(directory);
    if (it == g_volumes.end() || it->second != wanted)
        return 0;
    if (!idle)
        return EBUSY;
    return takeFromQueries(g, wanted, out);
}

void release(const std::shared_ptr<Volume>& v, bool gone)
{
    std::lock_guard<std::mutex> g(g_lock);
    v->busy = false;
    if (gone)
        g_volumes.erase(v->directory);
    g_idle.notify_all();
}

int unmountVolume(const std::shared_ptr<Volume>& v, int flags, vfs_context_t ctx)
{
    if (v->session) {
        const int err = kern_fuse_unmount(v->session, flags, ctx);
        if (!err)
            v->session = nullptr;
        return err;
    }
    return kern_vfs_unmount(v->mp, flags, ctx);
}

// The host mount went away (an umount from outside): the volume is unmounted by force, off the
// session's thread.
void endFromOutside(const std::string& directory)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_endings;
    }
    std::thread([directory] {
        std::shared_ptr<Volume> v;
        for (int tries = 0; tries < 600; ++tries) {
            const int err = claim(directory, &v, false);
            if (err != EBUSY)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (v) {
            const int err = unmountVolume(v, MNT_FORCE, vfs_context_kernel());
            if (err)
                IOLog("qxkernd: forced unmount of %s after an outside umount failed: %d\n", directory.c_str(), err);
            release(v, err == 0);
        }
        std::lock_guard<std::mutex> g(g_lock);
        --g_endings;
        g_idle.notify_all();
    }).detach();
}

bool isFileSystem(const std::string& module)
{
    return module == QXFAMFS_NAME || module == QXFAMFS_BUNDLE_ID;
}

} // namespace

bool start()
{
    if (com_vonq_filesystems_qxfamfs_start(nullptr, nullptr) != QXFAMFS_KERN_SUCCESS) {
        std::fprintf(stderr, "qxkernd: the file system module did not start\n");
        return false;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_started = true;
    return true;
}

void stop()
{
    std::vector<std::string> directories;
    {
        std::unique_lock<std::mutex> g(g_lock);
        g_idle.wait(g, [] { return g_endings == 0; });
        for (const auto& [dir, v] : g_volumes)
            directories.push_back(dir);
    }
    for (const std::string& dir : directories) {
        std::shared_ptr<Volume> v;
        for (int tries = 0; tries < 600 && claim(dir, &v, false) == EBUSY; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!v)
            continue;
        const int err = unmountVolume(v, MNT_FORCE, vfs_context_kernel());
        if (err)
            IOLog("qxkernd: forced unmount of %s failed: %d\n", dir.c_str(), err);
        release(v, err == 0);
    }
    moduleStop(QXFAMFS_NAME);
}

int mount(const std::string& type, const std::string& device, const std::string& directory, uint32_t flags,
          std::vector<uint8_t>& record, vfs_context_t ctx)
{
    if (type != QXFAMFS_NAME)
        return ENODEV;
    if (record.size() != QXFAMFS_MOUNT_ARGS_SIZE)
        return EINVAL;
    std::string dir;
    int err = canonical(directory, &dir);
    if (err)
        return err;
    std::shared_ptr<Volume> v;
    err = claim(dir, &v, true);
    if (err)
        return err;
    {
        kern_user_space space;
        const user_addr_t data = space.map(record.data(), record.size());
        kern_user_scope memory(space);
        err = kern_vfs_mount(type.c_str(), device.c_str(), dir.c_str(), int(flags), data, ctx, &v->mp);
    }
    if (err) {
        release(v, true);
        return err;
    }
    v->mountingPid = vfs_context_pid(ctx);
    v->agentSlot = slotOf(record);

    kern_fuse_options o;
    o.mountpoint = dir;
    o.fsname = device;
    o.subtype = QXFAMFS_NAME;
    o.noKeepCacheNames = {"VADEZUDA.xml"};
    o.controlCode = [](unsigned long code) { return qx::bsd::macControlCode(code); };
    const pid_t mounting = v->mountingPid;
    const int slot = v->agentSlot;
    // The mounting process counts only until the agent holds its device: afterwards it is a
    // reader like any other, and must not fill the pool kept for the agent.
    o.ownThread = [mounting, slot](pid_t pid) {
        if (pid <= 0)
            return false;
        const pid_t agent = zkudfr_vfamdev_owner_at(slot);
        return agent > 0 ? pid == agent : pid == mounting;
    };
    // Card files are read from the drive; virtual files wait for the agent, which reads card
    // files through this volume.
    o.readsNeverWait = zkudfr_vnode_reads_card;
    o.endedFromOutside = [dir] { endFromOutside(dir); };
    err = kern_fuse_start(v->mp, o, &v->session);
    if (err) {
        v->session = nullptr;
        const int undo = kern_vfs_unmount(v->mp, MNT_FORCE, vfs_context_kernel());
        if (undo)
            IOLog("qxkernd: unmount of %s after a failed FUSE start: %d\n", dir.c_str(), undo);
        release(v, undo == 0);
        return err;
    }
    release(v, false);
    return 0;
}

int unmount(const std::string& directory, uint32_t flags, vfs_context_t ctx)
{
    std::string dir;
    if (canonical(directory, &dir) != 0)
        dir = directory;
    std::shared_ptr<Volume> v;
    int err = claim(dir, &v, false);
    if (err == EBUSY && (flags & MNT_FORCE))
        err = claimForced(dir, &v);
    if (err)
        return err;
    if (!v)
        return 0;  // unmounted meanwhile by the one that ran
    const int result = unmountVolume(v, int(flags), ctx);
    release(v, result == 0);
    return result;
}

int vfsByName(const std::string& type, uint32_t* typenum, uint32_t* mounted)
{
    const int n = kern_vfs_typenum(type.c_str());
    if (n < 0)
        return ENOENT;
    *typenum = uint32_t(n);
    *mounted = 0;
    for (mount_t mp : kern_vfs_mounts())
        if (vfs_typenum(mp) == n)
            ++*mounted;
    return 0;
}

int volumeName(const std::string& path, std::string* name)
{
    std::string dir;
    if (canonical(path, &dir) != 0)
        return EINVAL;
    std::shared_ptr<Volume> v;
    const int err = share(dir, &v);
    if (err)
        return err;
    std::vector<char> buffer(MAXPATHLEN, '\0');
    vfs_attr va;
    VFSATTR_INIT(&va);
    VFSATTR_WANTED(&va, f_vol_name);
    va.f_vol_name = buffer.data();
    int result = VFS_GETATTR(v->mp, &va, vfs_context_kernel());
    if (!result && !VFSATTR_IS_SUPPORTED(&va, f_vol_name))
        result = ENOTSUP;
    if (!result)
        *name = std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    unshare(v);
    return result;
}

int moduleStop(const std::string& module)
{
    if (!isFileSystem(module))
        return ENOENT;
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_started)
        return EALREADY;
    if (!g_volumes.empty() || com_vonq_filesystems_qxfamfs_stop(nullptr, nullptr) != QXFAMFS_KERN_SUCCESS)
        return EBUSY;
    g_started = false;
    return 0;
}

} // namespace qxkernd_fs
