/*
 * Runs descriptor callbacks on a thread's own loop. Each thread gets its loop at first use, and
 * the loop keeps a list of sources per mode name. A run polls the descriptors of one mode together
 * with a wake descriptor, then calls the sources found ready in the order they were added.
 * CFRunLoopStop works from other threads through an atomic flag and a write to the wake
 * descriptor, which gets the loop out of its poll.
 */
#include "qxcf_runloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

const char* const kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

namespace qx::cf {

class RunLoopSource {
public:
    RunLoopSource(int fd, std::function<void()> perform) : fd(fd), perform(std::move(perform)) {}
    const int fd;
    const std::function<void()> perform;
};

} // namespace qx::cf

// The loop of one thread. Its sources and modes are touched only by its own thread; the stop
// flag and the wake descriptor by any.
struct __CFRunLoop {
    __CFRunLoop() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~__CFRunLoop()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    // Holds shared pointers, so an added source lives on even when its creator drops it.
    std::map<std::string, std::vector<CFRunLoopSourceRef>> modes;
    const int wakeFd;
    std::atomic<bool> stopped{false};
};

namespace {

// Freed when the thread ends, which leaves pointers held by other threads dangling.
thread_local std::unique_ptr<__CFRunLoop> t_loop;

void drainWake(int fd)
{
    uint64_t n;
    // One read resets an eventfd counter to zero. The next one fails at once because the
    // descriptor is non-blocking, and that ends the loop.
    while (::read(fd, &n, sizeof n) > 0) {
    }
}

} // namespace

CFRunLoopRef CFRunLoopGetCurrent()
{
    if (!t_loop)
        t_loop = std::make_unique<__CFRunLoop>();
    return t_loop.get();
}

CFRunLoopSourceRef CFRunLoopDescriptorSourceCreate(int fd, std::function<void()> perform)
{
    return std::make_shared<qx::cf::RunLoopSource>(fd, std::move(perform));
}

void CFRunLoopAddSource(CFRunLoopRef loop, const CFRunLoopSourceRef& source, const std::string& mode)
{
    if (!loop || !source)
        return;
    auto& list = loop->modes[mode];
    // Adding a source twice to a mode has no effect, so it runs once per round and one removal is
    // enough.
    if (std::find(list.begin(), list.end(), source) == list.end())
        list.push_back(source);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, const CFRunLoopSourceRef& source, const std::string& mode)
{
    if (!loop)
        return;
    auto it = loop->modes.find(mode);
    if (it == loop->modes.end())
        return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), source), list.end());
    // An emptied mode is dropped, and a run in it then ends as for a mode never used.
    if (list.empty())
        loop->modes.erase(it);
}

bool CFRunLoopContainsSource(CFRunLoopRef loop, const CFRunLoopSourceRef& source, const std::string& mode)
{
    if (!loop)
        return false;
    auto it = loop->modes.find(mode);
    return it != loop->modes.end() && std::find(it->second.begin(), it->second.end(), source) != it->second.end();
}

SInt32 CFRunLoopRunInMode(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled)
{
    using Clock = std::chrono::steady_clock;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // One deadline holds for all rounds, and time spent in callbacks counts. The steady clock does
    // not follow changes of the system time.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, seconds)));
    for (;;) {
        // Taking the flag also clears it, so one stop ends one run; a stop set before the run
        // began is found here.
        if (loop->stopped.exchange(false)) {
            drainWake(loop->wakeFd);
            return kCFRunLoopRunStopped;
        }
        // Looked up anew in each round, since a callback may have erased the mode and made the old
        // iterator invalid.
        auto it = loop->modes.find(mode);
        if (it == loop->modes.end() || it->second.empty())
            return kCFRunLoopRunFinished;
        // A copy: a callback may add or remove sources.
        const std::vector<CFRunLoopSourceRef> sources = it->second;
        // The wake descriptor takes slot 0, so fds[i] belongs to sources[i - 1].
        std::vector<pollfd> fds{{loop->wakeFd, POLLIN, 0}};
        for (const auto& s : sources)
            fds.push_back({s->fd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return kCFRunLoopRunTimedOut;
        // The cap keeps the value within int. A wait of an hour, 3600000 ms, is made of several
        // polls of at most 1000000 ms.
        const int n = ::poll(fds.data(), fds.size(), int(std::min<long long>(left, 1000 * 1000)));
        if (n < 0 && errno != EINTR)
            return kCFRunLoopRunFinished;
        // The poll ran out or a signal interrupted it; the next round checks the stop flag and the
        // deadline again.
        if (n <= 0)
            continue;
        for (size_t i = 1; i < fds.size(); ++i) {
            // A hang-up or an error also counts as ready, so the callback can find the end of the
            // data.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Removed by an earlier callback of this round: not run.
            if (!CFRunLoopContainsSource(loop, sources[i - 1], mode))
                continue;
            // The copied list still holds the source, so a callback may remove its own source
            // while it runs.
            sources[i - 1]->perform();
            if (returnAfterSourceHandled) {
                // A stop made by the callback wins over the handled source, and it is used up here
                // so that it cannot end the next run.
                if (loop->stopped.exchange(false)) {
                    drainWake(loop->wakeFd);
                    return kCFRunLoopRunStopped;
                }
                return kCFRunLoopRunHandledSource;
            }
            // The flag is only read here; the top of the outer loop clears it and returns. Sources
            // not yet called stay readable and are found by a later run.
            if (loop->stopped.load())
                break;
        }
    }
}

void CFRunLoopStop(CFRunLoopRef loop)
{
    if (!loop)
        return;
    // The flag must be set before the wake, or the woken loop could find no stop and go back to
    // waiting.
    loop->stopped.store(true);
    const uint64_t one = 1;
    (void)!::write(loop->wakeFd, &one, sizeof one);
}
