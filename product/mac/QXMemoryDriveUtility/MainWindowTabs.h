/* The main window's log and settings tabs: their views and the application delegate's side. */
#import "QXMemoryDriveUtilityAppDelegate.h"

#ifdef __cplusplus
extern "C" {
#endif
/* The tabs' views; their controls become the delegate's outlets. */
NSView *QXBuildLogTab(QXMemoryDriveUtilityAppDelegate *delegate, NSRect frame);
NSView *QXBuildSettingsTab(QXMemoryDriveUtilityAppDelegate *delegate, NSRect frame);
/* "2019-Mar-07 00:00:00" gives "2019/03/07". */
NSString *QXLogDateEntry(NSString *simpleDateTime);
/* A line's time stamp ("2019-Mar-07 09:05:03.120000") as the table shows it ("09:05:03.120"). */
NSString *QXLogRowTime(NSString *simpleDateTime);
/* Writes the settings list's bytes: the folder made when missing, a temporary file beside the
   list renamed over it. Answers 0, or the errno of the step that failed. */
int QXWriteSettingsList(NSString *path, NSData *bytes);
#ifdef __cplusplus
}
#endif

@interface QXMemoryDriveUtilityAppDelegate (Tabs)
/* The date list: the days that have log lines, newest first, the first selected. */
- (void) readLogDate;
/* The table: the lines of the chosen day (nil: the newest), latest first. */
- (void) updateLog: (id)sender;
- (void) gkcomboBoxSelectionDidChange: (NSNotification *)notification;
- (void) showLogTab;
/* The radio cells show the settings list's "TcMode". */
- (void) showStoredTcMode;
/* Apply: "TcMode" into the settings list, written only while a drive holds a card. */
- (void) settings: (id)sender;
@end
