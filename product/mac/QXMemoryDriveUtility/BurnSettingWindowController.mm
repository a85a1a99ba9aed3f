#import "BurnSettingWindowController.h"
#import "CustomWindowManage.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UtilityLog.h"
#import "UtilityText.h"

#import "GlintKit.h"

#include "QxMemoryDriveUtilityLib.h"

#include <string>

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <unistd.h>

@implementation BurnSettingWindowController

@synthesize checkButton;

/* The interface "BurnSettingWindow". */
- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(QX_TEXT(@"settingDialogTitle"), NSMakeSize(340, 120));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  GkButton *check = [[[GkButton alloc] initWithFrame: NSMakeRect(16, 56, 290, 24)] autorelease];
  [check setButtonType: NSSwitchButton];
  [check setTitle: QX_TEXT(@"settingCheckTitle")];
  [pane addSubview: check];
  QXOperationButton(pane, NSMakeRect(150, 10, 70, 25), QX_TEXT(@"burnSettingOK"), self, @selector(okBtnOnClick:));
  QXOperationButton(pane, NSMakeRect(228, 10, 70, 25), QX_TEXT(@"canceled"), self, @selector(cancelBtnOnClick:));
  [self setCheckButton: check];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

- (void) awakeFromNib
{
  QX_ENTER();
  Node *drive = [(QXMemoryDriveUtilityAppDelegate *)[NSApp delegate] handleDriver];
  [checkButton setState: [drive bMountState] == 1 ? NSOnState : NSOffState];
  QX_LEAVE();
}

- (void) dealloc
{
  [checkButton release];
  [super dealloc];
}

- (void) okBtnOnClick: (id)sender
{
  QX_ENTER();
  (void)sender;
  QXMemoryDriveUtilityAppDelegate *app = (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
  [NSApp endSheet: [self window] returnCode: 1];
  QXWakeModalLoop();
  [[self window] orderOut: self];
  NSString *name = [[app currentDriver] m_driveBsdName];
  if ([name length] == 0)
    {
      QX_WARN("current driver's bsdName is nil");
      QX_LEAVE();
      return;
    }
  std::string path = std::string("/dev/") + [name UTF8String];
  BOOL on = [checkButton state] == NSOnState;
  bool done = on ? QX_MEMORY_DRIVE_UTILITY_LIB::FsLcok(path, 0) : QX_MEMORY_DRIVE_UTILITY_LIB::FsUnLcok(path, 0);
  if (done)
    {
      QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                       "Changing the software write protect setting finished. Utility:%d", (int)getpid());
      QXUtilityLogLine(QXUtilityLogInfo, NULL, "Software Write Protect:%s", on ? "ON" : "OFF");
    }
  else
    {
      QX_WARN("Changeing the software write protect setting is failed.");
      CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"settingDialogTitle")
                                                           textContext: QX_TEXT(@"settingFailedText")
                                                         defaultButton: QX_TEXT(@"closeButtonTitle")
                                                        altButtonTitle: nil otherButton: nil windowType: 1];
      [alert runModal];
      [alert release];
    }
  [app setTreeControlBind];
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

- (void) sheetBurnSettingDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  (void)code;
  (void)context;
  [sheet orderOut: self];
  QX_LEAVE();
}

@end
