/* GkEventWake: keeps an application's event loop from sleeping on X events it has already read.
   Call GkInstallEventWake once, on the main thread, after [NSApplication sharedApplication]. */
#ifndef GK_EVENT_WAKE_H
#define GK_EVENT_WAKE_H

#import <Foundation/Foundation.h>

#ifdef __cplusplus
extern "C" {
#endif

/* YES once installed; NO without an X display server (nothing to do then). */
BOOL GkInstallEventWake(void);

@class NSEvent;

/* Before a tracking loop that waits for the mouse-up of the left-mouse-down `event`: when the
   X server has the button up already and no mouse-up is queued (a quick press and release, the
   release read by a round trip before the loop), posts one at the event's place, so the loop
   ends instead of waiting for the next click. Answers whether it posted one. */
BOOL GkEnsureMouseUp(NSEvent *event);

#ifdef __cplusplus
}
#endif

#endif
