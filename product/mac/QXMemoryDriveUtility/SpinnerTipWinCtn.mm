#import "SpinnerTipWinCtn.h"
#import "CustomSpinIndication.h"
#import "CustomWindowManage.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UtilityLog.h"
#import "UtilityText.h"

#include "QxMemoryDriveUtilityLib.h"

#include <string>

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <unistd.h>

namespace {

QXMemoryDriveUtilityAppDelegate *AppDelegate()
{
  return (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
}

std::string CardPath(NSString *bsdName)
{
  return std::string("/dev/") + [bsdName UTF8String];
}

} // namespace

@implementation SpinnerTipWinCtn

@synthesize tipMessage;
@synthesize spinner;
@synthesize ttipMessage;
@synthesize spinnerHide;
@synthesize spinImage;

- (void) runUnlockSheetOn: (NSWindow *)window observer: (id)observer selector: (SEL)selector
{
  [self setSpinnerTypes: 1];
  [self setTtipMessage: QX_TEXT(@"testBoxWindowDefaultButtonTitle")];
  NSWindow *sheet = [self window];
  [[NSNotificationCenter defaultCenter] addObserver: observer selector: selector name: @"unlockDidEnd" object: self];
  [self unlockHandle];
  [NSApp beginSheet: sheet modalForWindow: window modalDelegate: self
     didEndSelector: @selector(sheetDidEnd:returnCode:contextInfo:) contextInfo: NULL];
}

- (void) endUnlockSheet
{
  [self stopSpinner];
  [NSApp endSheet: [self window]];
  QXWakeModalLoop();
}

- (int) spinnerTypes
{
  return spinnerTypes;
}

- (void) setSpinnerTypes: (int)types
{
  spinnerTypes = types;
}

/* The interface "SpinnerTipWindow": the tip text, the spinner of the unlock and the image view
   of the salvage animation. */
- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(@"", NSMakeSize(360, 110));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  NSTextField *tip = QXOperationText(pane, NSMakeRect(70, 30, 270, 36), @"");
  CustomSpinIndication *spin = [[[CustomSpinIndication alloc] initWithFrame: NSMakeRect(18, 28, 40, 40)] autorelease];
  NSImageView *image = [[[NSImageView alloc] initWithFrame: NSMakeRect(18, 28, 40, 40)] autorelease];
  [pane addSubview: spin];
  [pane addSubview: image];
  [self setTipMessage: tip];
  [self setSpinner: spin];
  [self setSpinImage: image];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

/* Copies handleDriver's card and serial number for the worker: on the main thread, at the start. */
- (void) takeHandleDriver
{
  Node *drive = [AppDelegate() handleDriver];
  NSString *name = [drive m_driveBsdName];
  [m_bsdName release];
  m_bsdName = [name length] > 0 ? [name copy] : nil;
  [m_serial release];
  m_serial = [[drive driverSerialNumber] copy];
}

- (void) awakeFromNib
{
  QX_ENTER();
  if (queue == nil)
    {
      queue = [[NSOperationQueue alloc] init];
      [queue setMaxConcurrentOperationCount: 3];
    }
  if (spinnerTypes != 1)
    {
      [tipMessage setStringValue: QX_TEXT(@"salvageOperation")];
      [spinner setHidden: YES];
      [self takeHandleDriver];
      isLoop = 1;
      m_frame = 0;
      [self showLoadingImage];
      m_frameTimer = [QXOperationTimer(0.1, self, @selector(showLoadingImage)) retain];
      [NSThread detachNewThreadSelector: @selector(backgroundSalvage) toTarget: self withObject: nil];
    }
  else
    {
      [tipMessage setStringValue: QX_TEXT(@"unlockTipMassage")];
      [spinImage setHidden: YES];
      [spinner startAnimation: self];
    }
  QX_LEAVE();
}

- (void) dealloc
{
  QX_ENTER();
  [m_frameTimer invalidate];
  [m_frameTimer release];
  [tipMessage release];
  [spinner release];
  [spinImage release];
  [spinnerHide release];
  [ttipMessage release];
  [queue release];
  [m_bsdName release];
  [m_serial release];
  QX_LEAVE();
  [super dealloc];
}

- (void) unlockHandle
{
  QX_ENTER();
  [self takeHandleDriver];
  NSInvocationOperation *operation = [[[NSInvocationOperation alloc] initWithTarget: self
                                                                            selector: @selector(unlockOperator:)
                                                                              object: nil] autorelease];
  [queue addOperation: operation];
  QX_LEAVE();
}

- (void) stopSpinner
{
  QX_ENTER();
  [spinner stopAnimation: self];
  QX_LEAVE();
}

- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  (void)code;
  (void)context;
  [sheet orderOut: self];
  QX_LEAVE();
}

- (void) showLoadingImage
{
  if (!isLoop)
    return;
  m_frame = QXShowNextSpinFrame(spinImage, m_frame);
}

- (int) loadingFrame
{
  return m_frame;
}

- (void) backgroundSalvage
{
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  [self salvageOperation: nil];
  [pool release];
}

- (void) salvageOperation: (id)unused
{
  QX_ENTER();
  (void)unused;
  BOOL done = NO;
  if (m_bsdName == nil)
    QX_WARN("handle driver's badName is nil.");
  else
    {
      int serial = [m_serial intValue];
      int pid = getpid();
      QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                       "Salvaging the memory card started. Drive Serial No:%07d Utility:%d", serial, pid);
      _QXMEM_ERROR_INFO error = {0, NULL};
      done = QX_MEMORY_DRIVE_UTILITY_LIB::Salvage(CardPath(m_bsdName), &error, 0);
      if (done)
        QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                         "Salvaging the memory card finished. Drive Serial No:%07d Utility:%d", serial, pid);
      else
        QXUtilityLogLine(QXUtilityLogFailed, NULL,
                         "Salvaging the memory card failed. Drive Serial No:%07d Utility:%d Error:%d:%ls", serial,
                         pid, error.code, error.message ? error.message : L"");
    }
  [self performSelectorOnMainThread: @selector(salvageOver:) withObject: [NSNumber numberWithBool: done]
                      waitUntilDone: NO modes: QXOperationModes()];
  QX_LEAVE();
}

/* Ends the animation and the window's modal run; the result is told once that run has returned. */
- (void) salvageOver: (NSNumber *)result
{
  QX_ENTER();
  isLoop = 0;
  [m_frameTimer invalidate];
  [m_frameTimer release];
  m_frameTimer = nil;
  if ([NSApp modalWindow] == [self window])
    {
      [NSApp stopModal];
      QXWakeModalLoop();
    }
  [[self window] close];
  [self performSelector: @selector(reportSalvage:) withObject: result afterDelay: 0];
  QX_LEAVE();
}

- (void) reportSalvage: (NSNumber *)result
{
  QX_ENTER();
  NSMutableDictionary *info = [NSMutableDictionary dictionaryWithObject: result forKey: @"salvageResult"];
  CustomWindowManage *alert;
  if ([result boolValue])
    {
      alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"testBoxWindowOtherButtonTitle")
                                       textContext: QX_TEXT(@"testBoxWindowTextContentThree")
                                     defaultButton: @"OK" altButtonTitle: nil otherButton: nil windowType: 0];
      if (m_bsdName != nil)
        [info setObject: m_bsdName forKey: @"mediaBsdName"];
    }
  else
    alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"testBoxWindowTitle")
                                     textContext: QX_TEXT(@"salvageFailedText")
                                   defaultButton: QX_TEXT(@"testBoxWindowDefaultButtonTitle")
                                  altButtonTitle: nil otherButton: nil windowType: 1];
  [alert runModal];
  [alert release];
  [[NSNotificationCenter defaultCenter] postNotificationName: @"salvage_end" object: self userInfo: info];
  QX_LEAVE();
}

- (void) unlockOperator: (id)unused
{
  QX_ENTER();
  (void)unused;
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  BOOL done = NO;
  if (m_bsdName == nil)
    QX_WARN("handle driver's badName is nil");
  else
    {
      int serial = [m_serial intValue];
      _QXMEM_ERROR_INFO error = {0, NULL};
      done = QX_MEMORY_DRIVE_UTILITY_LIB::Unlock(CardPath(m_bsdName), &error, 0);
      if (done)
        QXUtilityLogLine(QXUtilityLogSucceeded, NULL, "Ejecting the memory card finished. Drive Serial No:%07d",
                         serial);
      else
        QXUtilityLogLine(QXUtilityLogFailed, NULL,
                         "Ejecting the memory card failed. Drive Serial No:%07d SenseCode:0x%06X:%ls", serial,
                         error.code, error.message ? error.message : L"");
    }
  [self performSelectorOnMainThread: @selector(postUnlockEnd:) withObject: [NSNumber numberWithBool: done]
                      waitUntilDone: NO modes: QXOperationModes()];
  [pool release];
  QX_LEAVE();
}

- (void) postUnlockEnd: (NSNumber *)result
{
  [[NSNotificationCenter defaultCenter] postNotificationName: @"unlockDidEnd" object: self
                                                    userInfo: [NSDictionary dictionaryWithObject: result
                                                                                          forKey: @"unlockResult"]];
}

@end
