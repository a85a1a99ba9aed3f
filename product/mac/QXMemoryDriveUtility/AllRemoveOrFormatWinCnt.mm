#import "AllRemoveOrFormatWinCnt.h"
#import "AllRemoveOrFormatProcessWinCnt.h"
#import "CustomWindowManage.h"
#import "Data_Delegate.h"
#import "Node.h"
#import "OperationWindow.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "StringTransform.h"
#import "UtilityLog.h"
#import "UtilityLook.h"
#import "UtilityText.h"
#import "ZNBDialogRunModal.h"

#import "GlintKit.h"

#include "driverMediaFunction.h"
#include "QxMemoryDriveUtilityLib.h"

#include <string>

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

static const NSUInteger kMaxLabelLength = 32;

QXFormatLabelCheck QXCheckFormatLabel(NSString *fieldText, NSString *currentLabel, NSString **label)
{
  NSString *used = [fieldText length] > 0 ? fieldText : (currentLabel ? currentLabel : @"");
  if (label)
    *label = used;
  for (NSUInteger i = 0; i < [used length]; ++i)
    {
      const unichar c = [used characterAtIndex: i];
      const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      if (!allowed || (i == 0 && c == '_'))
        return QXFormatLabelRefused;
    }
  if ([fieldText length] > kMaxLabelLength)
    return QXFormatLabelTooLong;
  return QXFormatLabelAccepted;
}

static QXMemoryDriveUtilityAppDelegate *AppDelegate(void)
{
  return (QXMemoryDriveUtilityAppDelegate *)[NSApp delegate];
}

static std::string CardPath(NSString *bsdName)
{
  return std::string("/dev/") + [bsdName UTF8String];
}

static void TellAlert(NSString *title, NSString *text, NSString *button, int type)
{
  CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: title textContext: text defaultButton: button
                                                    altButtonTitle: nil otherButton: nil windowType: type];
  [alert runModal];
  [alert release];
}

@implementation AllRemoveOrFormatWinCnt

@synthesize wanings;
@synthesize tips;
@synthesize typess;
@synthesize volumeName;
@synthesize imageIcn;
@synthesize formatLabel;

/* The interface "AllRemoveOrFormatWindow": the caution image, the warning and tip, the label
   field, OK and Cancel; the title is the operation type's text. */
- (void) loadWindow
{
  QX_ENTER();
  StringTransform *type = [[[StringTransform alloc] init] autorelease];
  NSWindow *window = (NSWindow *)QXOperationWindow([type transformedValue: typess], NSMakeSize(400, 170));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  NSImageView *image = [[[NSImageView alloc] initWithFrame: NSMakeRect(14, 96, 48, 48)] autorelease];
  [pane addSubview: image];
  QXOperationText(pane, NSMakeRect(72, 106, 300, 36), wanings);
  QXOperationText(pane, NSMakeRect(72, 76, 300, 22), tips);
  GkTextField *field = [[[GkTextField alloc] initWithFrame: NSMakeRect(72, 48, 290, 22)] autorelease];
  [field setEditable: YES];
  [field setSelectable: YES];
  [field setBezeled: YES];
  [field setStringValue: @""];
  [pane addSubview: field];
  QXOperationButton(pane, NSMakeRect(210, 10, 75, 25), @"OK", self, @selector(okBtnOnClick:));
  QXOperationButton(pane, NSMakeRect(293, 10, 75, 25), QX_TEXT(@"canceled"), self, @selector(cancelBtnOnClick:));
  [self setImageIcn: image];
  [self setVolumeName: field];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

- (void) awakeFromNib
{
  QX_ENTER();
  NSString *name = [[AppDelegate() handleDriver] m_driveBsdName];
  if ([name length] > 0)
    {
      const std::string path = CardPath(name);
      if (QX_MEMORY_DRIVE_UTILITY_LIB::IsNeedSalvage(path, 0))
        [volumeName setStringValue: @"QXMemory"];
      else
        {
          QXMediaInformation info;
          _QXMEM_ERROR_INFO error = {0, NULL};
          if (UIUsed_GetQXMediaInformation(path, info, "", &error, false, 0))
            [volumeName setStringValue: [NSString stringWithUTF8String: info.volumeName.c_str()]];
          else
            QX_WARN("can not get meidia information");
        }
      [self setFormatLabel: [volumeName stringValue]];
      [volumeName setSelectable: YES];
      [[self window] makeFirstResponder: volumeName];
      NSText *editor = [[self window] fieldEditor: NO forObject: volumeName];
      [editor setSelectedRange: NSMakeRange([[volumeName stringValue] length], 0)];
    }
  [imageIcn setImage: [NSImage imageNamed: NSImageNameCaution]];
  QX_LEAVE();
}

- (void) dealloc
{
  [[NSNotificationCenter defaultCenter] removeObserver: self];
  [allRemoveOrFormatProcessWinCnt release];
  [wanings release];
  [tips release];
  [typess release];
  [volumeName release];
  [imageIcn release];
  [formatLabel release];
  [super dealloc];
}

- (AllRemoveOrFormatProcessWinCnt *) allRemoveOrFormatProcessWinCnt
{
  return allRemoveOrFormatProcessWinCnt;
}

- (BOOL) formatResultIsError
{
  return formatResultIsError;
}

- (void) okBtnOnClick: (id)sender
{
  QX_ENTER();
  [NSApp stopModalWithCode: 1];
  QXWakeModalLoop();
  QX_LEAVE();
}

- (void) cancelBtnOnClick: (id)sender
{
  QX_ENTER();
  [NSApp stopModalWithCode: 0];
  QXWakeModalLoop();
  QX_LEAVE();
}

- (void) reFormatWindow
{
  QX_ENTER();
  NSInteger code = znbDialogRunModal([self window]);
  [[self window] close];
  [self stopFormatTipWindow: code];
  QX_LEAVE();
}

/* Cancel of a card that needs salvage hands it back as newly inserted: its question returns. */
- (void) cancelled
{
  QXMemoryDriveUtilityAppDelegate *app = AppDelegate();
  [app setBlockWinAppear: NO];
  NSString *name = getMediaBsdnameForDriverSerial([[app handleDriver] driverSerialNumber]);
  if ([name length] > 0 && QX_MEMORY_DRIVE_UTILITY_LIB::IsNeedSalvage(CardPath(name), 0))
    [[NSNotificationCenter defaultCenter] postNotificationName: @"deviceInjectNotication1" object: nil
                                                      userInfo: [NSDictionary dictionaryWithObject: name
                                                                                            forKey: @"bsdName1"]];
}

- (void) notInjected
{
  TellAlert(QX_TEXT(@"testBoxWindowAlterButtonTitle"), QX_TEXT(@"mediaNotInject"), @"OK", 0);
  [AppDelegate() setBlockWinAppear: NO];
}

- (void) stopFormatTipWindow: (NSInteger)code
{
  QX_ENTER();
  QXMemoryDriveUtilityAppDelegate *app = AppDelegate();
  if (code != 1)
    {
      [self cancelled];
      QX_LEAVE();
      return;
    }
  Node *handle = [app handleDriver];
  NSString *label = nil;
  switch (QXCheckFormatLabel([volumeName stringValue], [handle volumeName], &label))
    {
    case QXFormatLabelRefused:
      QX_WARN("volumeLabel input is not required words when do formatting operation.");
      TellAlert(QX_TEXT(@"testBoxWindowAlterButtonTitle"), QX_TEXT(@"unAllow"), QX_TEXT(@"closeButtonTitle"), 0);
      [self reFormatWindow];
      QX_LEAVE();
      return;
    case QXFormatLabelTooLong:
      QX_WARN("volumeLabel input is beyond 32 words when do formatting operation.");
      TellAlert(QX_TEXT(@"testBoxWindowAlterButtonTitle"), QX_TEXT(@"characterNumberCaution"),
                QX_TEXT(@"closeButtonTitle"), 0);
      [self reFormatWindow];
      QX_LEAVE();
      return;
    case QXFormatLabelAccepted:
      break;
    }
  /* The card is found again from the drive; the worker gets copies made here. */
  NSString *serial = [[[handle driverSerialNumber] copy] autorelease];
  if ([serial length] == 0)
    QX_WARN("can not get handle driver's serialNumber.");
  NSString *name = [serial length] > 0 ? getMediaBsdnameForDriverSerial(serial) : nil;
  if ([name length] == 0)
    {
      QX_WARN("can not get bsdName from drivir SerialNumber.");
      [self notInjected];
      QX_LEAVE();
      return;
    }
  [handle setM_driveBsdName: name];
  const std::string path = CardPath(name);
  if (!QX_MEMORY_DRIVE_UTILITY_LIB::IsMediaInjected(path, 0))
    {
      [self notInjected];
      QX_LEAVE();
      return;
    }
  bool protectedCard = false;
  if (QX_MEMORY_DRIVE_UTILITY_LIB::IsMediaWriteProtected(path, protectedCard, 0) && protectedCard)
    {
      CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: QX_TEXT(@"testBoxWindowAlterButtonTitle")
                                                           textContext: QX_TEXT(@"formatDialogG")
                                                         defaultButton: QX_TEXT(@"testBoxWindowDefaultButtonTitle")
                                                        altButtonTitle: nil otherButton: nil windowType: 0];
      const NSInteger answer = [alert runModal];
      [alert release];
      if (answer == 1)
        [[app dataDelegate] unlockMedia: nil];
      else
        [app setBlockWinAppear: NO];
      QX_LEAVE();
      return;
    }
  [self setFormatLabel: label];
  [allRemoveOrFormatProcessWinCnt release];
  allRemoveOrFormatProcessWinCnt = [[AllRemoveOrFormatProcessWinCnt alloc]
                                     initWithWindowNibName: @"AllRemoveOrFormatProcessWindow"];
  [allRemoveOrFormatProcessWinCnt setVolumeLetter: label];
  [allRemoveOrFormatProcessWinCnt setProcessType: @"formatType"];
  if ([app typeFlag] == 1)
    [allRemoveOrFormatProcessWinCnt setProcessingTip: QX_TEXT(@"formattingTip")];
  [allRemoveOrFormatProcessWinCnt setTargetBsdName: name serial: serial];
  [[NSNotificationCenter defaultCenter] addObserver: self selector: @selector(removeOrFormatOperatorDidEnd:)
                                               name: @"NOTICE_REMOVE_OR_FORMAT_END" object: nil];
  NSWindow *progress = [allRemoveOrFormatProcessWinCnt window];
  [progress setTitle: [[[[StringTransform alloc] init] autorelease] transformedValue: @"formatType"]];
  [(GkCustomWindow *)progress setIcon: QXApplicationIcon()];
  znbDialogRunModal(progress);
  QX_LEAVE();
}

/* The result is told once the progress window's modal run has returned. */
- (void) removeOrFormatOperatorDidEnd: (NSNotification *)notification
{
  QX_ENTER();
  [[NSNotificationCenter defaultCenter] removeObserver: self name: @"NOTICE_REMOVE_OR_FORMAT_END" object: nil];
  NSWindow *progress = [allRemoveOrFormatProcessWinCnt window];
  if ([NSApp modalWindow] == progress)
    {
      [NSApp stopModal];
      QXWakeModalLoop();
    }
  [progress close];
  formatResultIsError = [[[notification userInfo] objectForKey: @"formatResultIsError"] boolValue];
  if (formatResultIsError)
    QX_ERROR("format operation failed");
  [self retain];
  [self performSelector: @selector(tellResult) withObject: nil afterDelay: 0];
  QX_LEAVE();
}

- (void) tellResult
{
  [self sheetProgressDidEnd: [allRemoveOrFormatProcessWinCnt window] returnCode: 0 contextInfo: NULL];
  [self release];
}

- (void) sheetProgressDidEnd: (NSWindow *)sheet returnCode: (NSInteger)code contextInfo: (void *)context
{
  QX_ENTER();
  [sheet orderOut: self];
  NSString *title = QX_TEXT(@"formatType");
  if (formatResultIsError)
    TellAlert(title, QX_TEXT(@"format_failed_text"), @"OK", 1);
  else
    {
      TellAlert(title, QX_TEXT(@"formatOver"), @"OK", 0);
      [[NSNotificationCenter defaultCenter] postNotificationName: @"updateNotication" object: nil
                                                        userInfo: [NSDictionary dictionaryWithObject:
                                                                                  [NSNumber numberWithBool: NO]
                                                                                            forKey: @"isMenuUpdate"]];
    }
  [AppDelegate() setBlockWinAppear: NO];
  QX_LEAVE();
}

@end
