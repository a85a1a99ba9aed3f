#import "LockOrUnLockWinCnt.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "SpinnerTipWinCtn.h"
#import "UtilityLog.h"
#import "UtilityText.h"

@implementation LockOrUnLockWinCnt

- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(QX_TEXT(@"testBoxWindowDefaultButtonTitle"), NSMakeSize(360, 120));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  QXOperationText(pane, NSMakeRect(16, 48, 310, 40), QX_TEXT(@"unlockConfirmText"));
  QXOperationButton(pane, NSMakeRect(170, 10, 70, 25), @"OK", self, @selector(okBtnOnClick:));
  QXOperationButton(pane, NSMakeRect(248, 10, 70, 25), QX_TEXT(@"canceled"), self, @selector(cancelBtnOnClick:));
  [self setWindow: window];
  [window release];
  QX_LEAVE();
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [spinnerTipWinCtn release];
  [super dealloc];
}

- (SpinnerTipWinCtn *) spinnerTipWinCtn
{
  return spinnerTipWinCtn;
}

- (void) okBtnOnClick: (id)sender
{
  QX_ENTER();
  (void)sender;
  [NSApp endSheet: [self window] returnCode: 1];
  QXWakeModalLoop();
  QX_LEAVE();
}

- (void) cancelBtnOnClick: (id)sender
{
  QX_ENTER();
  (void)sender;
  [NSApp endSheet: [self window] returnCode: 0];
  QXWakeModalLoop();
  QX_LEAVE();
}

/* The spinner sheet is begun last: the toolkit's sheet runs modally until it ends. */
- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  (void)context;
  [sheet orderOut: self];
  QXMemoryDriveUtilityAppDelegate *app = (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
  if (code == 1 && [app currentDriver] != nil)
    {
      [[app currentDriver] setDriveLocked: NO];
      [spinnerTipWinCtn release];
      spinnerTipWinCtn = [[SpinnerTipWinCtn alloc] initWithWindowNibName: @"SpinnerTipWindow"];
      [spinnerTipWinCtn runUnlockSheetOn: [app window] observer: self selector: @selector(unlockOperatorDidFinished:)];
    }
  QX_LEAVE();
}

- (void) unlockOperatorDidFinished: (NSNotification *)notification
{
  QX_ENTER();
  [[NSNotificationCenter defaultCenter] removeObserver: self name: @"unlockDidEnd" object: [notification object]];
  [spinnerTipWinCtn endUnlockSheet];
  QX_LEAVE();
}

@end
