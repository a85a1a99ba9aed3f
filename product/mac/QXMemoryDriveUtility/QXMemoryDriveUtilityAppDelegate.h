/* The utility's application delegate: the main window's tabs, the device watch that turns the
   registry's drives and cards into the utility's notifications, the state the panes and
   operation windows share, and the menu actions. */
#import <AppKit/AppKit.h>

@class Data_Delegate;
@class GkComboBox;
@class GkCustomTabView;
@class GkMatrix;
@class Node;
@class ZNBOutlineView;

/* 0 when started in maintenance mode ("/M"), 1 otherwise. */
extern int mainteMode;

@interface QXMemoryDriveUtilityAppDelegate : NSObject
{
  NSWindow *window;
  Node *currentDriver;
  Node *handleDriver;
  int typeFlag;
  NSNumber *lockFlag;
  NSNumber *DriveIconHide;
  NSNumber *mainteModeFlag;
  BOOL blockWinAppear;
  int TabIndex;
  GkCustomTabView *tabView;
  NSView *tabContentView1;
  NSView *tabContentView2;
  NSView *tabContentView3;
  ZNBOutlineView *mSourceListView;
  Data_Delegate *dataDelegate;
  NSTimer *loadLogTimer;
  NSMutableArray *m_pendingMedia; /* BSD names of cards that appeared while blockWinAppear was set */
  NSMutableDictionary *m_mediaNames; /* media object -> its BSD name, for when it has gone */
  GkComboBox *m_comboBox;            /* the log tab's dates */
  NSArrayController *arrayController; /* the log tab's rows */
  NSTableView *m_logTable;
  GkMatrix *m_matrix;                /* the settings tab's radio cells 201 (LTC) and 202 (VITC) */
}
@property (retain) NSWindow *window;
@property (retain) Node *currentDriver;
@property (retain) Node *handleDriver;
@property (retain) NSNumber *lockFlag;
@property (retain) NSNumber *DriveIconHide;
@property (retain) NSNumber *mainteModeFlag;
@property (retain) GkCustomTabView *tabView;
@property (retain) NSView *tabContentView1;
@property (retain) NSView *tabContentView2;
@property (retain) NSView *tabContentView3;
@property (retain) ZNBOutlineView *mSourceListView;
@property (retain) Data_Delegate *dataDelegate;
@property (retain) GkComboBox *m_comboBox;
@property (retain) NSArrayController *arrayController;
@property (retain) NSTableView *m_logTable;
@property (retain) GkMatrix *m_matrix;

- (int) typeFlag;
- (void) setTypeFlag: (int)flag;
- (int) TabIndex;
- (BOOL) blockWinAppear;
/* Clearing it hands the cards that appeared meanwhile to the device model, in arrival order. */
- (void) setBlockWinAppear: (BOOL)block;

- (void) awakeFromNib;
- (void) initTab;
- (void) listenPorts;
- (void) updateViews: (id)sender;
- (void) webHelp: (id)sender;
- (void) aboutApp: (id)sender;
- (void) closedWindow: (id)sender;
- (void) setTreeControlBind;
/* One registry object per call. */
- (void) storageDeviceAdded: (unsigned long long)service;
- (void) storageDeviceRemoved: (unsigned long long)service;
- (void) mediaDeviceInjected: (unsigned long long)service;
- (void) mediaDeviceEjected: (unsigned long long)service;
@end

/* The About text's version: "1.23" gives "1.2.3", "1.2" gives "1.2.0", "1" gives "1.0.0". */
NSString *QXAboutVersion(NSString *shortVersion);
