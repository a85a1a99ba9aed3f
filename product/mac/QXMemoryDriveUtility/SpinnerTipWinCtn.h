/* The waiting window of an unlock (a sheet with the spinner; the eject runs on `queue`) or of a
   salvage (a modal window with an eight-frame animation; the salvage runs on its own thread).
   Each operation copies its drive's serial number and card BSD name from `handleDriver` on the
   main thread when it starts; the worker reads only that copy. The end is posted as
   "unlockDidEnd" ("unlockResult") or "salvage_end" ("salvageResult", "mediaBsdName"). */
#import <AppKit/AppKit.h>

@class CustomSpinIndication;

@interface SpinnerTipWinCtn : NSWindowController
{
  NSOperationQueue *queue;
  NSTextField *tipMessage;
  CustomSpinIndication *spinner;
  NSString *ttipMessage;
  int spinnerTypes;
  NSNumber *spinnerHide;
  NSImageView *spinImage;
  int isLoop;
  int m_frame;
  NSTimer *m_frameTimer;
  NSString *m_bsdName;   /* the operation's copy of handleDriver's card */
  NSString *m_serial;
}
@property (retain) NSTextField *tipMessage;
@property (retain) CustomSpinIndication *spinner;
@property (copy) NSString *ttipMessage;
@property (retain) NSNumber *spinnerHide;
@property (retain) NSImageView *spinImage;
/* An unlock (a new controller) over `window`: `observer` gets its "unlockDidEnd" with
   `selector`, the eject starts, then its sheet begins (GNUstep runs the sheet modally until it
   ends, so the caller holds the controller before). */
- (void) runUnlockSheetOn: (NSWindow *)window observer: (id)observer selector: (SEL)selector;
/* Stops the spinner and ends the sheet (from the "unlockDidEnd" observer). */
- (void) endUnlockSheet;
- (int) spinnerTypes;
- (void) setSpinnerTypes: (int)types;
- (void) awakeFromNib;
- (void) unlockHandle;
- (void) stopSpinner;
- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context;
/* One animation frame; a main-thread timer in the modal mode calls it every 0.1 s. */
- (void) showLoadingImage;
/* The animation frame shown, 1 to 8. */
- (int) loadingFrame;
- (void) backgroundSalvage;
- (void) salvageOperation: (id)unused;
- (void) salvageOver: (NSNumber *)result;
- (void) unlockOperator: (id)unused;
@end
