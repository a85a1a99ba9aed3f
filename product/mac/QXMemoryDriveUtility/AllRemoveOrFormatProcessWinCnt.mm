#import "AllRemoveOrFormatProcessWinCnt.h"
#import "CustomSpinIndication.h"
#import "OperationWindow.h"
#import "UtilityLog.h"

#import "GlintKit.h"

#include "QxMemoryDriveUtilityLib.h"

#include <string>

#include <unistd.h>

/* GCC names no parameter of its synthesized setters as used. */
#pragma GCC diagnostic ignored "-Wunused-parameter"

@implementation AllRemoveOrFormatProcessWinCnt

@synthesize queue;
@synthesize processType;
@synthesize processingTip;
@synthesize progressIndicator2;
@synthesize timer2;
@synthesize percent;
@synthesize volumeLetter;
@synthesize spinImage;

/* The interface "AllRemoveOrFormatProcessWindow": the spinner image and the progress text. */
- (void) loadWindow
{
  QX_ENTER();
  NSWindow *window = (NSWindow *)QXOperationWindow(@"", NSMakeSize(360, 110));
  NSView *pane = [[[window contentView] subviews] objectAtIndex: 0];
  NSImageView *image = [[[NSImageView alloc] initWithFrame: NSMakeRect(18, 28, 40, 40)] autorelease];
  [pane addSubview: image];
  QXOperationText(pane, NSMakeRect(70, 30, 270, 36), processingTip);
  [self setSpinImage: image];
  [self setWindow: window];
  [window release];
  [self awakeFromNib];
  QX_LEAVE();
}

- (void) setTargetBsdName: (NSString *)bsdName serial: (NSString *)serial
{
  [m_bsdName release];
  m_bsdName = [bsdName length] > 0 ? [bsdName copy] : nil;
  [m_serial release];
  m_serial = [serial copy];
}

- (void) awakeFromNib
{
  QX_ENTER();
  isLoop = 1;
  m_frame = 0;
  [self showLoadingImage];
  [self setTimer2: QXOperationTimer(0.1, self, @selector(showLoadingImage))];
  /* The worker keeps the controller until its end has been performed on the main thread. */
  [self retain];
  [NSThread detachNewThreadSelector: @selector(backgroundOperation) toTarget: self withObject: nil];
  QX_LEAVE();
}

- (void) dealloc
{
  QX_ENTER();
  [timer2 invalidate];
  [timer2 release];
  [queue release];
  [processType release];
  [processingTip release];
  [progressIndicator2 release];
  [percent release];
  [volumeLetter release];
  [isError release];
  [spinImage release];
  [m_bsdName release];
  [m_serial release];
  QX_LEAVE();
  [super dealloc];
}

- (int) completedPercent
{
  return __atomic_load_n(&completedPercent, __ATOMIC_ACQUIRE);
}

- (NSNumber *) isError
{
  return isError;
}

- (void) showLoadingImage
{
  if (!isLoop)
    return;
  m_frame = QXShowNextSpinFrame(spinImage, m_frame);
}

- (int) loadingFrame
{
  return m_frame;
}

- (void) backgroundOperation
{
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  [self formatOperator];
  [self performSelectorOnMainThread: @selector(closeGUI) withObject: nil waitUntilDone: NO
                              modes: QXOperationModes()];
  [pool release];
}

/* Runs on the worker thread; reads only the copies made at the start. */
- (void) formatOperator
{
  QX_ENTER();
  const char *label = [volumeLetter UTF8String];
  BOOL failed = YES;
  if (m_bsdName == nil || label == NULL || label[0] == '\0')
    QX_WARN("the memory card or its volume label is missing; nothing is formatted.");
  else
    {
      const std::string path = std::string("/dev/") + [m_bsdName UTF8String];
      const int serial = [m_serial intValue];
      const int pid = getpid();
      _QXMEM_ERROR_INFO error = {0, NULL};
      QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                       "Formatting the memory card started. Drive Serial No:%07d Utility:%d", serial, pid);
      if (QX_MEMORY_DRIVE_UTILITY_LIB::Format(path, label, &error, 0))
        {
          failed = NO;
          QXUtilityLogLine(QXUtilityLogSucceeded, NULL,
                           "Formatting the memory card finished. Drive Serial No:%07d Utility:%d", serial, pid);
        }
      else
        QXUtilityLogLine(QXUtilityLogFailed, NULL,
                         "Formatting the memory card failed. Drive Serial No:%07d Utility:%d SenseCode:0x%06X:%ls",
                         serial, pid, error.code, error.message ? error.message : L"");
    }
  isError = [[NSNumber alloc] initWithBool: failed];
  __atomic_store_n(&completedPercent, 100, __ATOMIC_RELEASE);
  QX_LEAVE();
}

- (void) closeGUI
{
  QX_ENTER();
  isLoop = 0;
  [timer2 invalidate];
  [self setTimer2: nil];
  if ([NSApp modalWindow] == [self window])
    {
      [NSApp stopModal];
      QXWakeModalLoop();
    }
  [[self window] close];
  [[NSNotificationCenter defaultCenter] postNotificationName: @"NOTICE_REMOVE_OR_FORMAT_END" object: self
                                                    userInfo: [NSDictionary dictionaryWithObject: isError
                                                                                          forKey: @"formatResultIsError"]];
  [self release];
  QX_LEAVE();
}

@end
