/* The main window's log tab (the operation log one day at a time: a date list, newest first, and
   that day's lines in a table, latest first) and settings tab (the timecode mode written into
   the shared settings list). */
#import "MainWindowTabs.h"
#import "CustomWindowManage.h"
#import "Data_Delegate.h"
#import "Node.h"
#import "UtilityLook.h"
#import "UtilityText.h"
#import "driverMediaFunction.h"

#import "GlintKit.h"

#include "DODIMacros.h"
#include "MyHandler.h"
#include "UtilityLog.h"
#include "qxroot.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

NSString *SettingsListPath()
{
  return [NSString stringWithUTF8String: qx::rootPath(QX_SETTINGS_LIST_PATH).c_str()];
}

NSInteger Alert(NSString *title, NSString *text, NSString *button)
{
  CustomWindowManage *alert = [[CustomWindowManage alloc] initWith: title
                                                       textContext: text
                                                     defaultButton: button
                                                    altButtonTitle: nil
                                                       otherButton: nil
                                                        windowType: 17];
  NSInteger answer = [alert runModal];
  [alert release];
  return answer;
}

} // namespace

int QXWriteSettingsList(NSString *path, NSData *bytes)
{
  if (path == nil || bytes == nil)
    return EINVAL;
  const std::string file = [path fileSystemRepresentation];
  /* An installed system has the folder; a fresh one may not. */
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), made);
  if (made)
    return made.value();
  std::string temporary = file + ".XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0)
    return errno;
  const char *data = static_cast<const char *>([bytes bytes]);
  size_t done = 0;
  int failed = 0;
  while (failed == 0 && done < [bytes length])
    {
      const ssize_t n = write(fd, data + done, [bytes length] - done);
      if (n > 0)
        done += size_t(n);
      else if (n == 0)
        failed = EIO;
      else if (errno != EINTR)
        failed = errno;
    }
  /* Every program of the system reads the list. */
  if (failed == 0 && fchmod(fd, 0644) != 0)
    failed = errno;
  if (close(fd) != 0 && failed == 0)
    failed = errno;
  if (failed == 0 && rename(temporary.c_str(), file.c_str()) != 0)
    failed = errno;
  if (failed != 0)
    unlink(temporary.c_str());
  return failed;
}

NSString *QXLogDateEntry(NSString *simpleDateTime)
{
  if ([simpleDateTime length] <= 9)
    return simpleDateTime;
  NSString *date = [simpleDateTime substringToIndex: [simpleDateTime length] - 9];
  NSArray *parts = [date componentsSeparatedByString: @"-"];
  if ([parts count] < 3)
    return date;
  NSString *entry = [parts objectAtIndex: 0];
  entry = [entry stringByAppendingFormat: @"/%@", getMonthFromString([parts objectAtIndex: 1])];
  return [entry stringByAppendingFormat: @"/%@", [parts objectAtIndex: 2]];
}

NSString *QXLogRowTime(NSString *simpleDateTime)
{
  NSRange blank = [simpleDateTime rangeOfString: @" "];
  NSString *time = blank.location == NSNotFound ? simpleDateTime : [simpleDateTime substringFromIndex: NSMaxRange(blank)];
  NSRange dot = [time rangeOfString: @"."];
  NSString *whole = dot.location == NSNotFound ? time : [time substringToIndex: dot.location];
  NSString *fraction = dot.location == NSNotFound ? @"" : [time substringFromIndex: NSMaxRange(dot)];
  fraction = [[fraction stringByAppendingString: @"000"] substringToIndex: 3];
  return [NSString stringWithFormat: @"%@.%@", whole, fraction];
}

/* The log table: a cut message shows whole in a tool tip. */
@interface QXLogTableView : GkTableView
@end

@implementation QXLogTableView
- (void) setFrameSize: (NSSize)size
{
  [super setFrameSize: size];
  QXTipCutTexts(self);
}
- (void) viewDidMoveToWindow
{
  [super viewDidMoveToWindow];
  QXTipCutTexts(self);
}
@end

static NSTableColumn *LogColumn(NSString *key, NSString *title, CGFloat width)
{
  NSTableColumn *column = [[[NSTableColumn alloc] initWithIdentifier: key] autorelease];
  [[column headerCell] setStringValue: title];
  [column setWidth: width];
  [column setEditable: NO];
  /* Light text on the table's dark rows and on its selection; a message too long for its
     column ends in an ellipsis. */
  NSTextFieldCell *cell = [[[QXEllipsisCell alloc] initTextCell: @""] autorelease];
  [cell setTextColor: QXTextColor()];
  [column setDataCell: cell];
  return column;
}

NSView *QXBuildLogTab(QXMemoryDriveUtilityAppDelegate *delegate, NSRect frame)
{
  NSView *tab = [[[NSView alloc] initWithFrame: frame] autorelease];
  GkComboBox *dates = [[[GkComboBox alloc] initWithFrame: NSMakeRect(8, NSHeight(frame) - 34, 180, 24)] autorelease];
  [dates setEditable: NO];
  [tab addSubview: dates];
  GkScrollView *scroll = [[[GkScrollView alloc] initWithFrame: NSMakeRect(8, 8, NSWidth(frame) - 16,
                                                                          NSHeight(frame) - 50)] autorelease];
  [scroll setHasVerticalScroller: YES];
  GkTableView *table = [[[QXLogTableView alloc] initWithFrame: [[scroll contentView] bounds]] autorelease];
  [table addTableColumn: LogColumn(@"aaa", QX_TEXT(@"logColumnTime"), 110)];
  [table addTableColumn: LogColumn(@"bbb", QX_TEXT(@"logColumnType"), 100)];
  [table addTableColumn: LogColumn(@"ccc", QX_TEXT(@"logColumnMessage"), NSWidth(frame) - 260)];
  [table setAllowsEmptySelection: YES];
  [scroll setDocumentView: table];
  [tab addSubview: scroll];
  NSArrayController *rows = [[[NSArrayController alloc] initWithContent: [NSMutableArray array]] autorelease];
  [delegate setM_comboBox: dates];
  [delegate setArrayController: rows];
  [delegate setM_logTable: table];
  return tab;
}

NSView *QXBuildSettingsTab(QXMemoryDriveUtilityAppDelegate *delegate, NSRect frame)
{
  NSView *tab = [[[NSView alloc] initWithFrame: frame] autorelease];
  GkBox *box = [[[GkBox alloc] initWithFrame: NSMakeRect(8, NSHeight(frame) - 110, 300, 100)] autorelease];
  [box setTitle: QX_TEXT(@"tcModeTitle")];
  [tab addSubview: box];
  NSButtonCell *prototype = [[[NSButtonCell alloc] init] autorelease];
  [prototype setButtonType: NSRadioButton];
  GkMatrix *matrix = [[[GkMatrix alloc] initWithFrame: NSMakeRect(24, NSHeight(frame) - 84, 200, 48)
                                                 mode: NSRadioModeMatrix
                                            prototype: prototype
                                         numberOfRows: 2
                                      numberOfColumns: 1] autorelease];
  [matrix setCellSize: NSMakeSize(200, 22)];
  NSString *titles[2] = {@"LTC", @"VITC"};
  for (int i = 0; i < 2; ++i)
    {
      [[matrix cellAtRow: i column: 0] setTitle: titles[i]];
      [[matrix cellAtRow: i column: 0] setTag: 201 + i];
    }
  [tab addSubview: matrix];
  [matrix addTrackingCellRect];
  GkButton *apply = [[[GkButton alloc] initWithFrame: NSMakeRect(216, NSHeight(frame) - 146, 90, 26)] autorelease];
  [apply setTitle: QX_TEXT(@"apply")];
  [apply setTarget: delegate];
  [apply setAction: @selector(settings:)];
  [tab addSubview: apply];
  [delegate setM_matrix: matrix];
  return tab;
}

@implementation QXMemoryDriveUtilityAppDelegate (Tabs)

- (void) readLogDate
{
  QX_ENTER();
  MyHandler handler;
  const DODILogReader::DateSet days = handler.Start();
  NSMutableArray *entries = [NSMutableArray array];
  for (const boost::posix_time::ptime &day : days)
    [entries addObject: QXLogDateEntry([NSString stringWithUTF8String:
                                                   boost::posix_time::to_simple_string(day).c_str()])];
  [m_comboBox setUsesDataSource: NO];
  [m_comboBox removeAllItems];
  [m_comboBox addItemsWithObjectValues: entries];
  if ([entries count] > 0)
    [m_comboBox selectItemAtIndex: 0];
  else
    [m_comboBox setStringValue: @""];
  QX_LEAVE();
}

- (void) updateLog: (id)sender
{
  QX_ENTER();
  if ([m_comboBox numberOfItems] == 0)
    {
      QX_WARN("no date items");
      QX_LEAVE();
      return;
    }
  NSInteger index = sender != nil ? [m_comboBox indexOfSelectedItem] : 0;
  id chosen = [m_comboBox itemObjectValueAtIndex: index < 0 ? 0 : index];
  int year = 0, month = 0, day = 0;
  if (std::sscanf([[chosen description] UTF8String], "%d/%d/%d", &year, &month, &day) != 3)
    {
      QX_WARN("a date item that is no date");
      QX_LEAVE();
      return;
    }
  NSMutableArray *rows = [NSMutableArray array];
  try
    {
      const boost::posix_time::ptime midnight(boost::gregorian::date(year, month, day));
      MyHandler handler;
      handler.updateLogs(midnight);
      for (size_t i = 0; i < handler.m_levels.size(); ++i)
        {
          const std::string &level = handler.m_levels[i];
          NSString *type = level == "1"   ? QX_TEXT(@"TEXT_LOGTYPE_INF")
                           : level == "2" ? QX_TEXT(@"TEXT_LOGTYPE_WAR")
                           : level == "3" ? QX_TEXT(@"TEXT_LOGTYPE_ERR")
                                          : [NSString stringWithUTF8String: level.c_str()];
          NSString *message = [NSString stringWithUTF8String: handler.m_messages[i].c_str()];
          [rows addObject: [NSDictionary dictionaryWithObjectsAndKeys:
                                           QXLogRowTime([NSString stringWithUTF8String: handler.m_times[i].c_str()]),
                                           @"aaa", type, @"bbb", message ? message : @"", @"ccc", nil]];
        }
    }
  catch (const std::exception &e)
    {
      QX_WARN("the day's lines could not be read: %s", e.what());
    }
  [arrayController setContent: rows];
  [arrayController setSortDescriptors:
                     [NSArray arrayWithObject: [[[NSSortDescriptor alloc] initWithKey: @"aaa" ascending: NO] autorelease]]];
  [arrayController setSelectionIndex: 0];
  [m_logTable reloadData];
  if ([rows count] > 0)
    [m_logTable selectRowIndexes: [NSIndexSet indexSetWithIndex: 0] byExtendingSelection: NO];
  QX_LEAVE();
}

- (void) gkcomboBoxSelectionDidChange: (NSNotification *)notification
{
  QX_ENTER();
  (void)notification;
  /* The field shows the day chosen. */
  id chosen = [m_comboBox objectValueOfSelectedItem];
  if (chosen != nil)
    [m_comboBox setStringValue: [chosen description]];
  [arrayController setContent: [NSMutableArray array]];
  [m_logTable reloadData];
  [self updateLog: self];
  QX_LEAVE();
}

/* The table's data source: the array controller's arranged objects. */
- (NSInteger) numberOfRowsInTableView: (NSTableView *)table
{
  (void)table;
  return (NSInteger)[[arrayController arrangedObjects] count];
}

- (id) tableView: (NSTableView *)table objectValueForTableColumn: (NSTableColumn *)column row: (NSInteger)row
{
  (void)table;
  NSArray *shown = [arrayController arrangedObjects];
  if (row < 0 || (NSUInteger)row >= [shown count])
    return nil;
  return [[shown objectAtIndex: (NSUInteger)row] objectForKey: [column identifier]];
}

- (void) showLogTab
{
  [self readLogDate];
  [self updateLog: nil];
}

- (void) showStoredTcMode
{
  QX_ENTER();
  NSString *path = SettingsListPath();
  if (![[NSFileManager defaultManager] fileExistsAtPath: path])
    {
      QX_ERROR("can get plist file to initialize TcMode");
      QX_LEAVE();
      return;
    }
  id mode = [[NSDictionary dictionaryWithContentsOfFile: path] objectForKey: @"TcMode"];
  const int value = [mode respondsToSelector: @selector(intValue)] ? [mode intValue] : -1;
  if (value == 0 || value == 1)
    [m_matrix selectCellWithTag: 201 + value];
  QX_LEAVE();
}

- (BOOL) anyDriveHoldsCard
{
  NSArray *rows = [dataDelegate deviceArray];
  for (NSUInteger i = 0; i < [rows count]; ++i)
    if ([[rows objectAtIndex: i] m_HaveMedia])
      return YES;
  return NO;
}

- (void) settings: (id)sender
{
  QX_ENTER();
  (void)sender;
  NSString *path = SettingsListPath();
  const NSInteger tag = [[m_matrix selectedCell] tag];
  NSMutableDictionary *list = nil;
  if ([[NSFileManager defaultManager] fileExistsAtPath: path])
    {
      list = [NSMutableDictionary dictionaryWithContentsOfFile: path];
      if (tag == 201 || tag == 202)
        [list setObject: [NSNumber numberWithInt: tag == 201 ? 0 : 1] forKey: @"TcMode"];
    }
  else
    {
      QX_WARN("plist file not exist,created a new one.");
      list = [NSMutableDictionary dictionaryWithObjectsAndKeys: [NSNumber numberWithInt: tag == 201 ? 0 : 1],
                                                                @"TcMode", [NSNumber numberWithInt: 1], @"LogLevel", nil];
    }
  if (![self anyDriveHoldsCard])
    {
      QX_ERROR("TcModeSet faied.");
      Alert(QX_TEXT(@"apply"), QX_TEXT(@"TcModeSetFailed"), @"Close");
      QX_LEAVE();
      return;
    }
  /* The user agent reads XML lists only (GNUstep's own writer uses its text format). A list
     that cannot be read is left as it is. */
  NSString *error = nil;
  NSData *xml = list == nil ? nil : [NSPropertyListSerialization dataFromPropertyList: list
                                                                               format: NSPropertyListXMLFormat_v1_0
                                                                     errorDescription: &error];
  const int failed = list == nil ? -1 : xml == nil ? EINVAL : QXWriteSettingsList(path, xml);
  if (failed != 0)
    {
      NSString *reason = failed < 0 ? QX_TEXT(@"settingsListUnreadable")
                                    : [NSString stringWithUTF8String: strerror(failed)];
      QX_ERROR("TcModeSet faied.");
      QX_ERROR("%s: %s", [path fileSystemRepresentation], [reason UTF8String]);
      Alert(QX_TEXT(@"apply"), [NSString stringWithFormat: QX_TEXT(@"TcModeWriteFailed"), path, reason], @"Close");
      QX_LEAVE();
      return;
    }
  if (Alert(QX_TEXT(@"apply"), QX_TEXT(@"unlockHavMedia"), @"OK") == 1)
    {
      QXUtilityLogLine(QXUtilityLogSucceeded, NULL, "Changing user settings finished. Utility:%d", (int)getpid());
      QXUtilityLogLine(QXUtilityLogInfo, NULL, "Tc Mode:%s", tag == 201 ? "LTC" : "VITC");
    }
  QX_LEAVE();
}

@end
