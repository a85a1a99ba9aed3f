#import "UpdateProcessWindowController.h"
#import "OperationWindow.h"
#import "UtilityLog.h"

#import "GlintKit.h"

#include "driverMediaFunction.h"
#include "QxMemoryDriveUtilityLib.h"

#include <string>

#include <unistd.h>

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

/* The running update's controller; one update runs at a time (its sheet is modal). */
static UpdateProcessWindowController *selfId;

void updateCallBack(int value)
{
  UpdateProcessWindowController *controller = __atomic_load_n(&selfId, __ATOMIC_ACQUIRE);
  [controller updatePer: value];
}

@implementation UpdateProcessWindowController

@synthesize progressIndicator;
@synthesize queue;
@synthesize timer;
@synthesize percent;
@synthesize updateProgressWindowText;

/* The interface "UpdateProcessWindow": the text, the bar and the percentage. */
- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(@"", NSMakeSize(380, 120));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  m_text = QXOperationText(pane, NSMakeRect(16, 62, 340, 36), updateProgressWindowText);
  GkProgressIndicator *bar = [[[GkProgressIndicator alloc] initWithFrame: NSMakeRect(16, 30, 280, 20)] autorelease];
  [bar setIndeterminate: NO];
  [bar setMinValue: 0];
  [bar setMaxValue: 100];
  [pane addSubview: bar];
  [self setProgressIndicator: bar];
  [self setPercent: QXOperationValue(pane, NSMakeRect(304, 30, 56, 20))];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

- (void) awakeFromNib
{
  QX_ENTER();
  NSOperationQueue *q = [[[NSOperationQueue alloc] init] autorelease];
  [q setMaxConcurrentOperationCount: 2];
  [self setQueue: q];
  [self setCompletedPercent: 0];
  [percent setStringValue: @"0%"];
  QX_LEAVE();
}

- (void) dealloc
{
  QX_ENTER();
  [queue waitUntilAllOperationsAreFinished];
  [timer invalidate];
  [timer release];
  [queue release];
  [progressIndicator release];
  [percent release];
  [updateProgressWindowText release];
  [m_serial release];
  [m_bsdName release];
  QX_LEAVE();
  [super dealloc];
}

- (BOOL) isDriver
{
  return isDriver;
}

- (void) setIsDriver: (BOOL)driver
{
  isDriver = driver;
}

- (int) completedPercent
{
  return __atomic_load_n(&completedPercent, __ATOMIC_ACQUIRE);
}

- (void) setCompletedPercent: (int)value
{
  __atomic_store_n(&completedPercent, value, __ATOMIC_RELEASE);
}

- (void) setTargetSerial: (NSString *)serial bsdName: (NSString *)bsdName
{
  [m_serial release];
  m_serial = [serial copy];
  [m_bsdName release];
  m_bsdName = [bsdName length] > 0 ? [bsdName copy] : nil;
}

- (void) operateA
{
  QX_ENTER();
  [self setTimer: QXOperationTimer(0.02, self, @selector(testCompletedPercent))];
  NSInvocationOperation *operation = [[[NSInvocationOperation alloc] initWithTarget: self
                                                                            selector: @selector(updateOperator)
                                                                              object: nil] autorelease];
  [queue addOperation: operation];
  QX_LEAVE();
}

- (void) updatePer: (int)value
{
  [self setCompletedPercent: value];
}

- (void) testCompletedPercent
{
  const int value = [self completedPercent];
  [percent setStringValue: [NSString stringWithFormat: @"%d%%", value]];
  [progressIndicator setDoubleValue: value];
  [progressIndicator displayIfNeeded];
  if (m_posted || value <= 99 || !__atomic_load_n(&m_finished, __ATOMIC_ACQUIRE))
    return;
  m_posted = YES;
  const BOOL result = __atomic_load_n(&updateResult, __ATOMIC_ACQUIRE) ? YES : NO;
  NSDictionary *info = [NSDictionary dictionaryWithObjectsAndKeys: [NSNumber numberWithBool: result], @"UPDATE_RESULT",
                                     [NSNumber numberWithBool: isDriver], @"DEVICE_TYPE", nil];
  [[NSNotificationCenter defaultCenter] postNotificationName: @"NOTICE_UPDATE_END" object: self userInfo: info];
}

- (void) stopPolling
{
  [timer invalidate];
  [self setTimer: nil];
}

/* The image path, or false when the bundle has no readable image. */
static bool updateImagePath(bool forCard, std::string &path)
{
  char buffer[1024];
  if (!getUpdateFile(buffer, sizeof buffer, forCard) || access(buffer, R_OK) != 0)
    return false;
  path = buffer;
  return true;
}

static bool updateCard(NSString *bsdName, DRIVE_UPDATE_INFORMATION *request, int serial, int pid)
{
  if (bsdName == nil)
    {
      QX_WARN("the memory card to update is not known.");
      return false;
    }
  const std::string path = std::string("/dev/") + [bsdName UTF8String];
  if (!QX_MEMORY_DRIVE_UTILITY_LIB::IsMediaInjected(path, 0))
    {
      QX_WARN("the memory card to update is not in its drive.");
      return false;
    }
  QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                   "Updating the firmware of the memory card started. Drive Serial No:%07d Utility:%d", serial, pid);
  _QXMEM_ERROR_INFO error = {0, NULL};
  const bool done = QX_MEMORY_DRIVE_UTILITY_LIB::MediaFirmwareUpdate(path, request, &error, 0);
  if (done)
    QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                     "Updating the firmware of the memory card finished. Drive Serial No:%07d Utility:%d", serial, pid);
  else
    QXUtilityLogLine(QXUtilityLogFailed, NULL,
                     "Updating the firmware of the memory card failed. Drive Serial No:%07d Utility:%d SenseCode:0x%06X:%ls", serial,
                     pid, error.code, error.message ? error.message : L"");
  return done;
}

static bool updateDrive(NSString *serialText, DRIVE_UPDATE_INFORMATION *request, int serial, int pid)
{
  io_service_t service = [serialText length] > 0 ? getDriverHandleFormSerial(serialText) : 0;
  if (service == 0)
    {
      QX_WARN("can get service from serialNumber ,when update media");
      return false;
    }
  QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                   "Updating the firmware of the drive started. Drive Serial No:%07d Utility:%d", serial, pid);
  _QXMEM_ERROR_INFO error = {0, NULL};
  const bool done = QX_MEMORY_DRIVE_UTILITY_LIB::DriveFirmwareUpdate("", request, &error, service);
  if (done)
    QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                     "Updating the firmware of the drive finished. Drive Serial No:%07d Utility:%d", serial, pid);
  else
    QXUtilityLogLine(QXUtilityLogFailed, NULL,
                     "Updating the firmware of the drive failed. Drive Serial No:%07d Utility:%d SenseCode:0x%06X:%ls",
                     serial, pid, error.code, error.message ? error.message : L"");
  return done;
}

- (void) updateOperator
{
  QX_ENTER();
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  __atomic_store_n(&selfId, self, __ATOMIC_RELEASE);
  bool done = false;
  std::string image;
  if (!updateImagePath(!isDriver, image))
    QX_WARN("the firmware image is missing.");
  else
    {
      DRIVE_UPDATE_INFORMATION request = {image.c_str(), updateCallBack};
      const int serial = [m_serial intValue];
      const int pid = getpid();
      done = isDriver ? updateDrive(m_serial, &request, serial, pid) : updateCard(m_bsdName, &request, serial, pid);
    }
  if (!done)
    QX_WARN("update driver/media failed.");
  __atomic_store_n(&selfId, (UpdateProcessWindowController *)nil, __ATOMIC_RELEASE);
  __atomic_store_n(&updateResult, done ? 1 : 0, __ATOMIC_RELEASE);
  __atomic_store_n(&m_finished, 1, __ATOMIC_RELEASE);
  [self setCompletedPercent: 100];
  [pool release];
  QX_LEAVE();
}

@end
