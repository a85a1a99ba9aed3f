#import "QXMemoryDriveUtilityAppDelegate.h"
#import "CustomWindowManage.h"
#import "Data_Delegate.h"
#import "MainWindowTabs.h"
#import "UtilityLook.h"
#import "UtilityText.h"
#import "ZNBOutlineView.h"

#import "GlintKit.h"
#import "Node.h"

#include "IOKitUser.h"
#include "QxMemoryDriveUtilityLib.h"
#include "UtilityLog.h"

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "qxroot.h"

#include <cstdlib>

int mainteMode = 1;

static IONotificationPortRef gNotifyPort = nullptr;
static int gNotifyFd = -1; /* as it was watched: a port whose connection dropped answers -1 */
static io_object_t gIterators[4];

static void StorageDeviceAdded(void *refcon, io_service_t service)
{
  [(QXMemoryDriveUtilityAppDelegate *)refcon storageDeviceAdded: service];
}

static void storageDeviceRemoved(void *refcon, io_service_t service)
{
  [(QXMemoryDriveUtilityAppDelegate *)refcon storageDeviceRemoved: service];
}

static void MediaDeviceInjected(void *refcon, io_service_t service)
{
  [(QXMemoryDriveUtilityAppDelegate *)refcon mediaDeviceInjected: service];
}

static void MediaDeviceEjected(void *refcon, io_service_t service)
{
  [(QXMemoryDriveUtilityAppDelegate *)refcon mediaDeviceEjected: service];
}

static NSString *BsdNameOf(io_service_t service)
{
  const OSValue name = IORegistryEntryCreateCFProperty(service, "BSD Name");
  return name.getString() ? [NSString stringWithUTF8String: name.getString()->c_str()] : nil;
}

static bool IsStorageServices(io_service_t service)
{
  std::string className;
  return IOObjectGetClass(service, &className) == kIOReturnSuccess && className == "IOStorageServices4QX";
}

NSString *QXAboutVersion(NSString *shortVersion)
{
  NSArray *parts = [shortVersion componentsSeparatedByString: @"."];
  NSString *major = [parts count] > 0 ? [parts objectAtIndex: 0] : @"";
  NSString *minor = [parts count] > 1 ? [parts objectAtIndex: 1] : @"";
  /* A version without a second component reads as N.0.0 (nothing is read past its end). */
  if ([minor length] == 0)
    return [NSString stringWithFormat: @"%@.0.0", major];
  if ([minor length] == 1)
    return [NSString stringWithFormat: @"%@.%@.0", major, minor];
  return [NSString stringWithFormat: @"%@.%@.%@", major, [minor substringToIndex: 1],
                                     [minor substringWithRange: NSMakeRange(1, 1)]];
}

@interface QXMemoryDriveUtilityAppDelegate (Watch)
- (void) receivedEvent: (void *)data type: (RunLoopEventType)type extra: (void *)extra forMode: (NSString *)mode;
@end

@implementation QXMemoryDriveUtilityAppDelegate

@synthesize window;
@synthesize currentDriver;
@synthesize handleDriver;
@synthesize lockFlag;
@synthesize DriveIconHide;
@synthesize mainteModeFlag;
@synthesize tabView;
@synthesize tabContentView1;
@synthesize tabContentView2;
@synthesize tabContentView3;
@synthesize mSourceListView;
@synthesize dataDelegate;
@synthesize m_comboBox;
@synthesize arrayController;
@synthesize m_logTable;
@synthesize m_matrix;

- (id) init
{
  if ((self = [super init]))
    {
      TabIndex = 0;
      m_pendingMedia = [[NSMutableArray alloc] init];
      m_mediaNames = [[NSMutableDictionary alloc] init];
    }
  return self;
}

- (void) dealloc
{
  [loadLogTimer invalidate];
  [loadLogTimer release];
  [window release];
  [currentDriver release];
  [handleDriver release];
  [lockFlag release];
  [DriveIconHide release];
  [mainteModeFlag release];
  [tabView release];
  [tabContentView1 release];
  [tabContentView2 release];
  [tabContentView3 release];
  [mSourceListView release];
  [dataDelegate release];
  [m_comboBox release];
  [arrayController release];
  [m_logTable release];
  [m_matrix release];
  [m_pendingMedia release];
  [m_mediaNames release];
  [super dealloc];
}

- (int) typeFlag { return typeFlag; }
- (void) setTypeFlag: (int)flag { typeFlag = flag; }
- (int) TabIndex { return TabIndex; }
- (BOOL) blockWinAppear { return blockWinAppear; }

- (void) postPendingMedia
{
  while (!blockWinAppear && [m_pendingMedia count] > 0)
    {
      NSString *name = [[[m_pendingMedia objectAtIndex: 0] retain] autorelease];
      [m_pendingMedia removeObjectAtIndex: 0];
      [[NSNotificationCenter defaultCenter]
        postNotificationName: @"deviceInjectNotication1"
                      object: nil
                    userInfo: [NSDictionary dictionaryWithObject: name forKey: @"bsdName1"]];
    }
}

- (void) setBlockWinAppear: (BOOL)block
{
  blockWinAppear = block;
  if (!block)
    [self postPendingMedia];
}

- (void) awakeFromNib
{
  QX_ENTER();
  if ([window respondsToSelector: @selector(setIcon:)])
    [(GkCustomWindow *)window setIcon: QXApplicationIcon()];
  [self setLockFlag: [NSNumber numberWithInt: 0]];
  [self setMainteModeFlag: [NSNumber numberWithBool: mainteMode != 0]];
  [window makeKeyAndOrderFront: nil];
  [m_comboBox setDelegate: (id)self];
  [m_logTable setDataSource: (id)self];
  [mSourceListView setAllowsEmptySelection: NO];
  QX_LEAVE();
}

- (void) applicationDidFinishLaunching: (NSNotification *)notification
{
  QX_ENTER();
  (void)notification;
  [self initTab];
  /* Every 30 minutes; a test setting, QX_ALARM_QUERY_INTERVAL (seconds, 1 to 1800), shortens it. */
  const char *setting = getenv("QX_ALARM_QUERY_INTERVAL");
  const long interval = setting ? strtol(setting, NULL, 10) : 0;
  loadLogTimer = [[NSTimer timerWithTimeInterval: interval > 0 && interval <= 1800 ? interval : 1800 target: dataDelegate
                                        selector: @selector(getLastErrorCalled)
                                        userInfo: nil repeats: YES] retain];
  NSTimer *watch = [NSTimer timerWithTimeInterval: 1 target: self selector: @selector(listenPorts)
                                         userInfo: nil repeats: NO];
  [[NSRunLoop currentRunLoop] addTimer: loadLogTimer forMode: NSDefaultRunLoopMode];
  [[NSRunLoop currentRunLoop] addTimer: watch forMode: NSDefaultRunLoopMode];
  QX_LEAVE();
}

/* GNUstep opens a bare argument as a document: the maintenance switch is none. */
- (BOOL) application: (NSApplication *)application openFile: (NSString *)file
{
  (void)application;
  return [file isEqualToString: @"/M"];
}

- (BOOL) applicationShouldTerminateAfterLastWindowClosed: (NSApplication *)application
{
  (void)application;
  return YES;
}

- (void) applicationWillBecomeActive: (NSNotification *)notification
{
  (void)notification;
}

- (void) initTab
{
  QX_ENTER();
  [tabView setDelegate: self];
  [tabView addViewItem: tabContentView1 caption: QX_TEXT(@"device") data: nil];
  [tabView addViewItem: tabContentView2 caption: QX_TEXT(@"log") data: nil];
  [tabView addViewItem: tabContentView3 caption: QX_TEXT(@"set") data: nil];
  [tabView setStyle: 32 flagUpdate: NO];
  [tabView selectTab: 0 updateDisplay: NO];
  QX_LEAVE();
}

- (void) tabView: (GkCustomTabView *)view didSelectTab: (NSInteger)index
{
  (void)view;
  TabIndex = (int)index;
  if (index == 1)
    [self showLogTab];
  else if (index == 2)
    [self showStoredTcMode];
}

- (void) listenPorts
{
  QX_ENTER();
  gNotifyPort = IONotificationPortCreate(kIOMasterPortDefault);
  if (!gNotifyPort)
    {
      QX_WARN("can not get notification port");
      QX_LEAVE();
      return;
    }
  const OSValueDictionary media = IOServiceMatching("IOMedia");
  const OSValueDictionary storage = IOServiceMatching("IOBlockStorageDevice");
  struct {
    const char *type;
    const OSValueDictionary *matching;
    IOServiceMatchingCallback callback;
  } registrations[4] = {
    {kIOFirstMatchNotification, &storage, StorageDeviceAdded},
    {kIOTerminatedNotification, &storage, storageDeviceRemoved},
    {kIOMatchedNotification, &media, MediaDeviceInjected},
    {kIOTerminatedNotification, &media, MediaDeviceEjected},
  };
  for (int i = 0; i < 4; ++i)
    if (IOServiceAddMatchingNotification(gNotifyPort, registrations[i].type, *registrations[i].matching,
                                         registrations[i].callback, self, &gIterators[i]) != kIOReturnSuccess)
      QX_WARN("can not get matching dictionary");
  gNotifyFd = IONotificationPortGetFileDescriptor(gNotifyPort);
  [[NSRunLoop currentRunLoop] addEvent: (void *)(intptr_t)gNotifyFd
                                  type: ET_RDESC
                               watcher: (id<RunLoopEvents>)self
                               forMode: NSDefaultRunLoopMode];
  /* What is there already comes with the first dispatch. */
  [self receivedEvent: NULL type: ET_RDESC extra: NULL forMode: NSDefaultRunLoopMode];
  QX_LEAVE();
}

- (void) receivedEvent: (void *)data type: (RunLoopEventType)type extra: (void *)extra forMode: (NSString *)mode
{
  (void)data;
  (void)type;
  (void)extra;
  (void)mode;
  if (!gNotifyPort)
    return;
  if (IONotificationPortDispatch(gNotifyPort, 0) < 0)
    {
      /* The kernel host is gone: a closed socket stays readable, so the watch ends here. */
      [[NSRunLoop currentRunLoop] removeEvent: (void *)(intptr_t)gNotifyFd type: ET_RDESC forMode: NSDefaultRunLoopMode
                                          all: YES];
      gNotifyFd = -1;
      IONotificationPortDestroy(gNotifyPort);
      gNotifyPort = nullptr;
      QX_WARN("the kernel host went away; drives and cards are no longer watched");
    }
}

- (void) storageDeviceAdded: (unsigned long long)service
{
  QX_ENTER();
  if (IsStorageServices(service) && QX_MEMORY_DRIVE_UTILITY_LIB::IsQXMemoryDevice("", service))
    [[NSNotificationCenter defaultCenter]
      postNotificationName: @"storageDeviceInjectNotication"
                    object: nil
                  userInfo: [NSDictionary dictionaryWithObject: [NSNumber numberWithUnsignedLongLong: service]
                                                        forKey: @"ServiceHandle"]];
  QX_LEAVE();
}

- (void) storageDeviceRemoved: (unsigned long long)service
{
  QX_ENTER();
  if (IsStorageServices(service))
    [[NSNotificationCenter defaultCenter] postNotificationName: @"storageDeviceEjectNotication" object: nil];
  QX_LEAVE();
}

- (void) mediaDeviceInjected: (unsigned long long)service
{
  QX_ENTER();
  NSString *name = BsdNameOf(service);
  if (name == nil)
    {
      QX_WARN("can not get bsdName from service");
      QX_LEAVE();
      return;
    }
  [m_mediaNames setObject: name forKey: [NSNumber numberWithUnsignedLongLong: service]];
  /* Held back while an operation runs; handed over in arrival order once it ends. */
  [m_pendingMedia addObject: name];
  [self postPendingMedia];
  QX_LEAVE();
}

- (void) mediaDeviceEjected: (unsigned long long)service
{
  QX_ENTER();
  /* A media object that has gone answers no property: its name as it was seen. */
  NSNumber *key = [NSNumber numberWithUnsignedLongLong: service];
  NSString *name = [[[m_mediaNames objectForKey: key] retain] autorelease];
  [m_mediaNames removeObjectForKey: key];
  if (name == nil)
    name = BsdNameOf(service);
  if (name == nil)
    {
      QX_WARN("can not get bsdName from service");
      QX_LEAVE();
      return;
    }
  /* A card that went while it waited is dropped. */
  [m_pendingMedia removeObject: name];
  [[NSNotificationCenter defaultCenter]
    postNotificationName: @"deviceEjectNotication1"
                  object: nil
                userInfo: [NSDictionary dictionaryWithObject: name forKey: @"volueName1"]];
  QX_LEAVE();
}

- (void) updateViews: (id)sender
{
  (void)sender;
  if (TabIndex == 0)
    [[NSNotificationCenter defaultCenter]
      postNotificationName: @"updateNotication"
                    object: nil
                  userInfo: [NSDictionary dictionaryWithObject: [NSNumber numberWithBool: YES] forKey: @"isMenuUpdate"]];
  else if (TabIndex == 1)
    [self showLogTab];
}

- (void) webHelp: (id)sender
{
  (void)sender;
  NSString *bundle = [[NSBundle mainBundle] bundlePath];
  NSString *path = [QX_TEXT(@"Language_path") isEqualToString: @"ja"]
    ? @"/Contents/Resources/accessory/ja/QXUtility_Help_ja.pdf"
    : @"/Contents/Resources/accessory/en/QXUtility_Help_en.pdf";
  NSString *document = [bundle stringByAppendingString: path];
  if ([[NSWorkspace sharedWorkspace] openURL: [NSURL fileURLWithPath: document]])
    return;
  /* No program to show it: say so, and where the document is. */
  QX_WARN("can not open the help document %s", [document fileSystemRepresentation]);
  CustomWindowManage *alert = [[CustomWindowManage alloc]
          initWith: QX_TEXT(@"helpTitle")
       textContext: [NSString stringWithFormat: QX_TEXT(@"helpNotOpened"), document]
     defaultButton: QX_TEXT(@"closeButtonTitle")
    altButtonTitle: nil
       otherButton: nil
        windowType: 1];
  [alert runModal];
  [alert release];
}

- (void) aboutApp: (id)sender
{
  (void)sender;
  NSString *list = [NSString stringWithUTF8String: qx::rootPath("/Library/Filesystems/qxfamfs.fs/Contents/Info.plist").c_str()];
  if (![[NSFileManager defaultManager] fileExistsAtPath: list])
    list = [NSString stringWithUTF8String: qx::rootPath("/System/Library/Filesystems/qxfamfs.fs/Contents/Info.plist").c_str()];
  NSDictionary *info = [NSDictionary dictionaryWithContentsOfFile: list];
  NSString *text = @"\nQXMemory Drive Software Version ";
  if (info == nil)
    {
      NSRunAlertPanel(@"QXMemoryDriveUtility", @"%@", @"OK", nil, nil, text);
      return;
    }
  text = [NSString stringWithFormat: @"%@%@\n\n(C) VONQ Corporation", text,
                                     QXAboutVersion([info objectForKey: @"CFBundleShortVersionString"])];
  CustomWindowManage *about = [[CustomWindowManage alloc] initWith: @"    QXMemory Drive Utility\n"
                                                       textContext: text
                                                     defaultButton: @"OK"
                                                    altButtonTitle: nil
                                                       otherButton: nil
                                                        windowType: 273];
  [about runModal];
  [about release];
}

/* The main window's close control miniaturizes it. */
- (BOOL) windowShouldClose: (id)sender
{
  (void)sender;
  [self closedWindow: nil];
  return NO;
}

- (void) closedWindow: (id)sender
{
  (void)sender;
  [(GkCustomWindow *)window performMiniaturize: self];
}

- (void) setTreeControlBind
{
  [dataDelegate updateControllerView];
}

@end
