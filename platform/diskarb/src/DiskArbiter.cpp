#include "DiskArbiter.h"

#include "DiskArbitration.h"
#include "qxbsd_mount.h"
#include "qxpeergroup.h"
#include "qxroot.h"
#include "scsireq.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstring>
#include <future>

namespace qx::diskarb {

namespace {

constexpr unsigned long kScsiCommandUser = 0xC0645101; // SCIOCCOMMAND_USER: one scsireq from user space
constexpr size_t kMediaInfoLength = 108;
constexpr size_t kLabelAt = 40;
constexpr size_t kLabelLength = 64;

// One line on standard error, written at once (mounts run on threads of their own).
void say(const char* format, const std::string& a, const std::string& b = "")
{
    char line[2048];
    std::snprintf(line, sizeof line, format, a.c_str(), b.c_str());
    std::fprintf(stderr, "qxdiskarbd: %s\n", line);
}

// Runs HELPER [-o ARGS] DEVICE DIR in a process group of its own with standard input from
// /dev/null: its exit status, -1 when it could not run or was killed, -2 when it was still running
// after `seconds` (or at the daemon's stop) and was killed with its group.
int runHelper(const std::string& helper, const std::vector<std::string>& arguments, const std::string& device,
              const std::string& dir, int seconds, const std::atomic<bool>& stopping)
{
    std::string options;
    for (const auto& a : arguments)
        options += (options.empty() ? "" : ",") + a;
    std::vector<std::string> argv{helper};
    if (!options.empty()) {
        argv.push_back("-o");
        argv.push_back(options);
    }
    argv.push_back(device);
    argv.push_back(dir);
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::execv(helper.c_str(), raw.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (stopping || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// platform/bsd's unmount, given up after `seconds` (the call itself may go on).
int boundedUnmount(const std::string& dir, int flags, int seconds)
{
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    std::thread([answer, dir, flags] {
        const int r = qx::bsd::unmount(dir, flags);
        answer->set_value(r == 0 ? 0 : errno);
    }).detach();
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return ETIMEDOUT;
    return result.get();
}

uint32_t statusOfErrno(int e)
{
    switch (e) {
    case EBUSY: return kDAReturnBusy;
    case EPERM:
    case EACCES: return kDAReturnNotPermitted;
    case EINVAL:
    case ENOENT: return kDAReturnNotMounted;
    default: return kDAReturnError;
    }
}

// Where this root's disk `name` is mounted, "" when nowhere. Other roots (tests side by side) have
// disks of the same names: only mounts below the real path of this root count (QX_ROOT may be
// spelt through a link), and one on `dir` (where it was asked for or recorded, which may be a
// caller's own folder outside the root).
std::string mountedOn(const std::string& name, const std::string& dir = "")
{
    std::vector<qx::bsd::MountEntry> table;
    std::string on;
    if (!qx::bsd::mountTable(&table))
        return on;
    const std::string prefix = qx::rootPrefix();
    char real[PATH_MAX];
    const std::string root = prefix.empty() || !::realpath(prefix.c_str(), real) ? prefix : std::string(real);
    for (const auto& e : table)
        if (e.from == "/dev/" + name && (e.on == dir || !qx::bsd::mountsBelow({e}, root).empty()))
            on = e.on;
    return on;
}

bool isMountPoint(const std::string& dir)
{
    std::vector<qx::bsd::MountEntry> table;
    if (qx::bsd::mountTable(&table))
        for (const auto& e : table)
            if (e.on == dir)
                return true;
    return false;
}

bool emptyFolder(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(d);
    return empty;
}

// The option words a caller may ask for (the helper's table, names ignoring case): those that
// only restrict the volume or choose among its own modes. "update", "union", "force", "perm" and
// the words that lift a restriction are the system's alone.
struct Word {
    const char* name;
    bool plain;   // the word itself
    bool negated; // with the prefix "no"
};
constexpr Word kWords[] = {
    {"ro", true, false},        {"rdonly", true, false},      {"rw", false, true},
    {"dev", false, true},       {"exec", false, true},        {"suid", false, true},
    {"browse", true, true},     {"auto", true, true},         {"sync", true, false},
    {"dodi", true, true},       {"redirect", true, true},     {"recover", true, false},
    {"ignoreLVID", true, false}, {"ignoreIsolation", true, false},
    {"userquota", true, false}, {"groupquota", true, false},
};

} // namespace

DiskArbiter::DiskArbiter(Options options) : m_options(std::move(options)) {}

DiskArbiter::~DiskArbiter()
{
    stop();
}

bool DiskArbiter::allowed(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) const
{
    return qx::msg::callerIsRootOrInGroup(uid, gid, groups, m_options.adminGroup);
}

std::string DiskArbiter::defaultMountPoint(const std::string& label, const std::set<std::string>& reserved)
{
    std::string name;
    for (char c : label)
        name += c == '/' ? ':' : c;
    if (name.empty() || name == "." || name == "..")
        name = "Untitled";
    const std::string volumes = qx::bsd::volumesFolder();
    std::string dir = volumes + "/" + name;
    for (int n = 1;; ++n) {
        struct stat st;
        if (!reserved.count(dir)) {
            if (::lstat(dir.c_str(), &st) != 0)
                break;
            // The folder of an earlier mount that nobody removed: the card gets its name back.
            if (S_ISDIR(st.st_mode) && !isMountPoint(dir) && emptyFolder(dir))
                break;
        }
        dir = volumes + "/" + name + " " + std::to_string(n);
    }
    return dir;
}

std::string DiskArbiter::checkArguments(const std::vector<std::string>& arguments)
{
    for (const std::string& a : arguments) {
        const bool negated = a.compare(0, 2, "no") == 0;
        const std::string name = negated ? a.substr(2) : a;
        bool known = false;
        for (const Word& w : kWords)
            if (strcasecmp(name.c_str(), w.name) == 0)
                known = negated ? w.negated : w.plain;
        if (!known)
            return "option \"" + a + "\" is not allowed";
    }
    return "";
}

// The card's label from MEDIA_INFO page 0 (up to its first NUL); "" when it cannot be read.
std::string DiskArbiter::labelOf(const std::string& name)
{
    uint8_t page[kMediaInfoLength] = {};
    scsireq_t req;
    std::memset(&req, 0, sizeof req);
    req.flags = SCCMD_READ;
    req.timeout = 120000;
    req.cmd[0] = 0xF2;
    req.cmdlen = 12;
    req.databuf = reinterpret_cast<uintptr_t>(page);
    req.datalen = sizeof page;
    req.senselen = 24;
    if (qx_bsd_ioctl(name, kScsiCommandUser, &req) != 0 || req.retsts != SCCMD_OK)
        return "";
    const char* label = reinterpret_cast<const char*>(page + kLabelAt);
    return std::string(label, strnlen(label, kLabelLength));
}

std::shared_ptr<DiskArbiter::Disk> DiskArbiter::disk(const std::string& name)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto& d = m_disks[name];
    if (!d)
        d = std::make_shared<Disk>();
    return d;
}

// Waits for the disk's turn. false (the turn not taken) when the caller gave up meanwhile or the
// daemon stops: a request nobody waits for any more is not carried out.
bool DiskArbiter::take(Disk& d, const Caller& caller, const std::string& what, const std::string& name)
{
    for (;;) {
        const bool gaveUp = caller.gaveUp && caller.gaveUp();
        std::unique_lock<std::mutex> g(m_lock);
        if (gaveUp) {
            g.unlock();
            say("%s of %s not carried out: its caller gave up", what, name);
            return false;
        }
        if (m_stopping)
            return false;
        if (!d.busy) {
            d.busy = true;
            return true;
        }
        d.idle.wait_for(g, std::chrono::milliseconds(100));
    }
}

bool DiskArbiter::tryTake(Disk& d)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (d.busy)
        return false;
    d.busy = true;
    return true;
}

void DiskArbiter::giveBack(Disk& d)
{
    std::lock_guard<std::mutex> g(m_lock);
    d.busy = false;
    d.idle.notify_all();
}

bool DiskArbiter::stillMounted(const std::string& name, const std::string& dir) const
{
    std::vector<qx::bsd::MountEntry> table;
    if (!qx::bsd::mountTable(&table))
        return true;
    for (const auto& e : table)
        if (e.on == dir && e.from == "/dev/" + name)
            return true;
    return false;
}

// The disk's volume went without this daemon: it is forgotten, and its folder of Volumes removed.
void DiskArbiter::forget(const std::string& name, Disk& d, const char* why)
{
    std::string dir;
    {
        std::lock_guard<std::mutex> g(m_lock);
        dir.swap(d.dir);
    }
    if (dir.empty())
        return;
    qx::bsd::removeVolumesFolder(dir);
    say(why, name, dir);
}

// Whatever a failed mount left at `dir` from the disk is unmounted.
void DiskArbiter::undoMount(const std::string& name, const std::string& dir)
{
    if (!stillMounted(name, dir))
        return;
    const int e = boundedUnmount(dir, qx::bsd::kMntForce, m_options.unmountSeconds);
    if (e != 0)
        say("undoing the mount of %s failed: %s", name, dir + ": " + std::strerror(e));
}

DiskArbiter::Answer DiskArbiter::mount(const std::string& name, const std::string& path,
                                       const std::vector<std::string>& arguments, const Caller& caller)
{
    const std::shared_ptr<Disk> d = disk(name);
    if (!take(*d, caller, "mount", name))
        return {kDAReturnNotReady, "given up"};
    Turn turn{*this, *d};
    return mountHeld(name, *d, path, arguments, caller);
}

DiskArbiter::Answer DiskArbiter::mountHeld(const std::string& name, Disk& d, const std::string& path,
                                           const std::vector<std::string>& arguments, const Caller& caller)
{
    {
        std::string dir;
        {
            std::lock_guard<std::mutex> g(m_lock);
            dir = d.dir;
        }
        if (!dir.empty()) {
            if (stillMounted(name, dir))
                return {kDAReturnBusy, "already mounted at " + dir};
            forget(name, d, "%s was unmounted from %s");
        }
    }
    // A disk is mounted once: a mount of it by anyone else stands in the way, unless it is dead.
    const std::string other = mountedOn(name);
    if (!other.empty()) {
        if (!qx::bsd::cardVolumeIsDead(other))
            return {kDAReturnBusy, "already mounted at " + other};
        qx::bsd::clearDeadCardVolumes();
    }
    const std::string wrong = checkArguments(arguments);
    if (!wrong.empty())
        return {kDAReturnBadArgument, wrong};
    std::vector<io_service_t> media;
    if (IOServiceGetMatchingServices(IOBSDNameMatching(name.c_str()), &media) != kIOReturnSuccess || media.empty())
        return {kDAReturnNotFound, "no disk " + name};

    std::string dir;
    if (path.empty()) {
        qx::makeFolders(qx::rootPath("/Volumes"));
        const std::string label = labelOf(name);
        std::lock_guard<std::mutex> g(m_lock);
        dir = defaultMountPoint(label, m_reserved);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return {kDAReturnError, dir + ": " + std::strerror(errno)};
        m_reserved.insert(dir);
    } else {
        // Only below Volumes, or on a folder of the caller's own: never over a system folder.
        char real[PATH_MAX];
        struct stat st;
        if (!::realpath(path.c_str(), real) || ::stat(real, &st) != 0)
            return {kDAReturnBadArgument, path + ": " + std::strerror(errno)};
        dir = real;
        const std::string volumes = qx::bsd::volumesFolder() + "/";
        if (!S_ISDIR(st.st_mode))
            return {kDAReturnBadArgument, path + ": " + std::strerror(ENOTDIR)};
        if (dir.compare(0, volumes.size(), volumes) != 0 && st.st_uid != caller.uid)
            return {kDAReturnNotPermitted, path + ": a card is mounted only below " + qx::bsd::volumesFolder() +
                                               " or on a folder of the caller's own"};
        std::lock_guard<std::mutex> g(m_lock);
        m_reserved.insert(dir);
    }
    const int status = runHelper(m_options.mountHelper, arguments, "/dev/" + name, dir, m_options.mountSeconds,
                                 m_stopping);
    std::string mountedAt;
    if (status == 0) {
        mountedAt = mountedOn(name, dir);
        if (mountedAt != dir && !mountedAt.empty()) {
            // The folder changed under the helper (a link put in its place): not where it was allowed.
            undoMount(name, mountedAt);
            mountedAt.clear();
        }
    }
    if (status != 0 || mountedAt.empty()) {
        // Nothing half made stays: what the helper mounted goes, and its agent with it.
        undoMount(name, dir);
        qx::bsd::removeVolumesFolder(dir);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_reserved.erase(dir);
        }
        const std::string why = status == -2 ? "the helper did not end within " + std::to_string(m_options.mountSeconds) + " s"
                              : status < 0   ? "the helper did not run to its end"
                              : status == 0  ? "the helper did not mount it at " + dir
                                             : "helper exit status " + std::to_string(status);
        say("mount of %s failed: %s", name, why);
        if (status <= 0 || status > 255)
            return {kDAReturnError, m_options.mountHelper + ": " + why};
        return {kDAReturnMountHelperExit | uint32_t(status), m_options.mountHelper + " exited with status " + std::to_string(status)};
    }
    say("mounted %s at %s", name, dir);
    std::lock_guard<std::mutex> g(m_lock);
    m_reserved.erase(dir);
    d.dir = dir;
    return {kDAReturnSuccess, dir};
}

DiskArbiter::Answer DiskArbiter::unmount(const std::string& name, uint32_t options, const Caller& caller)
{
    const std::shared_ptr<Disk> d = disk(name);
    if (!take(*d, caller, "unmount", name))
        return {kDAReturnNotReady, "given up"};
    Turn turn{*this, *d};
    return unmountHeld(name, *d, options);
}

DiskArbiter::Answer DiskArbiter::unmountHeld(const std::string& name, Disk& d, uint32_t options)
{
    std::string dir;
    {
        std::lock_guard<std::mutex> g(m_lock);
        dir = d.dir;
    }
    if (!dir.empty() && !stillMounted(name, dir))
        forget(name, d, "%s was unmounted from %s");
    // Mounted by someone else, or before this daemon took it over: unmounted all the same.
    dir = mountedOn(name, dir);
    if (dir.empty())
        return {kDAReturnNotMounted, name + " is not mounted"};
    const int flags = (options & kDADiskUnmountOptionForce) ? qx::bsd::kMntForce : 0;
    const int e = boundedUnmount(dir, flags, m_options.unmountSeconds);
    if (e != 0) {
        say("unmount of %s failed: %s", name, std::strerror(e));
        return {e == ETIMEDOUT ? kDAReturnError : statusOfErrno(e), dir + ": " + std::strerror(e)};
    }
    qx::bsd::removeVolumesFolder(dir);
    say("unmounted %s from %s", name, dir);
    std::lock_guard<std::mutex> g(m_lock);
    d.dir.clear();
    return {kDAReturnSuccess, ""};
}

std::vector<std::pair<std::string, std::string>> DiskArbiter::mounts() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, d] : m_disks)
        if (!d->dir.empty())
            out.emplace_back(name, d->dir);
    return out;
}

void DiskArbiter::inBackground(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> g(m_jobsLock);
        ++m_jobs;
    }
    std::thread([this, job = std::move(job)] {
        job();
        std::lock_guard<std::mutex> g(m_jobsLock);
        --m_jobs;
        m_jobsDone.notify_all();
    }).detach();
}

void DiskArbiter::appeared(void* self, io_service_t bsdClient)
{
    static_cast<DiskArbiter*>(self)->mediaAppeared(bsdClient);
}

void DiskArbiter::gone(void* self, io_service_t media)
{
    static_cast<DiskArbiter*>(self)->mediaGone(media);
}

// A media object gets its BSD name from its BSD client, which is published after it: the client's
// publication is the moment the disk appears.
void DiskArbiter::mediaAppeared(io_service_t client)
{
    io_registry_entry_t media = 0;
    if (IORegistryEntryGetParentEntry(client, kIOServicePlane, &media) != kIOReturnSuccess || !media)
        return;
    const OSValue value = IORegistryEntryCreateCFProperty(media, "BSD Name");
    if (!value.getString())
        return;
    const std::string name = *value.getString();
    const std::shared_ptr<Disk> d = disk(name);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_mediaNames[media] = name;
        d->present = true;
    }
    if (!m_options.autoMount)
        return;
    inBackground([this, name, d] {
        if (!take(*d, Caller(), "mount", name))
            return;
        Turn turn{*this, *d};
        std::string dir;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!d->present)
                return;
            dir = d->dir;
        }
        if (!dir.empty() && stillMounted(name, dir))
            return;
        // Already mounted (before this daemon started): taken over as it is.
        const std::string on = mountedOn(name);
        if (!on.empty() && !qx::bsd::cardVolumeIsDead(on)) {
            std::lock_guard<std::mutex> g(m_lock);
            d->dir = on;
            return;
        }
        mountHeld(name, *d, "", {}, Caller());
    });
}

void DiskArbiter::mediaGone(io_service_t media)
{
    std::string name;
    std::shared_ptr<Disk> d;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mediaNames.find(media);
        if (it == m_mediaNames.end())
            return;
        name = it->second;
        m_mediaNames.erase(it);
        auto di = m_disks.find(name);
        if (di == m_disks.end())
            return;
        d = di->second;
        d->present = false;
    }
    inBackground([this, name, d] {
        if (!take(*d, Caller(), "unmount", name))
            return;
        Turn turn{*this, *d};
        std::string dir;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (d->present) // back already
                return;
            dir = d->dir;
        }
        if (dir.empty())
            return;
        if (!stillMounted(name, dir)) {
            forget(name, *d, "%s was unmounted from %s");
            return;
        }
        unmountHeld(name, *d, kDADiskUnmountOptionForce);
    });
}

// The kernel host went away: its media objects with it. Its volumes went too (a stop unmounts
// them) or are dead (it was killed): those are cleared, so that the cards mount afresh when it is
// back.
void DiskArbiter::kernelHostGone()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_mediaNames.clear();
        for (auto& [name, d] : m_disks)
            d->present = false;
    }
    inBackground([this] {
        for (const std::string& dir : qx::bsd::clearDeadCardVolumes())
            say("cleared the dead card volume %s", dir);
        reconcile();
    });
}

// Volumes that went without this daemon (unmounted by hand, or with their kernel host) are
// forgotten; a disk whose mount or unmount runs is left to it.
void DiskArbiter::reconcile()
{
    std::vector<std::pair<std::string, std::shared_ptr<Disk>>> disks;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [name, d] : m_disks)
            if (!d->dir.empty())
                disks.emplace_back(name, d);
    }
    for (auto& [name, d] : disks) {
        if (!tryTake(*d))
            continue;
        Turn turn{*this, *d};
        std::string dir;
        {
            std::lock_guard<std::mutex> g(m_lock);
            dir = d->dir;
        }
        if (!dir.empty() && !stillMounted(name, dir))
            forget(name, *d, "%s was unmounted from %s");
    }
}

void DiskArbiter::start()
{
    for (const std::string& dir : qx::bsd::clearDeadCardVolumes())
        say("cleared the dead card volume %s", dir);
    m_watcher = std::thread([this] { watch(); });
    m_tableWatcher = std::thread([this] { watchTable(); });
}

void DiskArbiter::watch()
{
    while (!m_stopping) {
        IONotificationPortRef port = IONotificationPortCreate();
        io_object_t published = 0, terminated = 0;
        bool connected = false;
        if (port &&
            IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching("IOMediaBSDClient"),
                                             appeared, this, &published) == kIOReturnSuccess &&
            IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOMedia"), gone, this,
                                             &terminated) == kIOReturnSuccess) {
            connected = true;
            while (!m_stopping && IONotificationPortDispatch(port, 200) >= 0) {
            }
        }
        if (port)
            IONotificationPortDestroy(port);
        if (connected && !m_stopping)
            kernelHostGone();
        // The kernel host is not there (yet, or any more): try again shortly.
        for (int i = 0; i < 5 && !m_stopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Any change of the mount table (the kernel reports it as a priority event on mountinfo) may be a
// volume unmounted by someone else.
void DiskArbiter::watchTable()
{
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    auto last = std::chrono::steady_clock::now();
    while (!m_stopping) {
        pollfd p{fd, POLLPRI, 0};
        const int n = fd >= 0 ? ::poll(&p, 1, 200) : (std::this_thread::sleep_for(std::chrono::milliseconds(200)), 0);
        const auto now = std::chrono::steady_clock::now();
        if ((n > 0 && (p.revents & (POLLPRI | POLLERR))) || now - last > std::chrono::seconds(2)) {
            last = now;
            reconcile();
        }
    }
    if (fd >= 0)
        ::close(fd);
}

void DiskArbiter::stop()
{
    m_stopping = true;
    if (m_watcher.joinable())
        m_watcher.join();
    if (m_tableWatcher.joinable())
        m_tableWatcher.join();
    std::unique_lock<std::mutex> g(m_jobsLock);
    m_jobsDone.wait(g, [this] { return m_jobs == 0; });
}

} // namespace qx::diskarb
