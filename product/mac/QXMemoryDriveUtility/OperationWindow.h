/* What the operation windows (spinner, write protect, unlock and salvage choices) share: a kit
   window built in code with a text and buttons, the card path of a BSD name, and the wake-up a
   modal loop needs when it is ended from outside an event. */
#import <AppKit/AppKit.h>

@class GkCustomWindow;
@class GkTextField;

#ifdef __cplusplus
extern "C" {
#endif
/* A titled kit window of the given content size, with the icon, an outer frame view and a pane;
   not released when closed. */
GkCustomWindow *QXOperationWindow(NSString *title, NSSize size);
/* A grey, read-only text field in `parent`. */
NSTextField *QXOperationText(NSView *parent, NSRect frame, NSString *text);
/* A kit push button in `parent` sending `action` to `target`. */
NSButton *QXOperationButton(NSView *parent, NSRect frame, NSString *title, id target, SEL action);
/* Posts an application-defined event, so that a modal loop asleep in its run loop sees a
   stopModal or endSheet: sent from a timer, a notification or a main-thread perform. */
void QXWakeModalLoop(void);
/* The run-loop modes main-thread work of a running operation is delivered in. */
NSArray *QXOperationModes(void);
/* A repeating timer on the main run loop in those modes (so that it fires under a modal run). */
NSTimer *QXOperationTimer(NSTimeInterval interval, id target, SEL action);
/* Shows the spinner frame after `frame` ("spin_1.png" to "spin_8.png", then 1 again); the
   frame shown. */
int QXShowNextSpinFrame(NSImageView *view, int frame);
/* A grey, read-only kit text field for a value that changes, in `parent`. */
GkTextField *QXOperationValue(NSView *parent, NSRect frame);
#ifdef __cplusplus
}
#endif
