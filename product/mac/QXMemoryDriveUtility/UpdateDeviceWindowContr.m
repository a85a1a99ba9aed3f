#import "UpdateDeviceWindowContr.h"
#import "CustomWindowManage.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UpdateProcessWindowController.h"
#import "UtilityLog.h"
#import "UtilityLook.h"
#import "UtilityText.h"

#import "GlintKit.h"

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static QXMemoryDriveUtilityAppDelegate *AppDelegate(void)
{
  return (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
}

@implementation UpdateDeviceWindowContr

@synthesize m_currentVer;
@synthesize m_newVer;
@synthesize currentVerText;
@synthesize newVerText;
@synthesize updateTitle;

/* The interface "UpdateWindow": the question, the two versions, OK and Cancel. */
- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(@"", NSMakeSize(380, 150));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  QXOperationText(pane, NSMakeRect(16, 100, 340, 22), updateTitle);
  QXOperationText(pane, NSMakeRect(16, 74, 150, 20), currentVerText);
  QXOperationText(pane, NSMakeRect(16, 50, 150, 20), newVerText);
  [self setM_currentVer: QXOperationValue(pane, NSMakeRect(170, 74, 180, 20))];
  [self setM_newVer: QXOperationValue(pane, NSMakeRect(170, 50, 180, 20))];
  QXOperationButton(pane, NSMakeRect(190, 10, 75, 25), @"OK", self, @selector(okBtnOnClick:));
  NSButton *cancel = QXOperationButton(pane, NSMakeRect(273, 10, 75, 25), @"", self, @selector(cancelBtnOnClick:));
  [cancel setTag: 101];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

- (void) awakeFromNib
{
  QX_ENTER();
  NSView *pane = [[[[self window] contentView] subviews] objectAtIndex: 0];
  NSButton *cancel = [pane viewWithTag: 101];
  if (isDriver)
    {
      [cancel setTitle: QX_TEXT(@"canceled")];
      [[self window] setTitle: QX_TEXT(@"updateFirmWareWindowTitle")];
    }
  else
    {
      [cancel setTitle: @"Cancel"];
      [[self window] setTitle: @"Firmware Update"];
    }
  Node *drive = [AppDelegate() currentDriver];
  if (drive != nil)
    {
      NSString *current = isDriver ? [drive driverCurrentVersion] : [drive mediaCurrentVersion];
      NSString *update = isDriver ? [drive driverUpdateVersion] : [drive mediaUpdateVersion];
      [m_currentVer setStringValue: current ? current : @""];
      [m_newVer setStringValue: update ? update : @""];
    }
  QX_LEAVE();
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [processWindowController release];
  [m_currentVer release];
  [m_newVer release];
  [currentVerText release];
  [newVerText release];
  [updateTitle release];
  [super dealloc];
}

- (BOOL) isDriver { return isDriver; }
- (void) setIsDriver: (BOOL)driver { isDriver = driver; }
- (BOOL) updateNotiTypeIsD { return updateNotiTypeIsD; }
- (void) setUpdateNotiTypeIsD: (BOOL)driver { updateNotiTypeIsD = driver; }
- (BOOL) updateResult { return updateResult; }
- (UpdateProcessWindowController *) processWindowController { return processWindowController; }

- (void) okBtnOnClick: (id)sender
{
  QX_ENTER();
  [NSApp endSheet: [self window] returnCode: 1];
  QXWakeModalLoop();
  QX_LEAVE();
}

- (void) cancelBtnOnClick: (id)sender
{
  QX_ENTER();
  [NSApp endSheet: [self window] returnCode: 0];
  QXWakeModalLoop();
  QX_LEAVE();
}

/* The progress sheet runs modally once begun: its observer and its start come first. */
- (void) sheetDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  [sheet orderOut: self];
  if (code != 1)
    {
      QX_LEAVE();
      return;
    }
  Node *drive = [AppDelegate() currentDriver];
  [processWindowController release];
  processWindowController = [[UpdateProcessWindowController alloc] initWithWindowNibName: @"UpdateProcessWindow"];
  [processWindowController setUpdateProgressWindowText: isDriver ? QX_TEXT(@"updateFirmWareProgessWindowText")
                                                                  : QX_TEXT(@"updateFirmWareProgessWindowTextCard")];
  [processWindowController setIsDriver: isDriver];
  [processWindowController setTargetSerial: [drive driverSerialNumber] bsdName: isDriver ? nil : [drive m_driveBsdName]];
  NSWindow *progress = [processWindowController window];
  [progress setTitle: QX_TEXT(@"updateFirmWareWindowTitle")];
  [(GkCustomWindow *)progress setIcon: QXApplicationIcon()];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(updateOperatorDidEnd:)
                                               name: @"NOTICE_UPDATE_END" object: nil];
  [processWindowController operateA];
  [NSApp beginSheet: progress modalForWindow: [AppDelegate() window] modalDelegate: self
     didEndSelector: @selector(sheetProgressDidEnd:returnCode:contextInfo:) contextInfo: NULL];
  QX_LEAVE();
}

- (void) updateOperatorDidEnd: (NSNotification *)notification
{
  QX_ENTER();
  NSDictionary *info = [notification userInfo];
  updateResult = [[info objectForKey: @"UPDATE_RESULT"] boolValue];
  updateNotiTypeIsD = [[info objectForKey: @"DEVICE_TYPE"] boolValue];
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  if (processWindowController != nil)
    {
      [NSApp endSheet: [processWindowController window]];
      QXWakeModalLoop();
    }
  QX_LEAVE();
}

- (void) sheetProgressDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  [processWindowController stopPolling];
  [sheet orderOut: self];
  CustomWindowManage *alert;
  if (updateResult)
    alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"updateWindowTitle")
                                     textContext: updateNotiTypeIsD ? QX_TEXT(@"updateComplete") : QX_TEXT(@"mediaUpdateSuccess")
                                   defaultButton: @"OK" altButtonTitle: nil otherButton: nil windowType: 0];
  else
    alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"updateWindowTitle")
                                     textContext: QX_TEXT(@"updateErrorOccurred")
                                   defaultButton: QX_TEXT(@"closeButtonTitle")
                                  altButtonTitle: nil otherButton: nil windowType: 1];
  [alert runModal];
  [alert release];
  [[NSNotificationCenter defaultCenter] postNotificationName: @"updateNotication" object: nil
                                                    userInfo: [NSDictionary dictionaryWithObject:
                                                                              [NSNumber numberWithBool: NO]
                                                                                          forKey: @"isMenuUpdate"]];
  QX_LEAVE();
}

@end
