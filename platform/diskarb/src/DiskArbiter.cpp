#include "DiskArbiter.h"

#include "DiskArbitration.h"
#include "qxbsd_mount.h"
#include "qxpeergroup.h"
#include "qxroot.h"
#include "scsireq.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace qx::diskarb {

namespace {

constexpr unsigned long kScsiCommandUser = 0xC0645101; // SCIOCCOMMAND_USER: one scsireq from user space
constexpr size_t kMediaInfoLength = 108;
constexpr size_t kLabelAt = 40;
constexpr size_t kLabelLength = 64;

void say(const char* format, const std::string& a, const std::string& b = "")
{
    std::fprintf(stderr, "qxdiskarbd: ");
    std::fprintf(stderr, format, a.c_str(), b.c_str());
    std::fputc('\n', stderr);
}

// Runs HELPER [-o ARGS] DEVICE DIR with standard input from /dev/null; its exit status, or -1
// when it could not run or was killed.
int runHelper(const std::string& helper, const std::vector<std::string>& arguments, const std::string& device,
              const std::string& dir)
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
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::execv(helper.c_str(), raw.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Where the mount table shows the disk mounted, "" when nowhere. Only mounts below QX_ROOT count
// (another root's kernel host may have a disk of that name).
std::string mountedOn(const std::string& name)
{
    const std::string prefix = qx::rootPrefix() + "/";
    std::vector<qx::bsd::MountEntry> table;
    std::string on;
    if (qx::bsd::mountTable(&table))
        for (const auto& e : table)
            if (e.from == "/dev/" + name && (prefix == "/" || e.on.compare(0, prefix.size(), prefix) == 0))
                on = e.on;
    return on;
}

// A folder right below Volumes is the daemon's own, removed when its volume is unmounted.
bool ownFolder(const std::string& dir)
{
    const std::string volumes = qx::rootPath("/Volumes") + "/";
    return dir.size() > volumes.size() && dir.compare(0, volumes.size(), volumes) == 0 &&
           dir.find('/', volumes.size()) == std::string::npos;
}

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

std::string DiskArbiter::defaultMountPoint(const std::string& label)
{
    std::string name;
    for (char c : label)
        name += c == '/' ? ':' : c;
    if (name.empty() || name == "." || name == "..")
        name = "Untitled";
    const std::string volumes = qx::rootPath("/Volumes");
    std::string dir = volumes + "/" + name;
    for (int n = 1; exists(dir); ++n)
        dir = volumes + "/" + name + " " + std::to_string(n);
    return dir;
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

DiskArbiter::Answer DiskArbiter::mount(const std::string& name, const std::string& path,
                                       const std::vector<std::string>& arguments)
{
    std::lock_guard<std::mutex> serial(m_mountLock);
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_volumes.find(name);
        if (it != m_volumes.end())
            return {kDAReturnBusy, "already mounted at " + it->second.dir};
    }
    std::vector<io_service_t> media;
    if (IOServiceGetMatchingServices(IOBSDNameMatching(name.c_str()), &media) != kIOReturnSuccess || media.empty())
        return {kDAReturnNotFound, "no disk " + name};
    Volume v;
    if (path.empty()) {
        qx::makeFolders(qx::rootPath("/Volumes"));
        v.dir = defaultMountPoint(labelOf(name));
        if (::mkdir(v.dir.c_str(), 0755) != 0)
            return {kDAReturnError, v.dir + ": " + std::strerror(errno)};
        v.madeDir = true;
    } else {
        v.dir = path;
    }
    const int status = runHelper(m_options.mountHelper, arguments, "/dev/" + name, v.dir);
    if (status != 0) {
        if (v.madeDir)
            ::rmdir(v.dir.c_str());
        say("mount of %s failed: %s", name, status < 0 ? "the helper did not run to its end" : "helper exit status " + std::to_string(status));
        if (status < 0 || status > 255)
            return {kDAReturnError, m_options.mountHelper + " did not exit"};
        return {kDAReturnMountHelperExit | uint32_t(status), m_options.mountHelper + " exited with status " + std::to_string(status)};
    }
    say("mounted %s at %s", name, v.dir);
    std::lock_guard<std::mutex> g(m_lock);
    m_volumes[name] = v;
    return {kDAReturnSuccess, v.dir};
}

DiskArbiter::Answer DiskArbiter::unmount(const std::string& name, uint32_t options)
{
    std::lock_guard<std::mutex> serial(m_mountLock);
    Volume v;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_volumes.find(name);
        if (it != m_volumes.end())
            v = it->second;
    }
    if (v.dir.empty()) {
        // Mounted by someone else, or before this daemon took it over: the same rule as the
        // take-over's for its folder.
        v.dir = mountedOn(name);
        v.madeDir = ownFolder(v.dir);
    }
    if (v.dir.empty())
        return {kDAReturnNotMounted, name + " is not mounted"};
    const int flags = (options & kDADiskUnmountOptionForce) ? qx::bsd::kMntForce : 0;
    if (qx::bsd::unmount(v.dir, flags) != 0) {
        const int e = errno;
        say("unmount of %s failed: %s", name, std::strerror(e));
        return {statusOfErrno(e), v.dir + ": " + std::strerror(e)};
    }
    if (v.madeDir)
        ::rmdir(v.dir.c_str());
    say("unmounted %s from %s", name, v.dir);
    std::lock_guard<std::mutex> g(m_lock);
    m_volumes.erase(name);
    return {kDAReturnSuccess, ""};
}

std::vector<std::pair<std::string, std::string>> DiskArbiter::mounts() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, v] : m_volumes)
        out.emplace_back(name, v.dir);
    return out;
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
    bool mounted;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_mediaNames[media] = name;
        mounted = m_volumes.count(name) != 0;
    }
    if (!m_options.autoMount || mounted)
        return;
    // Already mounted (before this daemon started): taken over as it is; a folder of Volumes is
    // the daemon's own, removed at the unmount.
    const std::string on = mountedOn(name);
    if (!on.empty()) {
        std::lock_guard<std::mutex> g(m_lock);
        m_volumes[name] = Volume{on, ownFolder(on)};
        return;
    }
    mount(name, "", {});
}

void DiskArbiter::mediaGone(io_service_t media)
{
    std::string name;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mediaNames.find(media);
        if (it == m_mediaNames.end())
            return;
        name = it->second;
        m_mediaNames.erase(it);
        if (!m_volumes.count(name))
            return;
    }
    unmount(name, kDADiskUnmountOptionForce);
}

void DiskArbiter::startWatching()
{
    m_watcher = std::thread([this] { watch(); });
}

void DiskArbiter::watch()
{
    while (!m_stopping) {
        IONotificationPortRef port = IONotificationPortCreate();
        io_object_t published = 0, terminated = 0;
        if (port &&
            IOServiceAddMatchingNotification(port, kIOPublishNotification, IOServiceMatching("IOMediaBSDClient"),
                                             appeared, this, &published) == kIOReturnSuccess &&
            IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching("IOMedia"), gone, this,
                                             &terminated) == kIOReturnSuccess) {
            while (!m_stopping && IONotificationPortDispatch(port, 200) >= 0) {
            }
        }
        if (port)
            IONotificationPortDestroy(port);
        // The kernel host is not there (yet, or any more): try again shortly.
        for (int i = 0; i < 5 && !m_stopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void DiskArbiter::stop()
{
    m_stopping = true;
    if (m_watcher.joinable())
        m_watcher.join();
}

} // namespace qx::diskarb
