#import "MainMenuBuilder.h"
#import "MainWindowTabs.h"
#import "Data_Delegate.h"
#import "DriveInformationViewController.h"
#import "MediaInformationViewController.h"
#import "QXMemoryDriveUtilityAppDelegate.h"
#import "UtilityText.h"
#import "ZNBEjectCell.h"
#import "ZNBOutlineView.h"
#import "ZNBTableCell.h"

#import "GlintKit.h"

static NSMenuItem *Item(NSMenu *menu, NSString *title, SEL action, NSString *key, id target)
{
  NSMenuItem *item = [menu addItemWithTitle: title action: action keyEquivalent: key];
  [item setTarget: target];
  return item;
}

static void BuildMenu(QXMemoryDriveUtilityAppDelegate *delegate)
{
  NSMenu *menu = [[[NSMenu alloc] initWithTitle: @"QXMemoryDriveUtility"] autorelease];
  Item(menu, @"About QXMemory Drive Utility", @selector(aboutApp:), @"", delegate);
  Item(menu, @"Refresh", @selector(updateViews:), @"r", delegate);
  Item(menu, @"Help", @selector(webHelp:), @"?", delegate);
  Item(menu, @"Quit", @selector(terminate:), @"q", NSApp);
  [NSApp setMainMenu: menu];
}

/* The device tab: the list at the left, the pane area at the right. */
static NSView *BuildDeviceTab(NSRect frame, ZNBOutlineView **listOut, NSView **paneAreaOut)
{
  NSView *tab = [[[NSView alloc] initWithFrame: frame] autorelease];
  GkScrollView *scroll = [[[GkScrollView alloc] initWithFrame: NSMakeRect(8, 8, 260, NSHeight(frame) - 16)] autorelease];
  [scroll setHasVerticalScroller: YES];
  ZNBOutlineView *list = [[[ZNBOutlineView alloc] initWithFrame: NSMakeRect(0, 0, 243, NSHeight(frame) - 18)] autorelease];
  NSTableColumn *name = [[[NSTableColumn alloc] initWithIdentifier: @"name"] autorelease];
  [name setWidth: 205];
  [name setDataCell: [[[ZNBTableCell alloc] initTextCell: @""] autorelease]];
  [name setEditable: NO];
  NSTableColumn *eject = [[[NSTableColumn alloc] initWithIdentifier: @"eject"] autorelease];
  [eject setWidth: 30];
  [eject setDataCell: [[[ZNBEjectCell alloc] initTextCell: @""] autorelease]];
  [eject setEditable: NO];
  [list addTableColumn: name];
  [list addTableColumn: eject];
  [list setOutlineTableColumn: name];
  [list setRowHeight: 20];
  [list setIndentationPerLevel: 26];
  [list setHeaderView: nil];
  [list setDelegate: (id)list];
  [scroll setDocumentView: list];
  [tab addSubview: scroll];
  NSView *paneArea = [[[NSView alloc] initWithFrame: NSMakeRect(276, 8, NSWidth(frame) - 284, NSHeight(frame) - 16)]
                       autorelease];
  [tab addSubview: paneArea];
  *listOut = list;
  *paneAreaOut = paneArea;
  return tab;
}

QXMemoryDriveUtilityAppDelegate *QXBuildMainMenu(void)
{
  QXMemoryDriveUtilityAppDelegate *delegate = [[QXMemoryDriveUtilityAppDelegate alloc] init];
  Data_Delegate *model = [[[Data_Delegate alloc] init] autorelease];
  BuildMenu(delegate);

  GkCustomWindow *window = [[[GkCustomWindow alloc] initWithContentRect: NSMakeRect(120, 120, 780, 500)
                                                              styleMask: NSTitledWindowMask | NSClosableWindowMask
                                                                           | NSMiniaturizableWindowMask
                                                                backing: NSBackingStoreBuffered
                                                                  defer: NO] autorelease];
  [window setTitle: @"QXMemory Drive Utility"];
  [window setReleasedWhenClosed: NO];
  [window setDelegate: (id)delegate];
  GkOuterFrameView *body = [[[GkOuterFrameView alloc] initWithFrame: NSMakeRect(0, 0, 780, 500)] autorelease];
  GkCustomTabView *tabs = [[[GkCustomTabView alloc] initWithFrame: NSMakeRect(10, 10, 760, 480)] autorelease];
  [body addSubview: tabs];
  [window setContentView: body];

  NSRect contentFrame = [tabs contentFrame];
  ZNBOutlineView *list = nil;
  NSView *paneArea = nil;
  NSView *deviceTab = BuildDeviceTab(NSMakeRect(0, 0, NSWidth(contentFrame), NSHeight(contentFrame)), &list, &paneArea);
  NSView *logTab = QXBuildLogTab(delegate, [deviceTab frame]);
  NSView *settingsTab = QXBuildSettingsTab(delegate, [deviceTab frame]);

  [delegate setWindow: window];
  [delegate setTabView: tabs];
  [delegate setTabContentView1: deviceTab];
  [delegate setTabContentView2: logTab];
  [delegate setTabContentView3: settingsTab];
  [delegate setMSourceListView: list];
  [delegate setDataDelegate: model];
  [model setMSourceListView: list];
  [model setM_layoutView: paneArea];
  NSRect paneFrame = NSMakeRect(0, 0, NSWidth([paneArea frame]), NSHeight([paneArea frame]));
  [model setDriveInformationViewController:
           [[[DriveInformationViewController alloc] initWithFrame: paneFrame] autorelease]];
  [[model driveInformationViewController] setMaintenanceHidden: mainteMode != 0];
  NSButton *apply = (NSButton *)[[[model driveInformationViewController] view] viewWithTag: 306];
  [apply setTarget: model];
  [apply setAction: @selector(mainteModeSet:)];
  [model setMediaInformationViewController:
           [[[MediaInformationViewController alloc] initWithFrame: paneFrame] autorelease]];

  [model awakeFromNib];
  [delegate awakeFromNib];
  return delegate;
}
