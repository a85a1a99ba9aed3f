/* Centres a dialog window on the main window (the application delegate's `window`), moves it
   inside the screen's visible frame, and runs it modally; answers the modal response. */
#import <AppKit/AppKit.h>

#ifdef __cplusplus
extern "C" {
#endif
NSInteger znbDialogRunModal(NSWindow *window);
/* The placement alone: `dialog` centred on `main`, then moved inside `visible`. */
NSRect ZNBDialogPlacement(NSRect dialog, NSRect main, NSRect visible);
#ifdef __cplusplus
}
#endif
