// Run loops: one per thread, sources registered per named mode, run in one mode at a time.
//
// What the system uses of CoreFoundation's run loops: the current thread's loop, descriptor
// sources (a source is ready while its descriptor is readable; its callback runs on the loop's
// thread, only while the loop runs in a mode the source was added to), CFRunLoopRunInMode with a
// time-out and with return after one handled source, and CFRunLoopStop from any thread.
// Left out: timers, observers, version-1 ports, common modes. A thread's loop lives as long as its
// thread; a CFRunLoopRef of a thread that ended must not be used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef int32_t SInt32;
typedef double CFTimeInterval;
typedef struct __CFRunLoop* CFRunLoopRef;

namespace qx::cf {
class RunLoopSource;
}
// Shared: the run loop keeps a source it holds alive while it is added.
typedef std::shared_ptr<qx::cf::RunLoopSource> CFRunLoopSourceRef;

// The default mode's name.
extern const char* const kCFRunLoopDefaultMode;

// Results of CFRunLoopRunInMode.
enum {
    kCFRunLoopRunFinished = 1,      // the mode holds no source
    kCFRunLoopRunStopped = 2,       // CFRunLoopStop
    kCFRunLoopRunTimedOut = 3,      // the time ran out
    kCFRunLoopRunHandledSource = 4, // one source was handled (when asked to return after one)
};

// The calling thread's loop (made at its first use).
CFRunLoopRef CFRunLoopGetCurrent();

// A source that is ready while `fd` is readable: `perform` is called on the loop's thread each
// time the loop, running in one of the source's modes, finds it ready. The caller keeps `fd`
// open while the source is added anywhere.
CFRunLoopSourceRef CFRunLoopDescriptorSourceCreate(int fd, std::function<void()> perform);
void CFRunLoopAddSource(CFRunLoopRef loop, const CFRunLoopSourceRef& source, const std::string& mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, const CFRunLoopSourceRef& source, const std::string& mode);
bool CFRunLoopContainsSource(CFRunLoopRef loop, const CFRunLoopSourceRef& source, const std::string& mode);

// Runs the current thread's loop in `mode` until it is stopped, `seconds` pass, or (when
// `returnAfterSourceHandled`) one source has been handled. A mode without sources returns
// kCFRunLoopRunFinished at once. Runs may nest (a callback may run the loop again).
SInt32 CFRunLoopRunInMode(const std::string& mode, CFTimeInterval seconds, bool returnAfterSourceHandled);

// Makes the innermost run of `loop` return kCFRunLoopRunStopped; from any thread. A stop while
// the loop is not running makes its next run return at once.
void CFRunLoopStop(CFRunLoopRef loop);
