/*
 * Keeps three process-wide tables, each behind its own mutex: driver switches by major number,
 * select waiters by selinfo address, and device nodes by name. A device call copies the driver's
 * switch entry out under the lock and then calls the driver without it. Select wakeups and node
 * notices work the same way: what is needed is collected under the lock and the callbacks run
 * after it is released. A callback may therefore call back into these functions, which would
 * deadlock if the mutex were still held.
 */
#include "kern_conf.h"

#include "kern_log.h"
#include "kern_proc_internal.h"
#include "kern_thread.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <new>

// Fillers for switch entries. A driver that sets one answers ENODEV, while an entry left null
// makes the kern_cdev_ and kern_bdev_ calls answer ENXIO.
int eno_opcl(dev_t, int, int, proc_t) { return ENODEV; }
int eno_rdwrt(dev_t, uio_t, int) { return ENODEV; }
int eno_ioctl(dev_t, unsigned long, caddr_t, int, proc_t) { return ENODEV; }
int eno_stop(void*, int) { return ENODEV; }
int eno_reset(int) { return ENODEV; }
int eno_select(dev_t, int, void*, proc_t) { return ENODEV; }
int eno_mmap(void) { return ENODEV; }
void eno_strat(void*) {}
int eno_dump(void) { return ENODEV; }
int eno_psize(dev_t) { return ENODEV; }
int nulldev_opcl(dev_t, int, int, proc_t) { return 0; }

namespace {

std::mutex g_switchMutex;
// The tables keep the caller's pointers, not copies, so a switch must stay valid until it is
// removed.
const cdevsw* g_cdevsw[KERN_NDEVSW];
const bdevsw* g_bdevsw[KERN_NDEVSW];

// Returns the slot taken, or -1. Index -1 asks for the first free slot from 1 up: with 1 and 2
// taken, the result is 3. Slot 0 is given only to a caller that asks for it.
template <class SW>
int addTo(const SW** table, int index, const SW* sw)
{
    std::lock_guard<std::mutex> lock(g_switchMutex);
    if (!sw || index >= KERN_NDEVSW || index < -1)
        return -1;
    if (index == -1) {
        for (int i = 1; i < KERN_NDEVSW; ++i)
            if (!table[i]) {
                index = i;
                break;
            }
        // Still -1: every slot from 1 up is taken.
        if (index == -1)
            return -1;
    }
    if (table[index])
        return -1;
    table[index] = sw;
    return index;
}

template <class SW>
int removeFrom(const SW** table, int index, const SW* sw)
{
    std::lock_guard<std::mutex> lock(g_switchMutex);
    // The pointer must be the one registered, so one driver cannot clear another's slot.
    if (index < 0 || index >= KERN_NDEVSW || table[index] != sw)
        return -1;
    table[index] = nullptr;
    return index;
}

// A copy of the entry of `dev`'s major number; false for an empty slot.
template <class SW>
bool entryOf(const SW** table, dev_t dev, SW* out)
{
    int major = kdev_major(dev);
    // Copied under the lock, so a removal during the driver's call neither waits for that call nor
    // changes the functions it uses.
    std::lock_guard<std::mutex> lock(g_switchMutex);
    if (major >= KERN_NDEVSW || !table[major])
        return false;
    *out = *table[major];
    return true;
}

// The proc lives in the calling function's frame: a driver may use the pointer it gets only until
// it returns.
proc callerProc(vfs_context* ctx = nullptr)
{
    return proc{ctx ? ctx->who.pid : kern_thread_identity().pid};
}

} // namespace

int cdevsw_add(int index, const cdevsw* sw) { return addTo(g_cdevsw, index, sw); }
int cdevsw_remove(int index, const cdevsw* sw) { return removeFrom(g_cdevsw, index, sw); }
int bdevsw_add(int index, const bdevsw* sw) { return addTo(g_bdevsw, index, sw); }
int bdevsw_remove(int index, const bdevsw* sw) { return removeFrom(g_bdevsw, index, sw); }

int kern_cdev_open(dev_t dev, int flags, vfs_context* ctx)
{
    cdevsw sw;
    proc p = callerProc(ctx);
    // The && binds before the ?:, so an empty slot and a null d_open both give ENXIO; sw is read
    // only once entryOf has filled it.
    return entryOf(g_cdevsw, dev, &sw) && sw.d_open ? sw.d_open(dev, flags, 0x2000 /* S_IFCHR */, &p)
                                                    : ENXIO;
}

int kern_cdev_close(dev_t dev, int flags, vfs_context* ctx)
{
    cdevsw sw;
    proc p = callerProc(ctx);
    return entryOf(g_cdevsw, dev, &sw) && sw.d_close ? sw.d_close(dev, flags, 0x2000, &p) : ENXIO;
}

int kern_cdev_read(dev_t dev, uio_t uio, int ioflag)
{
    cdevsw sw;
    return entryOf(g_cdevsw, dev, &sw) && sw.d_read ? sw.d_read(dev, uio, ioflag) : ENXIO;
}

int kern_cdev_write(dev_t dev, uio_t uio, int ioflag)
{
    cdevsw sw;
    return entryOf(g_cdevsw, dev, &sw) && sw.d_write ? sw.d_write(dev, uio, ioflag) : ENXIO;
}

int kern_cdev_ioctl(dev_t dev, unsigned long cmd, caddr_t data, int fflag, vfs_context* ctx)
{
    cdevsw sw;
    proc p = callerProc(ctx);
    return entryOf(g_cdevsw, dev, &sw) && sw.d_ioctl ? sw.d_ioctl(dev, cmd, data, fflag, &p) : ENXIO;
}

int kern_cdev_select(dev_t dev, int which, void* wql, vfs_context* ctx)
{
    cdevsw sw;
    proc p = callerProc(ctx);
    return entryOf(g_cdevsw, dev, &sw) && sw.d_select ? sw.d_select(dev, which, wql, &p) : ENXIO;
}

int kern_bdev_open(dev_t dev, int flags, vfs_context* ctx)
{
    bdevsw sw;
    proc p = callerProc(ctx);
    return entryOf(g_bdevsw, dev, &sw) && sw.d_open ? sw.d_open(dev, flags, 0x6000 /* S_IFBLK */, &p)
                                                    : ENXIO;
}

int kern_bdev_close(dev_t dev, int flags, vfs_context* ctx)
{
    bdevsw sw;
    proc p = callerProc(ctx);
    return entryOf(g_bdevsw, dev, &sw) && sw.d_close ? sw.d_close(dev, flags, 0x6000, &p) : ENXIO;
}

int kern_bdev_ioctl(dev_t dev, unsigned long cmd, caddr_t data, int fflag, vfs_context* ctx)
{
    bdevsw sw;
    proc p = callerProc(ctx);
    return entryOf(g_bdevsw, dev, &sw) && sw.d_ioctl ? sw.d_ioctl(dev, cmd, data, fflag, &p) : ENXIO;
}

// Select.

namespace {

std::mutex g_selMutex;
// Weak references: a record does not keep its waiter alive. One selinfo may have several waiters,
// and one waiter may be recorded on several.
std::multimap<selinfo*, std::weak_ptr<kern_selwait>> g_selRecords;

} // namespace

std::shared_ptr<kern_selwait> kern_selwait::create()
{
    return std::shared_ptr<kern_selwait>(new kern_selwait);
}

std::shared_ptr<kern_selwait> kern_selwait::create(std::function<void()> onFire)
{
    auto w = create();
    // Set before anyone else can hold the waiter, because fire() reads it without the mutex.
    w->m_onFire = std::move(onFire);
    return w;
}

// A negative timeout waits without limit, and 0 only polls. A fire that came before the wait is
// remembered and returns true at once; two fires before one wait count as one.
bool kern_selwait::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0)
        m_cv.wait(lock, [this] { return m_fired; });
    else
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_fired; });
    bool fired = m_fired;
    // Uses up the fire, so that the next wait needs a new one.
    m_fired = false;
    return fired;
}

void kern_selwait::fire()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fired = true;
        m_cv.notify_all();
    }
    if (m_onFire)
        m_onFire();
}

void selrecord(proc_t, selinfo* sip, void* wql)
{
    if (!sip || !wql)
        return;
    std::shared_ptr<kern_selwait> w;
    try {
        // Throws when no shared_ptr owns the waiter, so waiters must come from create().
        w = static_cast<kern_selwait*>(wql)->shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        panic("selrecord: %p is not a select waiter", wql);
    }
    std::lock_guard<std::mutex> lock(g_selMutex);
    g_selRecords.emplace(sip, w);
}

// Each record serves one wakeup: a waiter that wants another must call selrecord again.
void selwakeup(selinfo* sip)
{
    // Strong references keep the waiters alive until their fire() returns, after the lock is gone.
    std::vector<std::shared_ptr<kern_selwait>> fire;
    {
        std::lock_guard<std::mutex> lock(g_selMutex);
        auto range = g_selRecords.equal_range(sip);
        for (auto it = range.first; it != range.second; ++it)
            if (auto w = it->second.lock())
                fire.push_back(w);
        g_selRecords.erase(range.first, range.second);
    }
    for (auto& w : fire)
        w->fire();
}

// Drops the records without firing. Records are keyed by address, so any left behind would pass to
// a later selinfo at the same place.
void selthreadclear(selinfo* sip)
{
    std::lock_guard<std::mutex> lock(g_selMutex);
    g_selRecords.erase(sip);
}

// Device-file-system nodes.

namespace {

std::mutex g_devfsMutex;
std::map<std::string, std::unique_ptr<kern_devnode>> g_devnodes;
kern_devfs_observer g_observer;

// Accepts relative paths without empty, "." or ".." parts. "a/b" passes; in "a//b" the second part
// starts at 2, where the next slash is, so it is empty and the name is refused.
bool acceptableName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.back() == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace

void* devfs_make_node(dev_t dev, int chrblk, uid_t uid, gid_t gid, int perms, const char* fmt, ...)
{
    char name[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(name, sizeof name, fmt, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text, so names over 255 characters
    // are refused, not shortened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name || !acceptableName(name)) {
        IOLog("devfs_make_node: refused node name \"%s\"\n", n < 0 ? "" : name);
        return nullptr;
    }
    auto node = std::make_unique<kern_devnode>();
    node->name = name;
    node->dev = dev;
    node->type = chrblk;
    node->uid = uid;
    node->gid = gid;
    node->perms = perms;
    // For the observer: once the lock is released, another thread may remove the node.
    kern_devnode copy = *node;
    // Stays valid when the unique_ptr moves into the map, since the node itself does not move.
    kern_devnode* handle = node.get();
    kern_devfs_observer observer;
    {
        std::lock_guard<std::mutex> lock(g_devfsMutex);
        if (g_devnodes.count(copy.name)) {
            IOLog("devfs_make_node: \"%s\" exists\n", name);
            return nullptr;
        }
        g_devnodes[copy.name] = std::move(node);
        observer = g_observer;
    }
    if (observer.made)
        observer.made(copy);
    return handle;
}

void devfs_remove(void* handle)
{
    if (!handle)
        return;
    kern_devnode copy;
    kern_devfs_observer observer;
    {
        std::lock_guard<std::mutex> lock(g_devfsMutex);
        auto it = g_devnodes.begin();
        // The handle is only compared, not followed, so one that is not in the table ends in the
        // panic below without being read.
        while (it != g_devnodes.end() && it->second.get() != handle)
            ++it;
        if (it == g_devnodes.end())
            panic("devfs_remove: %p is not a device node", handle);
        copy = *it->second;
        g_devnodes.erase(it);
        observer = g_observer;
    }
    if (observer.removed)
        observer.removed(copy);
}

// A null out only asks whether the name exists.
bool kern_devfs_lookup(const std::string& name, kern_devnode* out)
{
    std::lock_guard<std::mutex> lock(g_devfsMutex);
    auto it = g_devnodes.find(name);
    if (it == g_devnodes.end())
        return false;
    if (out)
        *out = *it->second;
    return true;
}

// Copies, in name order.
std::vector<kern_devnode> kern_devfs_list()
{
    std::lock_guard<std::mutex> lock(g_devfsMutex);
    std::vector<kern_devnode> list;
    for (auto& n : g_devnodes)
        list.push_back(*n.second);
    return list;
}

// Nodes that already exist are not reported to a new observer. A call that copied the old observer
// before the change may still notify it.
void kern_devfs_set_observer(const kern_devfs_observer& observer)
{
    std::lock_guard<std::mutex> lock(g_devfsMutex);
    g_observer = observer;
}
