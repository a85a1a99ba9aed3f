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

#ifdef __cplusplus
}
#endif

#endif
