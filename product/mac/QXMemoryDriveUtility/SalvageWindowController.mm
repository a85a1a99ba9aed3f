#import "SalvageWindowController.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "SpinnerTipWinCtn.h"
#import "UtilityLog.h"
#import "UtilityText.h"
#import "ZNBDialog.h"

#include "QxMemoryDriveUtilityLib.h"

#include <string>

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {

NSInteger Ask(NSString *title, NSString *text, NSString *defaultTitle, NSString *alternateTitle)
{
  ZNBDialog *dialog = [ZNBDialog dialogWithMessageText: title defaultButton: defaultTitle
                                       alternateButton: alternateTitle thirdButton: nil informative: text];
  return [dialog runModal];
}

} // namespace

@implementation SalvageWindowController

@synthesize salvageVolumeLable;
@synthesize diskName;
@synthesize d_driveInfomationViewController;
@synthesize d_mediaInfomationViewController;

- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(QX_TEXT(@"testBoxWindowTitle"), NSMakeSize(400, 130));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  QXOperationText(pane, NSMakeRect(16, 76, 350, 20), QX_TEXT(@"salvageDialogTextA"));
  [self setDiskName: QXOperationText(pane, NSMakeRect(16, 52, 350, 20), @"")];
  QXOperationButton(pane, NSMakeRect(134, 10, 74, 25), QX_TEXT(@"salvageError_Unlock"), self,
                    @selector(unlockBtnOnClick:));
  QXOperationButton(pane, NSMakeRect(214, 10, 74, 25), QX_TEXT(@"salvageError_Format"), self,
                    @selector(formatBtnOnClick:));
  QXOperationButton(pane, NSMakeRect(294, 10, 74, 25), QX_TEXT(@"salvageError_Salvage"), self,
                    @selector(salvageBtnOnClick:));
  [window setDelegate: self];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

- (void) dealloc
{
  [[self window] setDelegate: nil];
  [spinnerTipWinCnt release];
  [d_driveInfomationViewController release];
  [d_mediaInfomationViewController release];
  [salvageVolumeLable release];
  [diskName release];
  [super dealloc];
}

- (SpinnerTipWinCtn *) spinnerTipWinCnt
{
  return spinnerTipWinCnt;
}

- (void) awakeFromNib
{
  QX_ENTER();
  [diskName setStringValue: [salvageVolumeLable length] > 0
                               ? [NSString stringWithFormat: @" (%@)", salvageVolumeLable] : @""];
  QX_LEAVE();
}

- (void) unlockBtnOnClick: (id)sender
{
  (void)sender;
  [NSApp stopModalWithCode: 1];
  QXWakeModalLoop();
}

- (void) formatBtnOnClick: (id)sender
{
  (void)sender;
  [NSApp stopModalWithCode: 0];
  QXWakeModalLoop();
}

- (void) salvageBtnOnClick: (id)sender
{
  (void)sender;
  [NSApp stopModalWithCode: -1];
  QXWakeModalLoop();
}

- (void) windowWillClose: (NSNotification *)notification
{
  (void)notification;
  [[self window] orderOut: self];
  if ([NSApp modalWindow] == [self window])
    {
      [NSApp stopModal];
      QXWakeModalLoop();
    }
}

- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  (void)context;
  [sheet orderOut: self];
  QXMemoryDriveUtilityAppDelegate *app = (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
  NSString *name = [[app handleDriver] m_driveBsdName];
  if (code != 1)
    {
      QX_LEAVE();
      return;
    }
  std::string path = std::string("/dev/") + ([name length] > 0 ? [name UTF8String] : "");
  if ([name length] == 0 || !QX_MEMORY_DRIVE_UTILITY_LIB::IsMediaInjected(path, 0))
    {
      Ask(QX_TEXT(@"salvageMediaNoInject"), QX_TEXT(@"salvageNomediaInjectText"), QX_TEXT(@"closeButtonTitle"), nil);
      QX_LEAVE();
      return;
    }
  bool protectedCard = false;
  if (QX_MEMORY_DRIVE_UTILITY_LIB::IsMediaWriteProtected(path, protectedCard, 0) && protectedCard)
    {
      Ask(QX_TEXT(@"testBoxWindowTitle"), QX_TEXT(@"format_text_one"), QX_TEXT(@"testBoxWindowDefaultButtonTitle"),
          nil);
      QX_LEAVE();
      return;
    }
  if (!QX_MEMORY_DRIVE_UTILITY_LIB::IsNeedSalvage(path, 0))
    {
      QX_LEAVE();
      return;
    }
  if (Ask(QX_TEXT(@"testBoxWindowOtherButtonTitle"), QX_TEXT(@"testBoxWindowTextContentOne"), @"OK",
          QX_TEXT(@"canceled")) != 1)
    {
      QX_LEAVE();
      return;
    }
  [spinnerTipWinCnt release];
  spinnerTipWinCnt = [[SpinnerTipWinCtn alloc] initWithWindowNibName: @"SpinnerTipWindow"];
  [spinnerTipWinCnt setSpinnerTypes: 0];
  [spinnerTipWinCnt setTtipMessage: QX_TEXT(@"testBoxWindowOtherButtonTitle")];
  [NSApp beginSheet: [spinnerTipWinCnt window] modalForWindow: [app window] modalDelegate: spinnerTipWinCnt
     didEndSelector: @selector(sheetDidEnd:returnCode:contextInfo:) contextInfo: NULL];
  QX_LEAVE();
}

@end
