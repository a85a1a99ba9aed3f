// mount_qxfamfs: mounts a card volume of the file system "qxfamfs" and starts its user agent.
#include "mount_qxfamfs.h"

#include "DODIMacros.h"
#include "qxbsd_vfs.h"
#include "qxcf.h"
#include "qxroot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* g_program = "mount_qxfamfs";

// The kernel waits this long for the agent's acknowledgement; the helper waits a little longer.
constexpr int kAgentLimitSeconds = 420 + 30;
// After this long a line says what the helper is waiting for.
constexpr int kAgentNoticeSeconds = 5;

volatile sig_atomic_t g_receiveSighup = 0;
volatile sig_atomic_t g_agentPid = 0;

// Only the agent's own signal counts as ready: a closing terminal or another process sends
// SIGHUP too.
void onSighup(int, siginfo_t* info, void*)
{
    if (info && g_agentPid > 0 && info->si_pid == static_cast<pid_t>(g_agentPid))
        g_receiveSighup = 1;
}

[[noreturn]] void fail(int status, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
    std::exit(status);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: mount_qxfamfs [-o options]\n\t\t\t\t\tbdev dir\n");
    std::exit(qxmount::kExitUsage);
}

void printHelp()
{
    std::printf(
        "usage: mount_qxfamfs [-o options] [-u user] [-g group] [-m mode] [-L level] bdev dir\n"
        "Mounts the card volume of block device BDEV on DIR (file system \"qxfamfs\") and starts its\n"
        "user agent, which serves the virtual MXF files (none with -o nododi).\n"
        "  -o LIST   mount options: ro, rw, nobrowse, noperm, nododi, sync, ... (\"no\" negates)\n"
        "  -u, -g    owner and group of the volume (name or number)\n"
        "  -m MODE   permission bits of the volume (octal)\n"
        "  -L LEVEL  the kernel's trace level for this volume\n"
        "Exit status: 0 mounted and served, 22 mounted but the agent did not report ready,\n"
        "64 usage, 67 unknown user or group, 71 not mounted.\n");
}

bool isQxfamfsKnown()
{
    qx::bsd::vfsconf conf;
    return qx::bsd::getvfsbyname("qxfamfs", &conf) == 0;
}

// Runs the loader for the file system's kernel extension and waits for it.
bool loadFileSystem()
{
    const std::string loader = qx::rootPath("/sbin/kextload");
    const std::string kext = qx::rootPath("/System/Library/Extensions/QxFAMFS.kext");
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::execl(loader.c_str(), loader.c_str(), kext.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int agentLimitSeconds()
{
    // A test setting: the tests cannot wait the kernel's seven minutes.
    if (const char* text = std::getenv("QX_MOUNT_AGENT_LIMIT_SECONDS")) {
        char* end = nullptr;
        const long v = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && v > 0 && v <= kAgentLimitSeconds)
            return static_cast<int>(v);
    }
    return kAgentLimitSeconds;
}

// The agent child: /dev/null for its standard streams, its own session and "/" as its working
// directory, so that it holds neither the caller's pipes nor a directory on any volume.
[[noreturn]] void runAgent(const std::string& program, int logLevel, const std::string& dir,
                           const std::string& device, const sigset_t& mask)
{
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    ::setsid();
    if (::chdir("/") != 0) {
        // Nothing to report to: the streams are gone. The agent still runs.
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    const std::string level = "-L" + std::to_string(logLevel);
    ::execl(program.c_str(), program.c_str(), "-S", level.c_str(), dir.c_str(), device.c_str(),
            static_cast<char*>(nullptr));
    const int e = errno;
    std::fprintf(stderr, "execl failed\n");
    ::_exit(e);
}

[[noreturn]] void agentFailed()
{
    std::printf("failed to launch DODIUserAgent\n");
    std::fflush(stdout);
    // Echoed on standard error too: a computer without a system log keeps the line.
    ::openlog(g_program, LOG_PERROR | LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "failed to launch %s", "QxMxfUserAgent");
    ::closelog();
    fail(qxmount::kExitAgent, "volume corrupted");
}

// Starts the agent and waits for its ready signal; does not return.
[[noreturn]] void startAgent(const std::string& bundle, const std::string& dir, const qxfamfs_mount_args& record)
{
    struct sigaction sa{};
    sa.sa_sigaction = onSighup;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGHUP, &sa, nullptr) != 0) {
        std::printf("sigaction failed.err=%d\n", errno);
        agentFailed();
    }

    const std::string program = bundle + "/QxMxfUserAgent.app/Contents/MacOS/QxMxfUserAgent";
    const std::string device = "/dev/" + std::string(record.vfamdev_name, strnlen(record.vfamdev_name,
                                                                                   sizeof record.vfamdev_name));
    // SIGHUP waits until the agent's number is known, however soon the agent signals.
    sigset_t hup, old;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &hup, &old);
    const pid_t agent = ::fork();
    if (agent == 0)
        runAgent(program, record.log_level, dir, device, old);
    g_agentPid = agent;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (agent < 0)
        agentFailed();

    const int limit = agentLimitSeconds();
    const time_t start = ::time(nullptr);
    bool noticed = false;
    for (;;) {
        int status;
        const pid_t r = ::waitpid(agent, &status, WNOHANG);
        if (r != 0 && !(r < 0 && errno == EINTR))
            break; // exited, or the poll failed
        if (g_receiveSighup)
            std::exit(0);
        const time_t waited = ::time(nullptr) - start;
        if (waited >= limit)
            break;
        if (!noticed && waited >= kAgentNoticeSeconds) {
            std::fprintf(stderr, "%s: waiting for QxMxfUserAgent (pid %d) to open the volume on %s\n", g_program,
                         static_cast<int>(agent), dir.c_str());
            noticed = true;
        }
        ::sleep(1);
    }
    if (g_receiveSighup)
        std::exit(0);
    agentFailed();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0] && *argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        g_program = slash ? slash + 1 : argv[0];
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printHelp();
        return 0;
    }

    qxfamfs_mount_args record;
    std::memset(&record, 0, sizeof record);
    record.magic = QXFAMFS_MOUNT_MAGIC;

    const std::string bundle = qxmount::BundleFolder();
    std::vector<std::string> words;
    if (auto f = qxmount::BuildArgumentVector(std::vector<std::string>(argv, argv + argc),
                                              qxmount::BundleArguments(bundle), &words))
        fail(f->status, f->message);

    qxmount::Command command;
    if (auto f = qxmount::ParseArguments(words, &command)) {
        if (f->message.empty())
            usage();
        fail(f->status, f->message);
    }
    for (const std::string& w : command.warnings)
        std::fprintf(stderr, "%s: %s\n", g_program, w.c_str());

    qxmount::ApplySettings(qx::cf::PropertyList::readFile(qx::rootPath(QX_SETTINGS_LIST_PATH)), &command, &record);

    char real[PATH_MAX];
    if (!::realpath(command.dir.c_str(), real))
        fail(qxmount::kExitOsErr, std::string("invalid mount point: ") + std::strerror(errno));
    const std::string dir = real;

    if (auto f = qxmount::FillRecord(&command, dir, &record))
        fail(f->status, f->message);

    if (!isQxfamfsKnown() && !loadFileSystem())
        fail(qxmount::kExitOsErr, "zkudf filesystem is not available");

    // The mount call's block: the device path's address, then the record.
    struct {
        const char* fspec;
        qxfamfs_mount_args args;
    } block;
    block.fspec = command.device.c_str();
    block.args = record;
    if (qx::bsd::mount("qxfamfs", dir.c_str(), command.mountFlags, &block, sizeof block.args) != 0)
        fail(qxmount::kExitOsErr, command.device + " on " + dir + ": " + std::strerror(errno));
    record = block.args;

    if (command.extFlags & QXFAMFS_EXT_NOVFAM)
        return 0;
    startAgent(bundle, dir, record);
}
