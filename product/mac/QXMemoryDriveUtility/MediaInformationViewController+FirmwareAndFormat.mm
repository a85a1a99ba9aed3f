#import "MediaInformationViewController+FirmwareAndFormat.h"
#import "AllRemoveOrFormatWinCnt.h"
#import "CustomWindowManage.h"
#import "DriveInformationViewController+Firmware.h"
#import "Node.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UtilityLog.h"
#import "UtilityLook.h"
#import "UtilityText.h"
#import "ZNBDialogRunModal.h"

#import "GlintKit.h"

#include "QxMemoryDriveUtilityLib.h"

#include <string>

@implementation MediaInformationViewController (FirmwareAndFormat)

- (void) addFirmwareAndFormatButtons
{
  NSView *view = [self view];
  const CGFloat right = NSWidth([view frame]) - 10;
  GkButton *update = [[[GkButton alloc] initWithFrame: NSMakeRect(right - 140, 8, 140, 26)] autorelease];
  [update setTitle: QX_TEXT(@"paneUpdate")];
  [update setTarget: self];
  [update setAction: @selector(mediaUpdate:)];
  [view addSubview: update];
  GkButton *format = [[[GkButton alloc] initWithFrame: NSMakeRect(right - 240, 8, 92, 26)] autorelease];
  [format setTitle: QX_TEXT(@"formatType")];
  [format setTarget: self];
  [format setAction: @selector(removeAllOrFormat:)];
  [view addSubview: format];
}

- (AllRemoveOrFormatWinCnt *) allRemoveOrFormatCnt
{
  return allRemoveOrFormatCnt;
}

- (void) mediaUpdate: (id)sender
{
  QX_ENTER();
  (void)sender;
  NSString *name = [[(QXMemoryDriveUtilityAppDelegate *)[NSApp delegate] currentDriver] m_driveBsdName];
  if ([name length] == 0 ||
      !QX_MEMORY_DRIVE_UTILITY_LIB::IsMediaInjected(std::string("/dev/") + [name UTF8String], 0))
    {
      CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: @"Firmware Update"
                                                           textContext: @"Memory Card is not inserted"
                                                         defaultButton: @"Close" altButtonTitle: nil
                                                           otherButton: nil windowType: 0];
      [alert runModal];
      [alert release];
      QX_LEAVE();
      return;
    }
  QXBeginFirmwareUpdate(&testWin, NO);
  QX_LEAVE();
}

- (void) removeAllOrFormat: (id)sender
{
  QX_ENTER();
  if ([sender respondsToSelector: @selector(tag)] && [sender tag] == 101)
    {
      QX_WARN("the all-remove variant is not built.");
      QX_LEAVE();
      return;
    }
  QXMemoryDriveUtilityAppDelegate *app = (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
  [allRemoveOrFormatCnt release];
  allRemoveOrFormatCnt = [[AllRemoveOrFormatWinCnt alloc] initWithWindowNibName: @"AllRemoveOrFormatWindow"];
  [allRemoveOrFormatCnt setWanings: QX_TEXT(@"formatWaning")];
  [allRemoveOrFormatCnt setTips: QX_TEXT(@"formatTip")];
  [allRemoveOrFormatCnt setTypess: @"formatType"];
  [app setTypeFlag: 1];
  AllRemoveOrFormatWinCnt *dialog = [[allRemoveOrFormatCnt retain] autorelease];
  NSWindow *window = [dialog window];
  [(GkCustomWindow *)window setIcon: QXApplicationIcon()];
  const NSInteger code = znbDialogRunModal(window);
  [window close];
  [app setBlockWinAppear: YES];
  [dialog stopFormatTipWindow: code];
  QX_LEAVE();
}

@end
