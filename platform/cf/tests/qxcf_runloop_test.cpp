// Run loops: a source runs only in its modes and only on its loop's thread, time-outs, return after
// one handled source, stops from another thread and before the run.
#include "qxcf_runloop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// A pipe whose read end is a source; each perform reads one byte.
struct PipeSource {
    PipeSource()
    {
        EXPECT_EQ(::pipe(fds), 0);
        source = CFRunLoopDescriptorSourceCreate(fds[0], [this] {
            char c;
            if (::read(fds[0], &c, 1) == 1)
                ++performed;
        });
    }
    ~PipeSource()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void ready(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    int fds[2];
    int performed = 0;
    CFRunLoopSourceRef source;
};

double secondsOf(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RunLoop, SourceRunsOnlyInItsModes)
{
    PipeSource p;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, p.source, "Private");
    PipeSource other;
    CFRunLoopAddSource(loop, other.source, kCFRunLoopDefaultMode);
    p.ready();
    other.ready();
    EXPECT_EQ(CFRunLoopRunInMode("Private", 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(p.performed, 1);
    EXPECT_EQ(other.performed, 0); // waiting in another mode
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(other.performed, 1);
    CFRunLoopRemoveSource(loop, p.source, "Private");
    CFRunLoopRemoveSource(loop, other.source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode("Private", 1.0, false), kCFRunLoopRunFinished);
}

TEST(RunLoop, TimesOutAndKeepsHandlingWithoutReturnAfterSource)
{
    PipeSource p;
    CFRunLoopAddSource(CFRunLoopGetCurrent(), p.source, "M");
    p.ready(3);
    SInt32 result = 0;
    const double took = secondsOf([&] { result = CFRunLoopRunInMode("M", 0.3, false); });
    EXPECT_EQ(result, kCFRunLoopRunTimedOut);
    EXPECT_EQ(p.performed, 3);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 5.0);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), p.source, "M");
}

TEST(RunLoop, StopFromAnotherThreadAndFromACallback)
{
    PipeSource p;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, p.source, "M");
    std::thread stopper([loop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CFRunLoopStop(loop);
    });
    SInt32 result = 0;
    const double took = secondsOf([&] { result = CFRunLoopRunInMode("M", 20.0, false); });
    stopper.join();
    EXPECT_EQ(result, kCFRunLoopRunStopped);
    EXPECT_LT(took, 5.0);

    // A callback that stops the loop ends even a run that would return after one source as stopped.
    auto stopping = CFRunLoopDescriptorSourceCreate(p.fds[0], [&] {
        char c;
        (void)!::read(p.fds[0], &c, 1);
        CFRunLoopStop(CFRunLoopGetCurrent());
    });
    CFRunLoopRemoveSource(loop, p.source, "M");
    CFRunLoopAddSource(loop, stopping, "M");
    p.ready();
    EXPECT_EQ(CFRunLoopRunInMode("M", 20.0, true), kCFRunLoopRunStopped);
    // A stop before the run ends the next run at once.
    CFRunLoopStop(loop);
    EXPECT_EQ(CFRunLoopRunInMode("M", 20.0, false), kCFRunLoopRunStopped);
    CFRunLoopRemoveSource(loop, stopping, "M");
}

TEST(RunLoop, EachThreadHasItsOwnLoop)
{
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    EXPECT_EQ(CFRunLoopGetCurrent(), mine);
    CFRunLoopRef theirs = nullptr;
    std::thread([&] { theirs = CFRunLoopGetCurrent(); }).join();
    EXPECT_NE(theirs, mine);
}

} // namespace
