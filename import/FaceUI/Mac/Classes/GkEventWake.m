#import "GkEventWake.h"

#import <AppKit/AppKit.h>
#import <GNUstepGUI/GSDisplayServer.h>

#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

/* A round trip to the X server made inside the run loop (a pointer query while a view draws, a
   window made by a timer) reads any events queued behind its reply into Xlib's queue. The back
   end then takes them through a run loop trigger, which does not end the loop's wait: the events
   sit in the application's queue while the loop blocks on a quiet socket until other input comes.
   This watcher sees those events before the loop blocks and makes its own pipe readable, so the
   wait ends and the events are dispatched at once. */
@interface GkEventWake : NSObject <RunLoopEvents>
{
@public
  Display *_display;
  int _pipe[2];
  BOOL _armed;
}
@end

@implementation GkEventWake

- (id) initWithDisplay: (Display *)display
{
  int i;

  self = [super init];
  if (self == nil)
    {
      return nil;
    }
  _display = display;
  if (pipe(_pipe) != 0)
    {
      [self release];
      return nil;
    }
  for (i = 0; i < 2; i++)
    {
      fcntl(_pipe[i], F_SETFL, fcntl(_pipe[i], F_GETFL) | O_NONBLOCK);
      fcntl(_pipe[i], F_SETFD, FD_CLOEXEC);
    }
  return self;
}

- (BOOL) runLoopShouldBlock: (BOOL *)trigger
{
  *trigger = NO;
  if (!_armed && XPending(_display) > 0)
    {
      char byte = 0;

      _armed = write(_pipe[1], &byte, 1) == 1;
    }
  return YES;   /* wait on the pipe: readable now when events were pending */
}

- (void) receivedEvent: (void *)data
                  type: (RunLoopEventType)type
                 extra: (void *)extra
               forMode: (NSString *)mode
{
  char buf[16];
  ssize_t n;

  (void)data; (void)type; (void)extra; (void)mode;
  do
    {
      n = read(_pipe[0], buf, sizeof buf);
    }
  while (n > 0 || (n < 0 && errno == EINTR));
  _armed = NO;
}

@end

BOOL GkInstallEventWake(void)
{
  static GkEventWake *wake = nil;
  GSDisplayServer *server;
  size_t i;
  Class x11 = NSClassFromString(@"XGServer");
  NSString *modes[] = {NSDefaultRunLoopMode, NSConnectionReplyMode, NSModalPanelRunLoopMode,
                       NSEventTrackingRunLoopMode};

  if (wake != nil)
    {
      return YES;
    }
  server = GSCurrentServer();
  if (server == nil || x11 == Nil || ![server isKindOfClass: x11] || [server serverDevice] == NULL)
    {
      return NO;
    }
  wake = [[GkEventWake alloc] initWithDisplay: (Display *)[server serverDevice]];
  if (wake == nil)
    {
      return NO;
    }
  for (i = 0; i < sizeof modes / sizeof modes[0]; i++)
    {
      [[NSRunLoop currentRunLoop] addEvent: (void *)(intptr_t)wake->_pipe[0]
                                      type: ET_RDESC
                                   watcher: wake
                                   forMode: modes[i]];
    }
  return YES;
}

BOOL GkEnsureMouseUp(NSEvent *event)
{
  GSDisplayServer *server = GSCurrentServer();
  Class x11 = NSClassFromString(@"XGServer");
  Display *display;
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  NSEvent *up;

  if ([event type] != NSLeftMouseDown || server == nil || x11 == Nil || ![server isKindOfClass: x11]
      || (display = (Display *)[server serverDevice]) == NULL)
    {
      return NO;
    }
  /* Taking a look also moves what Xlib has read into the application's queue. */
  if ([NSApp nextEventMatchingMask: NSLeftMouseUpMask untilDate: [NSDate distantPast]
                            inMode: NSEventTrackingRunLoopMode dequeue: NO] != nil)
    {
      return NO;
    }
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)
      || (mask & Button1Mask) != 0)
    {
      return NO;
    }
  up = [NSEvent mouseEventWithType: NSLeftMouseUp location: [event locationInWindow]
                     modifierFlags: [event modifierFlags] timestamp: [event timestamp]
                      windowNumber: [event windowNumber] context: [event context]
                       eventNumber: [event eventNumber] clickCount: [event clickCount] pressure: 0];
  [NSApp postEvent: up atStart: NO];
  return YES;
}
