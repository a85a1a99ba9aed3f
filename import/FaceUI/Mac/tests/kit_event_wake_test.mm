// The event loop's wake: X events read ahead by a round trip made inside the run loop (as a view
// that asks for the pointer while it draws does) are dispatched at once, not left waiting in the
// application's queue until other input comes.
#import <AppKit/AppKit.h>
#import <GNUstepGUI/GSDisplayServer.h>
#import "GlintKit.h"

#include <gtest/gtest.h>

#include "GkObjCTest.h"

#include <X11/Xlib.h>   // after the tests' headers: its None and Bool are macros

namespace {
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new gktest::KitEnvironment);
using gktest::Pool;
}  // namespace

// Run as a run loop performer: moves the pointer from a connection of its own, waits until the
// server has sent the application's window its crossing events, then queries the pointer on the
// application's connection, whose reply comes behind those events.
@interface ReadAhead : NSObject
{
@public
  Display* mover;
  Display* app;
  int x, y;
}
- (void) run: (id)unused;
@end

@implementation ReadAhead
- (void) run: (id)unused
{
  (void)unused;
  XWarpPointer(mover, None, DefaultRootWindow(mover), 0, 0, 0, 0, x, y);
  XSync(mover, False);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  XQueryPointer(app, DefaultRootWindow(app), &root, &child, &rx, &ry, &wx, &wy, &mask);
}
@end

TEST(EventWake, EventsReadAheadInsideTheRunLoopAreDispatched) {
    Pool pool;
    ASSERT_TRUE(GkInstallEventWake());
    EXPECT_TRUE(GkInstallEventWake());   // once per process; a second call changes nothing

    Display* app = (Display*)[GSCurrentServer() serverDevice];
    Display* mover = XOpenDisplay(nullptr);
    ASSERT_NE(mover, nullptr);
    const int screenHeight = DisplayHeight(mover, DefaultScreen(mover));
    XWarpPointer(mover, None, DefaultRootWindow(mover), 0, 0, 0, 0, 5, 5);
    XSync(mover, False);

    NSWindow* w = [[NSWindow alloc] initWithContentRect: NSMakeRect(100, 100, 200, 200)
                                              styleMask: NSBorderlessWindowMask
                                                backing: NSBackingStoreBuffered defer: NO];
    [w setReleasedWhenClosed: NO];
    [w orderFront: nil];
    while ([NSApp nextEventMatchingMask: NSAnyEventMask
                              untilDate: [NSDate dateWithTimeIntervalSinceNow: 0.5]
                                 inMode: NSDefaultRunLoopMode dequeue: YES] != nil) {
    }

    ReadAhead* r = [[ReadAhead new] autorelease];
    r->mover = mover;
    r->app = app;
    r->x = 200;                  // the window's middle, in X's top-down coordinates
    r->y = screenHeight - 200;
    [[NSRunLoop currentRunLoop] performSelector: @selector(run:) target: r argument: nil order: 0
                                          modes: [NSArray arrayWithObject: NSDefaultRunLoopMode]];
    // Left waiting, the event would come only with the next input; there is none, so nil.
    NSEvent* e = [NSApp nextEventMatchingMask: NSAnyEventMask
                                    untilDate: [NSDate dateWithTimeIntervalSinceNow: 3]
                                       inMode: NSDefaultRunLoopMode dequeue: YES];
    EXPECT_NE(e, nil);
    [w close];
    [w release];
    XCloseDisplay(mover);
}
